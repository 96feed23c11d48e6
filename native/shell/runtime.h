#pragma once
// The async runtime: two process-wide pools of worker threads, created on
// first use. Long work (imports, copies, thumbnails, the trash, programs run
// for pages) takes the long lane; short file work (stat, a small read, a
// listing, a removal) takes a short lane of its own, so it never queues
// behind a drop of many files.
#include <chrono>
#include <functional>

namespace shell::runtime {
enum class Lane { Short, Long };

// Runs task on the long lane.
void spawn(std::function<void()> task);
void spawn(Lane lane, std::function<void()> task);
// Blocks until every spawned task of both lanes has finished (used in tests).
void drain();
// Waits at most timeout for every spawned task to finish; false if some still run.
bool drainFor(std::chrono::milliseconds timeout);
// How many tasks each lane runs at once.
int threadsOf(Lane lane);
// Marks the process as leaving. Long work checks shuttingDown() where stopping
// leaves nothing half done, and gives up there; short work just finishes.
// There is no way back: the flag stays set until the process ends.
void beginShutdown();
bool shuttingDown();
}  // namespace shell::runtime
