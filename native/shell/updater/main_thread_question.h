#pragma once
// A question for the user, asked from a worker thread and shown by the main
// thread, without the worker ever holding the main thread or being held by it:
// the worker waits for the answer only while nobody has given the question up.
#include <functional>
#include <optional>

namespace shell::updater {

// Runs show(answer) on the main thread's event loop; show puts the question up
// without blocking and calls answer(yes) once, whenever the user decides (a
// later call, or one after the asker gave up, is ignored). The calling thread
// waits for that answer, asking abandoned() a few times a second; once it
// answers true (the application is leaving, say) the wait ends with nothing,
// whether or not the main thread ever got to the question. Never call this on
// the main thread.
using Answer = std::function<void(bool yes)>;
std::optional<bool> askOnMainThread(std::function<void(Answer answer)> show, const std::function<bool()>& abandoned);

}  // namespace shell::updater
