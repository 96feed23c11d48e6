// Recovery against a real data directory and a real SQLite file with the
// library's own schema: what a listing adopts, removes and leaves, and when
// the marker of an orderly exit lets a start skip the listing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <filesystem>

#include <sqlite3.h>

#include "library/db/migrations.h"
#include "library/layout.h"
#include "library/recovery/recovery.h"
#include "shell/platform/platform.h"

namespace layout = kivara::library::layout;

namespace recovery = kivara::library::recovery;
using recovery::LibraryName;

namespace {

// A file's or folder's modification time, to the nanosecond.
void setModified(const QString& path, std::chrono::file_clock::time_point at) {
  std::filesystem::last_write_time(std::filesystem::path(QFile::encodeName(path).toStdString()), at);
}

QString uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class Recovery : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    dir = tmp.path() + "/";
    for (const char* sub : {"lib", "thumbs", "inbox"}) ASSERT_TRUE(QDir(dir).mkdir(QLatin1String(sub)));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(layout::databaseFile(dir)).constData(), &db), SQLITE_OK);
    for (const auto& m : kivara::library::migrations())
      ASSERT_EQ(sqlite3_exec(db, m.sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  void put(const QString& relative, const QByteArray& bytes = "x") {
    QFile f(dir + relative);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << relative.toStdString();
    f.write(bytes);
  }
  bool has(const QString& relative) const { return QFileInfo::exists(dir + relative); }
  void addRow(const QString& id, const QString& extension = "gif") {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(layout::databaseFile(dir)).constData(), &db), SQLITE_OK);
    const QByteArray sql = QStringLiteral("INSERT INTO library (uuid, extension) VALUES ('%1', '%2')").arg(id, extension).toUtf8();
    ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // Sets both folders' times a minute back, as after a session that ended
  // a while before its exit: the marker written next is trusted.
  void ageFolders() {
    const auto past = std::chrono::file_clock::now() - std::chrono::minutes(1);
    for (const char* sub : {"lib", "thumbs"}) setModified(dir + sub, past);
  }
  recovery::Result run(QSet<QString> givenUp = {}, QSet<QString> leave = {}) {
    recovery::Options options;
    options.partialsBeforeNs = nowNs();
    options.givenUp = std::move(givenUp);
    options.leave = std::move(leave);
    return recovery::recover(dir, options);
  }
  static QStringList names(const std::vector<recovery::Orphan>& orphans) {
    QStringList out;
    for (const auto& o : orphans) out << o.name.uuid + "." + o.name.extension + (o.hasThumbnail ? "+thumb" : "");
    out.sort();
    return out;
  }

  QTemporaryDir tmp;
  QString dir;
};

TEST_F(Recovery, ListingAnswersFilesWithoutRowsRemovesPartialsAndGivenUpCopiesAndLeavesTheRest) {
  const QString kept = uuid(), gif = uuid(), png = uuid(), givenUp = uuid(), importing = uuid();
  // A copy of this process's own import, its row not written yet.
  put("lib/" + importing + ".gif");
  put("lib/" + kept + ".gif");
  addRow(kept);
  put("lib/" + gif + ".gif");
  put("lib/" + png + ".png");
  put("thumbs/" + png + ".jpg");
  put("lib/" + givenUp + ".gif");
  put("thumbs/" + givenUp + ".jpg");
  const QStringList partials = {"lib/." + uuid() + ".gif.part", "thumbs/." + uuid() + ".jpg.3fa9c.part"};
  for (const QString& p : partials) put(p);
  // Not names an import gives its copy.
  const QStringList strangers = {"lib/notes.txt", "lib/" + uuid().toUpper() + ".gif", "lib/" + uuid() + ".tar.gz",
                                 "lib/" + uuid() + ".", "lib/" + uuid(), "lib/x" + uuid() + ".gif", "lib/visible.part"};
  for (const QString& s : strangers) put(s);
  ASSERT_TRUE(QDir(dir).mkdir("lib/" + uuid() + ".gif"));

  const recovery::Result r = run({givenUp}, {importing});

  EXPECT_TRUE(r.listed);
  EXPECT_TRUE(has("lib/" + importing + ".gif"));
  QStringList expected{gif + ".gif", png + ".png+thumb"};
  expected.sort();
  EXPECT_EQ(names(r.orphans), expected);
  EXPECT_EQ(r.partialsRemoved, 2);
  for (const QString& p : partials) EXPECT_FALSE(has(p)) << p.toStdString();
  for (const QString& s : strangers) EXPECT_TRUE(has(s)) << s.toStdString();
  ASSERT_EQ(r.discarded.size(), 1u);
  EXPECT_EQ(r.discarded[0], (LibraryName{givenUp, "gif"}));
  EXPECT_FALSE(has("lib/" + givenUp + ".gif"));
  EXPECT_FALSE(has("thumbs/" + givenUp + ".jpg"));
  EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(", ").toStdString();
}

