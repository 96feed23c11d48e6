#include "debouncer.h"

#include <algorithm>
#include <vector>

namespace shell::watch {

void Debouncer::touch(const QString& path, Clock::time_point now) {
  auto it = pending_.find(path);
  if (it == pending_.end()) {
    pending_.insert(path, Entry{now, now, nextOrder_++});
  } else {
    it->last = now;
  }
}

QList<Due> Debouncer::take(Clock::time_point now) {
  std::vector<std::pair<std::uint64_t, Due>> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->last >= delay_) {
      due.push_back({it->order, Due{it.key(), Kind::Any}});
      it = pending_.erase(it);
      continue;
    }
    if (it->last - it->since >= delay_) {
      due.push_back({it->order, Due{it.key(), Kind::AnyContinuous}});
      it->since = now;
    }
    ++it;
  }
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<Due> out;
  out.reserve(qsizetype(due.size()));
  for (auto& d : due) out.append(std::move(d.second));
  return out;
}

std::optional<Clock::time_point> Debouncer::nextDue() const {
  std::optional<Clock::time_point> next;
  for (const Entry& e : pending_) {
    const auto at = e.last - e.since >= delay_ ? e.last : e.last + delay_;
    if (!next || at < *next) next = at;
  }
  return next;
}

}  // namespace shell::watch
