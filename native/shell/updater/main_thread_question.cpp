#include "main_thread_question.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace shell::updater {

namespace {

// Shared by the asker and the main thread, so that either may be gone first.
struct Pending {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> answer;
};

}  // namespace

std::optional<bool> askOnMainThread(std::function<void(Answer answer)> show, const std::function<bool()>& abandoned) {
  auto pending = std::make_shared<Pending>();
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || abandoned()) return std::nullopt;
  // Queued: the main thread may be busy or, while the application leaves,
  // no longer run its loop at all; then the question is simply never shown.
  QMetaObject::invokeMethod(
      app,
      [pending, show = std::move(show)] {
        show([pending](bool yes) {
          {
            const std::lock_guard lock(pending->mutex);
            if (pending->answer) return;
            pending->answer = yes;
          }
          pending->changed.notify_all();
        });
      },
      Qt::QueuedConnection);

  std::unique_lock lock(pending->mutex);
  while (!pending->answer) {
    if (abandoned()) return std::nullopt;
    pending->changed.wait_for(lock, std::chrono::milliseconds(100));
  }
  return pending->answer;
}

}  // namespace shell::updater
