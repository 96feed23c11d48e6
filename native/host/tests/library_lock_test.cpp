// The lock's text and the rule that decides whether a lock found at start
// is worth asking about.
#include <gtest/gtest.h>

#include "host/library_lock.h"

namespace kivara::library_lock {
namespace {

const QDateTime kNow = QDateTime(QDate(2026, 12, 16), QTime(15, 0, 0), Qt::UTC);

TEST(LibraryLock, FormatReadsBack) {
  const Holder h{QStringLiteral("studio-mac.local"), 4242, kNow};
  const QByteArray text = format(h);
  EXPECT_EQ(text, QByteArray(R"({"host":"studio-mac.local","pid":4242,"time":"2026-12-16T15:00:00Z"})" "\n"));
  const auto back = parse(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->host, h.host);
  EXPECT_EQ(back->pid, h.pid);
  EXPECT_EQ(back->time, h.time);
}

TEST(LibraryLock, ParseRefusesWhatItDidNotWrite) {
  for (const char* text : {"", "not json", "[]", R"({"pid":1,"time":"2026-12-16T15:00:00Z"})",
                           R"({"host":"","pid":1,"time":"2026-12-16T15:00:00Z"})",
                           R"({"host":"a","pid":"1","time":"2026-12-16T15:00:00Z"})",
                           R"({"host":"a","pid":1,"time":"yesterday"})", R"({"host":"a","pid":1})"}) {
    EXPECT_FALSE(parse(QByteArray(text)).has_value()) << text;
  }
}

TEST(LibraryLock, WarnsOnlyAboutARecentLockOfAnotherMachine) {
  struct Case {
    const char* host;
    qint64 ageSeconds;
    bool warns;
  } cases[] = {
      {"other", 0, true},
      {"other", 60, true},
      {"other", kFreshSeconds, true},
      {"other", kFreshSeconds + 1, false},  // its holder stopped refreshing
      {"other", -60, true},                 // that machine's clock is ahead
      {"other", -kFreshSeconds - 1, false},
      {"this", 0, false},  // this machine: SQLite's own locking covers two processes here
  };
  for (const auto& c : cases) {
    const Holder h{QString::fromLatin1(c.host), 7, kNow.addSecs(-c.ageSeconds)};
    EXPECT_EQ(warnsAbout(h, QStringLiteral("this"), kNow), c.warns) << c.host << " " << c.ageSeconds;
  }
}

TEST(LibraryLock, WarningNamesTheHost) {
  EXPECT_EQ(warningText(QStringLiteral("studio-mac")),
            QStringLiteral("This library is open on studio-mac. Opening it here at the same time can damage it."));
}

}  // namespace
}  // namespace kivara::library_lock
