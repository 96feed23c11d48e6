// Prints how long the native start-up recovery takes on a data directory of
// many names; asserts nothing.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>
#include <dirent.h>
#include <unistd.h>

#include "library/db/migrations.h"
#include "library/layout.h"
#include "library/recovery/recovery.h"

namespace layout = kivara::library::layout;
namespace recovery = kivara::library::recovery;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Wall-clock time since the epoch, for the time handed to recover(). Clock can't supply it: a
// steady clock counts from an arbitrary start, so it serves only for measuring spans.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// SQLite allocates the message, so it has to go back through sqlite3_free. It is printed here
// because callers get only the bool.
bool exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s\n", err);
  sqlite3_free(err);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  long names = 1000000, orphans = 100;
  QString where, keep;
  // Arguments are read as name and value pairs; a last name without a value is left out, and an
  // unknown name is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--names")) names = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--orphans")) orphans = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--dir")) where = QString::fromLocal8Bit(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--keep")) keep = QString::fromLocal8Bit(argv[i + 1]);
  }
  // Removed with all its contents when main returns. --dir chooses the file system being measured;
  // with --keep the library lies outside this directory and so outlives the run.
  QTemporaryDir scratch(where.isEmpty() ? QDir::tempPath() + "/recovery-bench-XXXXXX" : where + "/recovery-bench-XXXXXX");
  if (!scratch.isValid()) return 1;
  // --keep DIR: the library is made there once and used again by later runs.
  const bool made = !keep.isEmpty() && QFileInfo::exists(keep + "/kivara.db");
  const QString dir = keep.isEmpty() ? scratch.path() + "/" : keep + "/";
  QDir().mkpath(dir);
  for (const char* sub : {"lib", "thumbs", "inbox"}) QDir(dir).mkdir(QLatin1String(sub));
  if (!made) {
  std::printf("making %ld library files and thumbnails (hard links), %ld without a row...\n", names, orphans);
  std::fflush(stdout);
  auto t0 = Clock::now();
  // A file system caps the links to one file (65,000 on ext4): a few hundred
  // distinct files take them in turn.
  constexpr int kDistinct = 256;
  // The sources are empty files placed beside lib and thumbs, not in them, so they add nothing to
  // the listings. With 1,000,000 names, each source gets at most 3,907 links (1,000,000 / 256,
  // rounded up).
  std::vector<QByteArray> libSources, thumbSources;
  for (int i = 0; i < kDistinct; ++i) {
    for (auto [list, ext] : {std::pair{&libSources, "gif"}, std::pair{&thumbSources, "jpg"}}) {
      const QString path = dir + QStringLiteral("source-%1.%2").arg(i).arg(QLatin1String(ext));
      QFile(path).open(QIODevice::WriteOnly);
      list->push_back(QFile::encodeName(path));
    }
  }
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(layout::databaseFile(dir)).constData(), &db);
  for (const auto& m : kivara::library::migrations())
    if (!exec(db, m.sql.toUtf8().constData())) return 1;
  // One transaction around all the inserts; otherwise each row would be committed on its own.
  exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO library (uuid, extension) VALUES (?, 'gif')", -1, &insert, nullptr);
  for (long i = 0; i < names; ++i) {
    const QByteArray uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    // File and thumbnail share the uuid, so the two folders hold matching names. A hard link can't
    // cross file systems, which is why the sources are made under the same directory.
    if (::link(libSources[i % kDistinct].constData(), QFile::encodeName(dir + "lib/" + uuid + ".gif").constData()) != 0 ||
        ::link(thumbSources[i % kDistinct].constData(), QFile::encodeName(dir + "thumbs/" + uuid + ".jpg").constData()) != 0) {
      std::perror("link");
      return 1;
    }
    // The last names get files but no row: by default rows stop after 999,900 and the remaining
    // 100 are the orphans.
    if (i < names - orphans) {
      sqlite3_bind_text(insert, 1, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  }
  // Must come before the close: sqlite3_close refuses while a statement is still open.
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  sqlite3_close(db);
  std::printf("made in %.1f s\n", msSince(t0) / 1000);
  }
  auto t0 = Clock::now();

  // Run three times: the first may find the folders out of the page cache.
  for (int run = 0; run < 3; ++run) {
    t0 = Clock::now();
    const recovery::Result r = recovery::recover(dir, {nowNs(), {}});
    // The listed count is the --names value, not a measured one, so a kept library should be run
    // with the number it was made with.
    std::printf("after a kill (listing %ld + %ld names): %.0f ms, %zu without a row\n", names, names, msSince(t0), r.orphans.size());
    std::fflush(stdout);
  }
  for (int run = 0; run < 3; ++run) {
    // Written afresh for each run and before the clock starts, so its cost stays out of the
    // figure.
    recovery::writeMarker(dir, {});
    t0 = Clock::now();
    const recovery::Result r = recovery::recover(dir, {nowNs(), {}});
    std::printf("after an orderly exit (%s): %.2f ms\n", r.listed ? "listed" : "marker matched", msSince(t0));
  }
  // Where the time goes: the rows alone, the listings alone.
  t0 = Clock::now();
  const std::size_t rows = recovery::knownUuids(layout::databaseFile(dir)).size();
  std::printf("reading %zu rows alone: %.0f ms\n", rows, msSince(t0));
  for (const QString& sub : {layout::libraryFolder(dir), layout::thumbnailFolder(dir)}) {
    t0 = Clock::now();
    // The count takes in the "." and ".." entries: a folder of 1,000,000 files prints 1,000,002.
    long n = 0;
    DIR* d = ::opendir(QFile::encodeName(sub).constData());
    while (::readdir(d)) ++n;
    ::closedir(d);
    std::printf("readdir of %ld names alone: %.0f ms\n", n, msSince(t0));
  }
  return 0;
}
