#include "runtime.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>
#include <atomic>

namespace shell::runtime {

namespace {

QThreadPool* makePool(int threads) {
  auto* tp = new QThreadPool;
  tp->setMaxThreadCount(threads);
  tp->setExpiryTimeout(-1);
  return tp;
}

QThreadPool& pool(Lane lane) {
  // The long lane has at least two workers even on one core: an import that
  // waits on disk must not hold up the next. The short lane's two are enough
  // for work that takes milliseconds, and are never taken by long work.
  // (Statements run on the database bridge's own threads, not here.)
  static QThreadPool* longLane = makePool(std::max(2, QThread::idealThreadCount()));
  static QThreadPool* shortLane = makePool(2);
  return lane == Lane::Long ? *longLane : *shortLane;
}

std::atomic<bool> leaving{false};

}  // namespace

void spawn(std::function<void()> task) { spawn(Lane::Long, std::move(task)); }

void spawn(Lane lane, std::function<void()> task) { pool(lane).start(std::move(task)); }

void drain() {
  // Short work may hand on to the long lane and back, so wait until both are
  // idle at once.
  do {
    pool(Lane::Short).waitForDone();
    pool(Lane::Long).waitForDone();
  } while (pool(Lane::Short).activeThreadCount() > 0);
}

bool drainFor(std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout.count());
  const auto left = [&] { return int(std::max<qint64>(0, deadline.remainingTime())); };
  for (;;) {
    if (!pool(Lane::Short).waitForDone(left())) return false;
    if (!pool(Lane::Long).waitForDone(left())) return false;
    if (pool(Lane::Short).activeThreadCount() == 0) return true;
  }
}

int threadsOf(Lane lane) { return pool(lane).maxThreadCount(); }

void beginShutdown() { leaving.store(true, std::memory_order_relaxed); }

bool shuttingDown() { return leaving.load(std::memory_order_relaxed); }

}  // namespace shell::runtime
