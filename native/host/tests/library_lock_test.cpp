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
      {"other", -kFreshSeconds - 1, true},  // by however much: a year ahead must warn too
      {"other", -366LL * 24 * 3600, true},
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

TEST(LibraryLock, WarningShowsTheHostAsItIsCutToItsCap) {
  const QString sentence = QStringLiteral("This library is open on %1. Opening it here at the same time can damage it.");
  const QString markup = QStringLiteral("<h1 style=\"color:red\">DISK FAILURE</h1><a href=\"x\">fix</a><img src=\"y\">");
  struct Case {
    QString host;
    QString shown;
  } cases[] = {
      {markup, markup.left(kShownHostChars) + QChar(0x2026)},
      {QString(kShownHostChars, QChar('h')), QString(kShownHostChars, QChar('h'))},
      {QString(kShownHostChars + 1, QChar('h')), QString(kShownHostChars, QChar('h')) + QChar(0x2026)},
      {QStringLiteral("two\nlines"), QStringLiteral("two") + QChar(QChar::ReplacementCharacter) + QStringLiteral("lines")},
  };
  for (const auto& c : cases) EXPECT_EQ(warningText(c.host), sentence.arg(c.shown)) << c.host.toStdString();
}

// The lock's holder must be seen as fresh however its refreshes fall: with two
// of them late or lost, the lock is still younger than the window.
TEST(LibraryLock, RefreshesWellWithinItsFreshness) {
  static_assert(kRefreshMs > 0);
  EXPECT_LE(qint64(kRefreshMs) * 3, kFreshSeconds * 1000);
  const QDateTime lastRefresh = kNow.addMSecs(-qint64(kRefreshMs) * 3);
  EXPECT_TRUE(warnsAbout(Holder{QStringLiteral("other"), 7, lastRefresh}, QStringLiteral("this"), kNow));
}

TEST(LibraryLock, RefreshLeavesAFreshLockOfAnotherMachine) {
  struct Case {
    std::optional<Holder> found;
    bool refreshes;
  } cases[] = {
      {std::nullopt, true},                                         // removed, or never parsed
      {Holder{QStringLiteral("this"), 7, kNow.addSecs(-60)}, true},  // ours
      {Holder{QStringLiteral("this"), 8, kNow}, true},               // this machine: SQLite covers it
      {Holder{QStringLiteral("other"), 7, kNow.addSecs(-kFreshSeconds - 1)}, true},  // abandoned
      {Holder{QStringLiteral("other"), 7, kNow}, false},             // taken over
      {Holder{QStringLiteral("other"), 7, kNow.addDays(30)}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refreshes(c.found, QStringLiteral("this"), kNow), c.refreshes) << (c.found ? c.found->host.toStdString() : "none");
}

}  // namespace
}  // namespace kivara::library_lock