TEST_F(Recovery, PartialsWrittenSinceThisProcessStartedAreLeftToTheirWriters) {
  const QString partial = "lib/." + uuid() + ".gif.part";
  put(partial);
  recovery::Options options;
  options.partialsBeforeNs = nowNs() - 60'000'000'000LL;
  const recovery::Result r = recovery::recover(dir, options);
  EXPECT_EQ(r.partialsRemoved, 0);
  EXPECT_TRUE(has(partial));
}

TEST_F(Recovery, ADatabaseThatCannotBeReadFailsTheRecoveryAndChangesNothingElse) {
  const QString orphan = uuid();
  put("lib/" + orphan + ".gif");
  put("kivara.db", "this is not a database, and it is long enough to look like a header.....");
  EXPECT_THROW(run(), recovery::RecoveryError);
  EXPECT_TRUE(has("lib/" + orphan + ".gif"));
  QDir(dir + "lib").removeRecursively();
  EXPECT_THROW(run(), recovery::RecoveryError);
}

// After an orderly exit only the marker's unsettled names are looked at: a
// file planted without changing the folders' times is not seen (the proof
// that nothing was listed), while any change to either folder since, by
// anyone, voids the marker. Every start takes the marker away.
TEST_F(Recovery, TheMarkerOfAnOrderlyExitSkipsTheListingOnlyWhileBothFoldersAreUnchanged) {
  struct Case {
    const char* what;
    std::function<void(Recovery&)> between;  // after the marker, before the start
    bool listed;
  } cases[] = {
      {"nothing changed", [](Recovery&) {}, false},
      {"a file added to lib/", [](Recovery& t) { t.put("lib/" + uuid() + ".gif"); }, true},
      {"a thumbnail removed", [](Recovery& t) { QFile::remove(t.dir + "thumbs/gone.jpg"); }, true},
      {"the marker garbled", [](Recovery& t) { t.put(".orderly-exit", "orderly-exit 1\nlib 1 2 3\n"); }, true},
      {"the marker gone (a kill)", [](Recovery& t) { QFile::remove(t.dir + ".orderly-exit"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An unsettled import of the session that ended, and one without.
    const QString unsettled = uuid(), settledThen = uuid(), hidden = uuid();
    put("lib/" + unsettled + ".webp");
    put("lib/" + settledThen + ".gif");
    addRow(settledThen);
    put("thumbs/gone.jpg");
    // Planted as if before the marker, folder times unchanged.
    put("lib/" + hidden + ".gif");
    ageFolders();
    ASSERT_TRUE(recovery::writeMarker(dir, {{unsettled, "webp"}, {settledThen, "gif"}, {uuid(), "gif"}}));
    ASSERT_TRUE(has(".orderly-exit"));
    c.between(*this);

    const recovery::Result r = run();

    EXPECT_EQ(r.listed, c.listed);
    EXPECT_FALSE(has(".orderly-exit"));
    if (c.listed) {
      EXPECT_TRUE(names(r.orphans).contains(hidden + ".gif"));
    } else {
      EXPECT_EQ(names(r.orphans), QStringList{unsettled + ".webp"});
    }
    // The next test case starts from rows for everything.
    for (const auto& o : r.orphans) addRow(o.name.uuid, o.name.extension);
    run();
  }
}

// A folder changed in the same clock tick as the marker was written could
// change again unseen: such a marker is not trusted.
TEST_F(Recovery, AMarkerWrittenInTheTickOfTheLastChangeIsNotTrusted) {
  put("lib/" + uuid() + ".gif");
  ASSERT_TRUE(recovery::writeMarker(dir, {}));
  QFile marker(layout::orderlyExitFile(dir));
  ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
  shell::platform::FileStamp stamp;
  ASSERT_EQ(shell::platform::fileStamp(marker.handle(), &stamp), 0);
  marker.close();
  // Both folders' times set to the marker's own, to the nanosecond.
  const auto at = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::seconds(stamp.mtimeSec) + std::chrono::nanoseconds(stamp.mtimeNsec)));
  for (const char* sub : {"lib", "thumbs"}) setModified(dir + sub, at);
  ASSERT_TRUE(recovery::writeMarker(dir, {}));
  // Rewritten with the same times but its own file now later.
  setModified(layout::orderlyExitFile(dir), at);
  EXPECT_TRUE(run().listed);
}

TEST(RecoveryMarker, ReadsBackWhatItWroteAndNothingElse) {
  const recovery::Marker m{{1, 2, 1700000000, 123456789}, {1, 3, 1700000001, 5}, {{QUuid::createUuid().toString(QUuid::WithoutBraces), "gif"}}};
  EXPECT_EQ(recovery::parseMarker(recovery::formatMarker(m)), m);
  const QByteArray good = recovery::formatMarker(m);
  for (const QByteArray& bad : {QByteArray(), QByteArray("orderly-exit 1\n"), good.left(good.size() - 1),
                                QByteArray(good).replace("orderly-exit 1", "orderly-exit 2"),
                                QByteArray(good).replace(" 123456789", " x"), good + "../../etc/passwd\n",
                                QByteArray(good).replace("lib ", "thumbs ")}) {
    EXPECT_EQ(recovery::parseMarker(bad), std::nullopt) << bad.toStdString();
  }
}

}  // namespace
