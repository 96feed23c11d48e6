#include "shell/watch/debouncer.h"

#include <gtest/gtest.h>

namespace shell::watch {
namespace {

using std::chrono::milliseconds;
constexpr auto d = milliseconds(2000);
const Clock::time_point t0{};
Clock::time_point at(int ms) { return t0 + milliseconds(ms); }

struct Event {
  int ms;
  QString path;
};
struct Expected {
  int ms;
  QList<Due> report;
};

// Replays changes and polls every 10 ms; each expected report must come
// exactly at its time, and nothing else may come.
void replay(const QList<Event>& events, const QList<Expected>& expected, int untilMs) {
  Debouncer deb(d);
  qsizetype nextEvent = 0;
  QList<Expected> got;
  for (int ms = 0; ms <= untilMs; ms += 10) {
    while (nextEvent < events.size() && events[nextEvent].ms == ms) deb.touch(events[nextEvent++].path, at(ms));
    if (const auto due = deb.nextDue(); due && *due > at(ms)) {
      EXPECT_TRUE(deb.take(at(ms)).isEmpty()) << "reported before its due time at " << ms;
      continue;
    }
    const QList<Due> report = deb.take(at(ms));
    if (!report.isEmpty()) got.append({ms, report});
  }
  ASSERT_EQ(got.size(), expected.size());
  for (qsizetype i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].ms, expected[i].ms) << "report " << i;
    EXPECT_EQ(got[i].report, expected[i].report) << "report " << i;
  }
  EXPECT_TRUE(deb.empty());
  EXPECT_FALSE(deb.nextDue().has_value());
}

TEST(Debouncer, QuietPathIsReportedOnceAfterTheDelay) {
  replay({{0, "/a"}, {500, "/a"}}, {{2500, {{"/a", Kind::Any}}}}, 6000);
}

TEST(Debouncer, PathsFallingDueTogetherShareOneReportInOrderFirstSeen) {
  // b is seen first; a and c change again before falling due, which moves
  // them back in time but not in order.
  replay({{0, "/b"}, {0, "/a"}, {0, "/c"}, {10, "/a"}},
         {{2000, {{"/b", Kind::Any}, {"/c", Kind::Any}}}, {2010, {{"/a", Kind::Any}}}}, 6000);
}

TEST(Debouncer, PathStillChangingIsReportedEachDelayThenOnceWhenQuiet) {
  // Written every 500 ms from 0 to 5000 ms: still changing at 2000 and 4000,
  // quiet from 5000 on.
  QList<Event> writes;
  for (int ms = 0; ms <= 5000; ms += 500) writes.append({ms, "/slow"});
  writes.append({5000, "/other"});
  replay(writes,
         {{2000, {{"/slow", Kind::AnyContinuous}}},
          {4000, {{"/slow", Kind::AnyContinuous}}},
          {7000, {{"/slow", Kind::Any}, {"/other", Kind::Any}}}},
         10000);
}

TEST(Debouncer, ChangesLessThanADelayApartAreOneQuietReport) {
  replay({{0, "/p"}, {1900, "/p"}}, {{3900, {{"/p", Kind::Any}}}}, 8000);
}

}  // namespace
}  // namespace shell::watch
