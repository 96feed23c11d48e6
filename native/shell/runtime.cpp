#include "runtime.h"

#include <QThread>
#include <QThreadPool>
#include <atomic>

namespace shell::runtime {

static QThreadPool& pool() {
  // At least two workers even on one core: an import that waits on disk must
  // not hold up file reads. (Statements run on the database bridge's own
  // thread, not here.)
  static QThreadPool* p = [] {
    auto* tp = new QThreadPool;
    tp->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    tp->setExpiryTimeout(-1);
    return tp;
  }();
  return *p;
}

static std::atomic<bool> leaving{false};

void spawn(std::function<void()> task) { pool().start(std::move(task)); }

void drain() { pool().waitForDone(); }

bool drainFor(std::chrono::milliseconds timeout) { return pool().waitForDone(int(timeout.count())); }

void beginShutdown() { leaving.store(true, std::memory_order_relaxed); }

bool shuttingDown() { return leaving.load(std::memory_order_relaxed); }

}  // namespace shell::runtime
