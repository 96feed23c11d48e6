#include "library_check.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <thread>

#include "library/layout.h"
#include "shell/sql/migrate.h"

namespace kivara::library_check {

namespace {

QString sqliteText(sqlite3* db, int rc) {
  const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return QStringLiteral("(code: %1) %2").arg(rc).arg(QString::fromUtf8(text));
}

Kind kindOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Kind::Locked;
    case SQLITE_NOTADB:
      return Kind::NotADatabase;
    case SQLITE_CORRUPT:
      return Kind::Damaged;
    default:
      return Kind::CannotOpen;
  }
}

quint32 bigEndian(const QByteArray& b, int at) {
  return quint32(uchar(b[at])) << 24 | quint32(uchar(b[at + 1])) << 16 | quint32(uchar(b[at + 2])) << 8 | uchar(b[at + 3]);
}

// A file shorter than its own header says was cut (a copy or a sync that
// stopped early). SQLite would read the missing pages only when a statement
// reaches them, long after the library seemed to open. Not while a log lies
// beside it: a checkpoint cut short writes the first page before the rest,
// and the log still holds what the file lacks.
QString cutShort(const QString& path) {
  if (QFileInfo(path + QLatin1String("-wal")).size() > 0) return {};
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray header = f.read(100);
  if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3", 16))) return {};
  const quint32 rawPageSize = quint32(uchar(header[16])) << 8 | uchar(header[17]);
  const qint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
  // The page count holds only while the change counter it was written with does.
  if (bigEndian(header, 92) != bigEndian(header, 24)) return {};
  const qint64 expected = qint64(bigEndian(header, 28)) * pageSize;
  if (expected == 0 || f.size() >= expected) return {};
  return QStringLiteral("the file is cut short: %1 of its %2 bytes").arg(f.size()).arg(expected);
}

// One attempt, without waiting for a lock.
Result attempt(const QByteArray& path) {
  sqlite3* db = nullptr;
  // As the bridge opens it; without SQLITE_OPEN_CREATE nothing new is made.
  int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Result r;
  auto failed = [&](int code) {
    r.kind = kindOf(code);
    r.error = sqliteText(db, code);
    sqlite3_close(db);
    return r;
  };
  if (rc != SQLITE_OK) return failed(rc);
  sqlite3_extended_result_codes(db, 1);
  // The last connection to close would fold the log into the file: the check
  // only looks.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

  bool anyTable = false, bookkeeping = false;
  sqlite3_stmt* s = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &s, nullptr);
  if (rc != SQLITE_OK) return failed(sqlite3_extended_errcode(db));
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    anyTable = true;
    if (name && qstrcmp(name, shell::sql::kMigrationsTable) == 0) bookkeeping = true;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return failed(sqlite3_extended_errcode(db));

  if (anyTable && !bookkeeping) {
    r.kind = Kind::NoBookkeeping;
    r.error = QStringLiteral("the database has tables but no %1 table").arg(QLatin1String(shell::sql::kMigrationsTable));
    sqlite3_close(db);
    return r;
  }
  if (bookkeeping) {
    // Its rows may lie on pages the list of tables did not touch.
    const QByteArray sql = QByteArray("SELECT count(*) FROM ") + shell::sql::kMigrationsTable;
    rc = sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr);
    if (rc != SQLITE_OK) return failed(sqlite3_extended_errcode(db));
    rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW) return failed(sqlite3_extended_errcode(db));
  }
  sqlite3_close(db);
  return r;
}

}  // namespace

QString kindName(Kind kind) {
  switch (kind) {
    case Kind::Ok: return QStringLiteral("ok");
    case Kind::IsFolder: return QStringLiteral("isFolder");
    case Kind::NotADatabase: return QStringLiteral("notADatabase");
    case Kind::Damaged: return QStringLiteral("damaged");
    case Kind::Locked: return QStringLiteral("locked");
    case Kind::NoBookkeeping: return QStringLiteral("noBookkeeping");
    case Kind::CannotOpen: return QStringLiteral("cannotOpen");
  }
  return QStringLiteral("cannotOpen");
}

std::chrono::milliseconds backoff(int attemptsMade) {
  const int shift = std::clamp(attemptsMade - 1, 0, 5);
  return std::min(std::chrono::milliseconds(100 << shift), std::chrono::milliseconds(2000));
}

Result check(const QString& path, const Waiting& waiting) {
  const QFileInfo info(path);
  if (info.isDir()) return {Kind::IsFolder, QStringLiteral("%1 is a folder").arg(path)};
  if (!info.exists() && !info.isSymLink()) return {};

  if (const QString cut = cutShort(path); !cut.isEmpty()) return {Kind::Damaged, cut};

  const QByteArray native = QFile::encodeName(path);
  const auto started = std::chrono::steady_clock::now();
  for (int made = 1;; ++made) {
    Result r = attempt(native);
    if (r.kind != Kind::Locked) return r;
    const auto delay = backoff(made);
    if (waiting.stop() || std::chrono::steady_clock::now() - started + delay > waiting.total) return r;
    waiting.beforeRetry(made);
    std::this_thread::sleep_for(delay);
  }
}

QString dataDirRefusal(const QString& dir) {
  static const QStringList kOwnFolders = {QLatin1String(library::layout::kInboxFolder),
                                          QLatin1String(library::layout::kLibraryFolder),
                                          QLatin1String(library::layout::kThumbnailFolder),
                                          QLatin1String(library::layout::kKeptAsideFolder)};
  QString path = dir;
  while (path.endsWith(QLatin1Char('/')) && path.size() > 1) path.chop(1);
  // Every folder of the chain, the chosen one included.
  for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'))) {
    const QString name = path.mid(slash + 1);
    const QString parent = path.left(slash);
    if (kOwnFolders.contains(name) && QFileInfo(library::layout::databaseFile(parent)).isFile())
      return QStringLiteral("%1 lies inside the %2 folder of the library in %3; a library cannot be kept there")
          .arg(dir, name, parent);
    path = parent;
  }
  return {};
}

}  // namespace kivara::library_check
