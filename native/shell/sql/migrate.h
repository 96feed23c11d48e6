#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include "shell/sql/migration.h"

struct sqlite3;

namespace shell::sql {

// Bookkeeping table: one row per applied migration. Its name is part of every
// database file the bridge has migrated, so it must never change.
inline constexpr char kMigrationsTable[] = "_migrations";

// The SHA-384 digest of the migration's text as UTF-8 (48 bytes).
QByteArray migrationChecksum(const Migration& m);

// Brings the database up to date with the list, in list order, each migration
// in a transaction of its own. Returns an empty text on success, else the
// error; migrations applied before the failure stay applied.
QString runMigrations(sqlite3* db, const QList<Migration>& migrations);

// Runs the statements (each text may hold several) in one transaction, in
// order. Returns an empty text on success, else "while applying the schema: "
// and SQLite's error; nothing of them stays applied then.
QString applySchema(sqlite3* db, const QStringList& statements);

}  // namespace shell::sql
