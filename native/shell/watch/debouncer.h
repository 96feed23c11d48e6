#pragma once
// Debouncing of change reports: a path is reported once no change to it has
// been seen for the delay ("Any"); while it keeps changing for longer than the
// delay it is also reported before it settles ("AnyContinuous"), at the first
// change a delay or more after it began changing or was last reported so.
// Pure bookkeeping: the caller supplies the time, so the rules can be checked
// without waiting.
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace shell::watch {

using Clock = std::chrono::steady_clock;

enum class Kind { Any, AnyContinuous };

struct Due {
  QString path;
  Kind kind;
  bool operator==(const Due& o) const { return path == o.path && kind == o.kind; }
};

class Debouncer {
 public:
  explicit Debouncer(Clock::duration delay) : delay_(delay) {}

  // A change to path was seen at now.
  void touch(const QString& path, Clock::time_point now);

  // The paths due at now, in the order they were first seen. A quiet path
  // leaves the books; one still changing stays and is due again one delay on.
  QList<Due> take(Clock::time_point now);

  // When the next path falls due; none while nothing waits.
  std::optional<Clock::time_point> nextDue() const;

  bool empty() const { return pending_.isEmpty(); }

 private:
  struct Entry {
    Clock::time_point since;  // first change, or its last report as still changing
    Clock::time_point last;   // latest change
    std::uint64_t order;
  };
  Clock::duration delay_;
  QHash<QString, Entry> pending_;
  std::uint64_t nextOrder_ = 0;
};

}  // namespace shell::watch
