#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "shell/runtime.h"

using namespace std::chrono_literals;
using namespace shell;

// Short work never queues behind long work: with every worker of the long
// lane blocked and more long work waiting, a short task still runs.
TEST(Runtime, ShortWorkRunsWhileTheLongLaneIsSaturated) {
  std::atomic<bool> release{false};
  std::atomic<int> blocked{0};
  const int longThreads = runtime::threadsOf(runtime::Lane::Long);
  for (int i = 0; i < longThreads + 3; ++i) {
    runtime::spawn(runtime::Lane::Long, [&] {
      ++blocked;
      while (!release) std::this_thread::sleep_for(1ms);
    });
  }
  while (blocked < longThreads) std::this_thread::sleep_for(1ms);
  std::promise<void> ran;
  auto done = ran.get_future();
  runtime::spawn(runtime::Lane::Short, [&] { ran.set_value(); });
  // Generous: on a busy machine the only way to miss this is to queue
  // behind work that never ends.
  const bool answered = done.wait_for(60s) == std::future_status::ready;
  release = true;
  runtime::drain();
  EXPECT_TRUE(answered);
  EXPECT_EQ(blocked, longThreads + 3);
}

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
