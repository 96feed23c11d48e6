#pragma once
// The async runtime: a process-wide pool of worker threads, created on first use.
#include <chrono>
#include <functional>

namespace shell::runtime {
void spawn(std::function<void()> task);
// Blocks until every spawned task has finished (used in tests).
void drain();
// Waits at most timeout for every spawned task to finish; false if some still run.
bool drainFor(std::chrono::milliseconds timeout);
// Marks the process as leaving. Long work checks shuttingDown() where stopping
// leaves nothing half done, and gives up there; short work just finishes.
// There is no way back: the flag stays set until the process ends.
void beginShutdown();
bool shuttingDown();
}  // namespace shell::runtime
