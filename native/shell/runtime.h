#pragma once
// The async runtime: a process-wide pool of worker threads, created on first use.
#include <functional>

namespace shell::runtime {
void spawn(std::function<void()> task);
// Blocks until every spawned task has finished (used at exit and in tests).
void drain();
}  // namespace shell::runtime
