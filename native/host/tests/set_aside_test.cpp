// Deleted entries kept aside: the moves in and out of a batch's folder and
// what they refuse (names that would lead out of the data directory, a name
// taken on the way back, a folder dropped while it still holds files).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "host/set_aside.h"
#include "shell/invocation.h"

namespace kivara::set_aside {
namespace {

// In lower case with letters in it, so that toUpper() below gives a different name, which must be
// refused.
const QString kBatch = QStringLiteral("5d1c7a52-93b4-4c1e-8f0a-2b3c4d5e6f70");
const QString kA = QStringLiteral("0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c");
const QString kB = QStringLiteral("1c7b4d2f-8a3e-4f9b-8d6c-2e3f4a5b6c7d");

// Creates or overwrites one file; its folder must exist already. The file is closed on return, so
// the bytes can be read back at once. The ASSERT leaves only this helper, not the test that called
// it.
void put(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

// The marker keeps a missing file apart from an empty one, so a comparison of contents also proves
// that the file is there.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Gives the text of the CommandError f throws, or an empty string when it throws nothing. Other
// exceptions pass through and fail the test.
QString errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const shell::CommandError& e) {
    return e.text();
  }
  return {};
}

// Each test gets a data directory of its own with two entries on disk and the records the page
// would send for them. The directory sits one level down in tmp, so a test can put a folder beside
// it and see whether anything leaks out.
class SetAside : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    // Ends in a slash because paths are built by plain concatenation.
    dir = tmp.path() + QStringLiteral("/data/");
    // put() makes no folders, so both must exist before the first file is written.
    for (const char* sub : {"lib", "thumbs"}) ASSERT_TRUE(QDir().mkpath(dir + QLatin1String(sub)));
    // A JPEG entry: its library file and its thumbnail share a name.
    put(dir + "lib/" + kA + ".jpg", "a-file");
    put(dir + "thumbs/" + kA + ".jpg", "a-thumb");
    // The file is a .gif while the entry's record below has an empty extension, so a move must
    // work out the name itself.
    put(dir + "lib/" + kB + ".gif", "b-file");
    put(dir + "thumbs/" + kB + ".jpg", "b-thumb");
    entries = QJsonArray{QJsonObject{{"uuid", kA}, {"extension", "jpg"}, {"name", "a"}, {"tags", "x y"}},
                         QJsonObject{{"uuid", kB}, {"extension", ""}, {"name", "b"}}};
  }
  // A path inside the batch's folder; kept("") is the folder itself.
  QString kept(const QString& rest) const { return dir + ".deleted/" + kBatch + "/" + rest; }
  // Reads the record file directly instead of asking list(), so it shows what a later start would
  // find. Without a record the result is an empty string.
  QString stateOnDisk() const {
    return QJsonDocument::fromJson(bytesOf(kept("record"))).object().value(QStringLiteral("state")).toString();
  }

  QTemporaryDir tmp;
  QString dir;
  QJsonArray entries;
};

TEST_F(SetAside, MovesAsideAndBackLeavingTheFilesAsTheyWere) {
  begin(dir, kBatch, entries);
  // The record is on disk before any file has moved.
  EXPECT_EQ(stateOnDisk(), QStringLiteral("deleting"));
  move(dir, kBatch, Direction::Aside);
  EXPECT_FALSE(QFile::exists(dir + "lib/" + kA + ".jpg"));
  EXPECT_EQ(bytesOf(kept("lib/" + kA + ".jpg")), "a-file");
  EXPECT_EQ(bytesOf(kept("thumbs/" + kA + ".jpg")), "a-thumb");
  // A row older than extensions names a GIF.
  EXPECT_EQ(bytesOf(kept("lib/" + kB + ".gif")), "b-file");
  // The page's record comes back unchanged, whatever else it holds.
  const QJsonArray listed = list(dir);
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].toObject().value("entries").toArray(), entries);
  // The refused drop must leave the kept files alone, since the move back below still needs them.
  EXPECT_NE(errorOf([&] { drop(dir, kBatch); }), QString()) << "dropped while files are kept aside";

  move(dir, kBatch, Direction::Back);
  EXPECT_EQ(stateOnDisk(), QStringLiteral("restoring"));
  for (const auto& [path, bytes] : {std::pair{"lib/" + kA + ".jpg", "a-file"}, std::pair{"thumbs/" + kA + ".jpg", "a-thumb"},
                                    std::pair{"lib/" + kB + ".gif", "b-file"}, std::pair{"thumbs/" + kB + ".jpg", "b-thumb"}})
    EXPECT_EQ(bytesOf(dir + path), QByteArray(bytes)) << path.toStdString();
  // Once more, as a start finishing an undo cut short does: nothing left to move.
  move(dir, kBatch, Direction::Back);
  EXPECT_NE(errorOf([&] { trash(dir, kBatch); }), QString()) << "trashed a batch being restored";
  // Allowed now, as every file has gone back and the batch's folder holds none.
  drop(dir, kBatch);
  EXPECT_FALSE(QFile::exists(kept("")));
  EXPECT_EQ(list(dir), QJsonArray());
}

