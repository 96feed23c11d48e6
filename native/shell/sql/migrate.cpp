/*
 * Brings a SQLite database's tables up to date, by versioned migrations or by a plain list of
 * schema statements, and hands errors back as text, where empty means success. runMigrations first
 * makes the bookkeeping table, then refuses a row marked unsuccessful or a version it does not
 * know, and only then walks the list: a recorded version has its checksum compared, a new one goes
 * to apply. Both apply and applySchema open a transaction, feed their text to execAll and roll
 * back on failure. The connection must not be inside a transaction already, since SQLite does not
 * nest BEGIN.
 */
#include "migrate.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QMap>
#include <algorithm>
#include <chrono>

#include "connection.h"

namespace shell::sql {

// Any edit changes the digest, even one in a comment or in white space, and runMigrations then
// refuses databases that recorded the old one.
QByteArray migrationChecksum(const Migration& m) {
  return QCryptographicHash::hash(m.sql.toUtf8(), QCryptographicHash::Sha384);
}

namespace {

// Any SQLite failure during the procedure is reported with this prefix.
QString failure(sqlite3* db) { return QStringLiteral("while executing migrations: ") + databaseError(db); }

QString schemaFailure(sqlite3* db) { return QStringLiteral("while applying the schema: ") + databaseError(db); }

// Runs every statement of a text, in order, stopping at the first error,
// which describe words.
bool execAll(sqlite3* db, const QByteArray& sql, QString* error, QString (*describe)(sqlite3*) = failure) {
  const char* p = sql.constData();
  const char* const end = p + sql.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, p, int(end - p), &stmt, &tail) != SQLITE_OK) {
      *error = describe(db);
      return false;
    }
    // A stretch of only white space or comments compiles to no statement and is passed over.
    if (stmt) {
      int rc;
      // Rows are dropped, but stepping must go on to the end for the statement to do all its work.
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) *error = describe(db);  // before finalize may touch it
      sqlite3_finalize(stmt);
      if (rc != SQLITE_DONE) return false;
    }
    // The tail points just past the statement compiled last; without progress the loop would not
    // end.
    if (!tail || tail <= p) break;
    p = tail;
  }
  return true;
}

// Prepares in the constructor and finalizes in the destructor, so early returns release the
// statement too. Only the first statement of the text is compiled. Check ok() before binding or
// stepping.
class Statement {
 public:
  Statement(sqlite3* db, const QByteArray& sql) { ok_ = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &s_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(s_); }
  bool ok() const { return ok_; }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
};

// SQLite cannot bind a table name as a parameter, so the constant is put into the text itself.
QByteArray tableSql(const char* sql) { return QByteArray(sql).replace("{table}", kMigrationsTable); }

