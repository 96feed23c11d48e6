// What keeps a library from opening, found on real files, and the folders
// that may not become a data directory.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "host/library_check.h"

namespace kivara::library_check {
namespace {

// A failed ASSERT returns from this helper only: the test is marked as failed, but its caller runs
// on.
void exec(sqlite3* db, const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db); }

// A library as the bridge leaves it: WAL, the bookkeeping table, a table of entries with some rows.
// With keepOpen, the connection is handed back open and nothing has been
// checkpointed: the rows are all still in the log.
void makeLibrary(const QString& path, bool bookkeeping = true, sqlite3** keepOpen = nullptr) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
  exec(db, "PRAGMA journal_mode = WAL");
  // Set before the rows go in, and on this connection, which the setting belongs to.
  if (keepOpen) exec(db, "PRAGMA wal_autocheckpoint = 0");
  if (bookkeeping) exec(db, "CREATE TABLE _migrations (version BIGINT PRIMARY KEY, checksum BLOB)");
  exec(db, "CREATE TABLE library (uuid TEXT PRIMARY KEY, description TEXT)");
  // The 400 rows of 200 characters come to some 80,000 bytes, about twenty pages of 4096, so the
  // cuts made below lose pages that hold data.
  exec(db, "BEGIN");
  for (int i = 0; i < 400; ++i)
    exec(db, QStringLiteral("INSERT INTO library VALUES ('%1', '%2')").arg(i).arg(QString(200, QChar('x'))).toUtf8().constData());
  exec(db, "COMMIT");
  if (bookkeeping) exec(db, "INSERT INTO _migrations VALUES (1, x'00')");
  // Closing the last connection moves the log into the main file, so a library made without
  // keepOpen is whole in one file.
  if (keepOpen) *keepOpen = db;
  else sqlite3_close(db);
}

// What cannot be opened, a missing file or a folder, gives an empty digest. A file that check
// created where there was none would therefore show as a change.
QByteArray digest(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(LibraryCheck, NamesWhatKeepsADatabaseFromOpeningAndChangesNothing) {
  QTemporaryDir tmp;
  const QString whole = tmp.filePath("whole.db");
  makeLibrary(whole);
  QFile source(whole);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray bytes = source.readAll();

  // A checkpoint killed after it wrote the first page: the file is shorter
  // than that page's header now says, and the log beside it holds the rest.
  sqlite3* live = nullptr;
  // Left open while both files are copied, since closing it would fold the log into the database.
  makeLibrary(tmp.filePath("live.db"), true, &live);
  QByteArray checkpointing, log;
  {
    QFile main(tmp.filePath("live.db")), wal(tmp.filePath("live.db-wal"));
    ASSERT_TRUE(main.open(QIODevice::ReadOnly) && wal.open(QIODevice::ReadOnly));
    checkpointing = main.readAll();
    log = wal.readAll();
  }
  sqlite3_close(live);
  // The header is 100 bytes long and the replacements below reach byte 95.
  ASSERT_GE(checkpointing.size(), 100);
  ASSERT_FALSE(log.isEmpty());
  // Fifty pages more than the file holds: a file of 4096 bytes would claim 4096 / 4096 + 50 = 51.
  const quint32 claimed = quint32(checkpointing.size() / 4096 + 50);
  // SQLite's header numbers are big-endian, so 51 becomes the bytes 0, 0, 0, 51.
  const char count[4] = {char(claimed >> 24), char(claimed >> 16), char(claimed >> 8), char(claimed)};
  checkpointing.replace(28, 4, count, 4);
  // SQLite believes the page count at offset 28 only if the number at 92 equals the change counter
  // at 24. Without this copy it could go by the file's real size, and the case would test nothing.
  checkpointing.replace(92, 4, checkpointing.mid(24, 4));

  struct Case {
    const char* name;
    std::function<void(const QString&)> make;
    Kind kind;
  } cases[] = {
      {"a library", [&](const QString& p) { write(p, bytes); }, Kind::Ok},
      {"no file yet", [](const QString&) {}, Kind::Ok},
      {"an empty file", [](const QString& p) { write(p, {}); }, Kind::Ok},
      {"cut in its header", [&](const QString& p) { write(p, bytes.left(60)); }, Kind::Damaged},
      {"cut after its first page", [&](const QString& p) { write(p, bytes.left(4096)); }, Kind::Damaged},
      {"cut in half", [&](const QString& p) { write(p, bytes.left(bytes.size() / 2)); }, Kind::Damaged},
      {"cut by its last byte", [&](const QString& p) { write(p, bytes.chopped(1)); }, Kind::Damaged},
      {"with a byte more", [&](const QString& p) { write(p, bytes + 'x'); }, Kind::Ok},
      {"random bytes", [](const QString& p) { write(p, QByteArray(8192, '\x5a')); }, Kind::NotADatabase},
      {"a folder in its place", [](const QString& p) { QDir().mkpath(p); }, Kind::IsFolder},
      {"no bookkeeping table", [](const QString& p) { makeLibrary(p, false); }, Kind::NoBookkeeping},
      {"cut by a checkpoint, its log beside it",
       [&](const QString& p) {
         write(p, checkpointing);
         // SQLite looks for the log under the database's own name with -wal added.
         write(p + "-wal", log);
       },
       Kind::Ok},
  };
  for (const auto& c : cases) {
    // The case's name becomes the file's, "cut in half" giving cut-in-half.db, so no case finds
    // another's file or log.
    const QString path = tmp.filePath(QStringLiteral("%1.db").arg(QString::fromLatin1(c.name).replace(' ', '-')));
    c.make(path);
    // Taken after make, so that a difference later is the work of check alone.
    const QByteArray before = digest(path);
    const Result r = check(path);
    EXPECT_EQ(kindName(r.kind), kindName(c.kind)) << c.name << ": " << r.error.toStdString();
    // An error text comes with every kind but Ok, and with Ok there is none.
    EXPECT_EQ(r.error.isEmpty(), c.kind == Kind::Ok) << c.name;
    EXPECT_EQ(digest(path), before) << c.name << " was changed";
  }
}

TEST(LibraryCheck, WaitsForALockAndTakesTheLibraryOnceItIsFree) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("kivara.db");
  makeLibrary(path);
  // Another program holding the file exclusively.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
  exec(other, "PRAGMA locking_mode = EXCLUSIVE");
  exec(other, "BEGIN EXCLUSIVE");

  Waiting briefly;
  // Short, to keep the test quick, yet longer than the first pause of 100 ms, so that at least one
  // retry fits.
  briefly.total = std::chrono::milliseconds(400);
  int retries = 0;
  briefly.beforeRetry = [&](int) { ++retries; };
  const Result locked = check(path, briefly);
  EXPECT_EQ(kindName(locked.kind), "locked") << locked.error.toStdString();
  EXPECT_GT(retries, 0);

  // Let go after the first attempt: the next one gets in.
  Waiting released;
  released.beforeRetry = [&](int made) {
    if (made == 1) {
      exec(other, "COMMIT");
      // In exclusive locking mode the lock outlives the COMMIT, so it is the close that frees the
      // file.
      sqlite3_close(other);
      other = nullptr;
    }
  };
  EXPECT_EQ(kindName(check(path, released).kind), "ok");
  // Still open only if no retry came; closed here so that the next part starts with the file free.
  if (other) sqlite3_close(other);

  // Leaving gives up at once.
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
  exec(other, "PRAGMA locking_mode = EXCLUSIVE");
  exec(other, "BEGIN EXCLUSIVE");
  Waiting leaving;
  // True from the start, so the first locked attempt has to end the wait; a retry would reach the
  // failure below.
  leaving.stop = [] { return true; };
  leaving.beforeRetry = [](int) { ADD_FAILURE() << "retried while leaving"; };
  EXPECT_EQ(kindName(check(path, leaving).kind), "locked");
  sqlite3_close(other);
}

