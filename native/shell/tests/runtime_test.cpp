#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/runtime.h"

using namespace std::chrono_literals;
using namespace shell;

// The exit path relies on this: a bounded wait that reports work left running,
// and a flag long work can watch to stop early. The flag cannot be cleared, so
// this is the only test in the process that sets it.
TEST(Runtime, BoundedDrainAndShutdownFlag) {
  std::atomic<bool> release{false};
  runtime::spawn([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  EXPECT_FALSE(runtime::drainFor(50ms));
  release = true;
  EXPECT_TRUE(runtime::drainFor(10s));

  EXPECT_FALSE(runtime::shuttingDown());
  std::atomic<bool> started{false};
  runtime::spawn([&] {
    started = true;
    while (!runtime::shuttingDown()) std::this_thread::sleep_for(1ms);
  });
  while (!started) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(runtime::drainFor(50ms));
  runtime::beginShutdown();
  EXPECT_TRUE(runtime::shuttingDown());
  EXPECT_TRUE(runtime::drainFor(10s));
}