void rollback(sqlite3* db) {
  // Some errors end the transaction by themselves; a second ROLLBACK would only
  // replace the message worth reporting.
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Applies one migration: its text and its bookkeeping row commit together.
// Returns false with the error text in *error.
bool apply(sqlite3* db, const Migration& m, QString* error) {
  const auto started = std::chrono::steady_clock::now();
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = failure(db);
    return false;
  }
  // The text runs inside the transaction opened above, so it must hold no BEGIN or COMMIT of its
  // own: SQLite refuses a nested BEGIN, and a COMMIT would keep half the work without its row.
  bool ok = execAll(db, m.sql.toUtf8(), error);
  if (ok) {
    Statement ins(db, tableSql("INSERT INTO {table} (version, description, success, checksum, execution_time) "
                               "VALUES (?1, ?2, TRUE, ?3, -1)"));
    ok = ins.ok();
    if (ok) {
      const QByteArray description = m.description.toUtf8();
      const QByteArray checksum = migrationChecksum(m);
      sqlite3_bind_int64(ins.get(), 1, m.version);
      sqlite3_bind_text(ins.get(), 2, description.constData(), int(description.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(ins.get(), 3, checksum.constData(), int(checksum.size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(ins.get()) == SQLITE_DONE;
    }
    // The message is read before rollback runs, because another call on the connection would
    // replace it.
    if (!ok) *error = failure(db);
  }
  // A COMMIT can fail and leave the transaction open, for instance on a deferred foreign key, so
  // this path needs the rollback as well.
  if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = failure(db);
    ok = false;
  }
  if (!ok) {
    rollback(db);
    return false;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();

  // Outside the transaction: the row exists (with -1) even if this fails.
  Statement upd(db, tableSql("UPDATE {table} SET execution_time = ?1 WHERE version = ?2"));
  // The migration is committed by now. An error here stops the run, but the next run finds the row
  // and skips this version.
  if (!upd.ok()) {
    *error = failure(db);
    return false;
  }
  sqlite3_bind_int64(upd.get(), 1, elapsed);
  sqlite3_bind_int64(upd.get(), 2, m.version);
  if (sqlite3_step(upd.get()) != SQLITE_DONE) {
    *error = failure(db);
    return false;
  }
  return true;
}

}  // namespace

QString applySchema(sqlite3* db, const QStringList& statements) {
  // IMMEDIATE: the checks read what the writes then change, so no other
  // writer may come between them.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return schemaFailure(db);
  for (const QString& text : statements) {
    QString error;
    if (!execAll(db, text.toUtf8(), &error, schemaFailure)) {
      rollback(db);
      return error;
    }
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const QString error = schemaFailure(db);
    rollback(db);
    return error;
  }
  return {};
}

QString runMigrations(sqlite3* db, const QList<Migration>& migrations) {
  if (sqlite3_exec(db,
                   tableSql("CREATE TABLE IF NOT EXISTS {table} (\n"
                            "    version BIGINT PRIMARY KEY,\n"
                            "    description TEXT NOT NULL,\n"
                            "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                            "    success BOOLEAN NOT NULL,\n"
                            "    checksum BLOB NOT NULL,\n"
                            "    execution_time BIGINT NOT NULL\n"
                            ")")
                       .constData(),
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return failure(db);

  {
    // apply records only TRUE, so a false row did not come from it. The block finalizes the query
    // before any migration runs.
    Statement dirty(db, tableSql("SELECT version FROM {table} WHERE success = false ORDER BY version LIMIT 1"));
    if (!dirty.ok()) return failure(db);
    const int rc = sqlite3_step(dirty.get());
    if (rc == SQLITE_ROW)
      return QStringLiteral("migration %1 is partially applied; fix and remove row from `%2` table")
          .arg(sqlite3_column_int64(dirty.get(), 0))
          .arg(QLatin1String(kMigrationsTable));
    if (rc != SQLITE_DONE) return failure(db);
  }

  QMap<qint64, QByteArray> applied;  // version -> checksum
  {
    Statement list(db, tableSql("SELECT version, checksum FROM {table} ORDER BY version"));
    if (!list.ok()) return failure(db);
    int rc;
    while ((rc = sqlite3_step(list.get())) == SQLITE_ROW) {
      // The blob belongs to SQLite and lasts until the next step, so QByteArray copies it. An
      // empty blob gives an empty array, which equals no 48-byte checksum.
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(list.get(), 1));
      applied.insert(sqlite3_column_int64(list.get(), 0), QByteArray(blob, sqlite3_column_bytes(list.get(), 1)));
    }
    if (rc != SQLITE_DONE) return failure(db);
  }

  // A database that is ahead of this list was written by something that knows
  // more about its schema; refuse it rather than guess.
  for (auto it = applied.cbegin(); it != applied.cend(); ++it) {
    const bool known = std::any_of(migrations.cbegin(), migrations.cend(),
                                   [&](const Migration& m) { return m.version == it.key(); });
    if (!known)
      return QStringLiteral("migration %1 was previously applied but is missing in the resolved migrations")
          .arg(it.key());
  }

  // List order decides, not version order: with 1 applied, a list of 1, 3, 2 runs 3 and then 2.
  // The applied map is not updated on the way, so a new version listed twice runs twice, and the
  // second run fails at the latest on the primary key and is rolled back.
  for (const Migration& m : migrations) {
    if (const auto it = applied.constFind(m.version); it != applied.cend()) {
      if (*it != migrationChecksum(m))
        return QStringLiteral("migration %1 was previously applied but has been modified").arg(m.version);
      continue;
    }
    QString error;
    if (!apply(db, m, &error)) return error;
  }
  return {};
}

}  // namespace shell::sql