TEST(LibraryCheck, BacksOffUpToTwoSecondsAndWaitsAboutTenInAll) {
  // The pause doubles from 100 ms: the fifth is 100 * 16 = 1600, and the sixth would be 3200 but
  // is held at 2000. Attempt 60 shows that a large number stays at the limit instead of
  // overflowing.
  EXPECT_EQ(backoff(1).count(), 100);
  EXPECT_EQ(backoff(2).count(), 200);
  EXPECT_EQ(backoff(5).count(), 1600);
  EXPECT_EQ(backoff(6).count(), 2000);
  EXPECT_EQ(backoff(60).count(), 2000);
  EXPECT_EQ(Waiting{}.total.count(), 10000);
}

TEST(LibraryCheck, RefusesAFolderInsideALibrarysOwnFolders) {
  QTemporaryDir tmp;
  const QString lib = tmp.filePath("Library");
  // thumbs/not-yet-made and the .deleted folder are left unmade, so their refusals have to come
  // from the path and not from what exists.
  for (const char* d : {"inbox/deeper", "lib", "thumbs", "other/inbox"}) QDir().mkpath(lib + "/" + d);
  // An empty kivara.db is enough to make Library count as a library. Plain has none, so its inbox
  // is accepted.
  write(lib + "/kivara.db", {});
  const QString noLib = tmp.filePath("Plain");
  QDir().mkpath(noLib + "/inbox");

  struct Case {
    QString dir;
    QString within;  // the folder named, or empty for an accepted one
  } cases[] = {
      {lib + "/inbox", "inbox"},
      {lib + "/inbox/", "inbox"},
      {lib + "/inbox/deeper", "inbox"},
      {lib + "/lib", "lib"},
      {lib + "/thumbs", "thumbs"},
      {lib + "/thumbs/not-yet-made", "thumbs"},
      {lib + "/.deleted/5d1c7a52-93b4-4c1e-8f0a-2b3c4d5e6f70", ".deleted"},
      {lib, ""},               // the library itself
      {lib + "/other", ""},    // beside its folders
      {lib + "/other/inbox", ""},  // an inbox with no library beside it
      {noLib + "/inbox", ""},
  };
  for (const auto& c : cases) {
    const QString refusal = dataDirRefusal(c.dir);
    if (c.within.isEmpty()) {
      EXPECT_EQ(refusal, QString()) << c.dir.toStdString();
    } else {
      // The folder appears as it was given, trailing slash included, while within is the library's
      // own folder: inbox/deeper is refused for inbox.
      EXPECT_EQ(refusal, QStringLiteral("%1 lies inside the %2 folder of the library in %3; a library cannot be kept there")
                             .arg(c.dir, c.within, lib))
          << c.dir.toStdString();
    }
  }
}

}  // namespace
}  // namespace kivara::library_check
