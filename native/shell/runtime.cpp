#include "runtime.h"

#include <QThread>
#include <QThreadPool>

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

void spawn(std::function<void()> task) { pool().start(std::move(task)); }

void drain() { pool().waitForDone(); }

}  // namespace shell::runtime