TEST_F(SetAside, MovesOnlyTheNamedEntriesAside) {
  begin(dir, kBatch, entries);
  // The set limits the move to these uuids; without it, as in the test above, the whole batch
  // goes.
  move(dir, kBatch, Direction::Aside, QSet<QString>{kB});
  EXPECT_TRUE(QFile::exists(dir + "lib/" + kA + ".jpg"));
  EXPECT_TRUE(QFile::exists(kept("lib/" + kB + ".gif")));
}

TEST_F(SetAside, RefusesANameTakenOnTheWayBackBeforeMovingAnything) {
  begin(dir, kBatch, entries);
  move(dir, kBatch, Direction::Aside);
  // The clash is on the last file of the last entry, so a move that checked as it went would
  // already have put kA's files back.
  put(dir + "thumbs/" + kB + ".jpg", "someone else's");
  EXPECT_TRUE(errorOf([&] { move(dir, kBatch, Direction::Back); }).contains("is taken"));
  EXPECT_EQ(bytesOf(dir + "thumbs/" + kB + ".jpg"), "someone else's");
  EXPECT_FALSE(QFile::exists(dir + "lib/" + kA + ".jpg"));
  // Still "deleting": the refusal also comes before the record is changed.
  EXPECT_EQ(stateOnDisk(), QStringLiteral("deleting"));
}

TEST_F(SetAside, RefusesNamesThatLeadOutOfTheDataDirectory) {
  const QString outside = tmp.path() + QStringLiteral("/outside");
  ASSERT_TRUE(QDir().mkpath(outside));
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  // From lib/ this uuid climbs to tmp and down into the folder made above.
  const QJsonArray badUuid{QJsonObject{{"uuid", "../../outside/x"}, {"extension", "gif"}}};
  const QJsonArray badExtension{QJsonObject{{"uuid", kA}, {"extension", "/../../x"}}};
  const Case cases[] = {
      {"a batch that is a path", [&] { begin(dir, QStringLiteral("../outside"), entries); }},
      {"a batch in capitals", [&] { begin(dir, kBatch.toUpper(), entries); }},
      {"an entry that is a path", [&] { begin(dir, kBatch, badUuid); }},
      {"an extension that is a path", [&] { begin(dir, kBatch, badExtension); }},
      {"a batch never begun", [&] { move(dir, kBatch, Direction::Aside); }},
  };
  // The last case needs kBatch never to have begun, so it also relies on the refusals before it.
  for (const Case& c : cases) EXPECT_NE(errorOf(c.run), QString()) << c.what;
  EXPECT_FALSE(QFile::exists(dir + ".deleted/" + kBatch)) << "a refused begin left its folder";

  // The folder of deleted entries a link to elsewhere: never followed.
  ASSERT_TRUE(QFile::link(outside, dir + ".deleted"));
  EXPECT_NE(errorOf([&] { begin(dir, kBatch, entries); }), QString());
  // Had begin followed the link, the batch's folder would now be in here.
  EXPECT_TRUE(QDir(outside).isEmpty());
  EXPECT_EQ(list(dir), QJsonArray());
}

TEST_F(SetAside, AStartFindsNoFolderOfABeginCutShort) {
  // A batch folder without a record, as if begin had stopped before writing it; list() must both
  // skip it and remove it.
  ASSERT_TRUE(QDir().mkpath(kept("lib")));
  EXPECT_EQ(list(dir), QJsonArray());
  EXPECT_FALSE(QFile::exists(kept("")));
}

}  // namespace
}  // namespace kivara::set_aside
