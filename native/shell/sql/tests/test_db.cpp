/*
 * Reads and changes database files through direct SQLite calls, and turns bridge answers into JSON
 * values. Queries go through rows, which scalar narrows to one value; answers go through ok, which
 * hands the text to parse. Problems are reported as non-fatal test failures, so the calling test
 * runs on with an empty list or a null value.
 */
#include "test_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "shell/json.h"

namespace shell::sql::testing {

RawDb::RawDb(const QString& path) {
  // Without SQLITE_OPEN_CREATE a missing file is an error, so a check cannot create the very
  // database it looks for.
  EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
      << path.toStdString();
}

RawDb::~RawDb() { sqlite3_close_v2(db_); }

void RawDb::exec(const QString& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << (err ? err : "?") << " in: " << sql.toStdString();
    sqlite3_free(err);
  }
}

QList<QVariantList> RawDb::rows(const QString& sql) {
  QList<QVariantList> out;
  sqlite3_stmt* s = nullptr;
  const QByteArray text = sql.toUtf8();
  if (sqlite3_prepare_v2(db_, text.constData(), int(text.size()), &s, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db_) << " in: " << sql.toStdString();
    return out;
  }
  while (sqlite3_step(s) == SQLITE_ROW) {
    QVariantList row;
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER: row << QVariant(qint64(sqlite3_column_int64(s, c))); break;
        case SQLITE_FLOAT: row << QVariant(sqlite3_column_double(s, c)); break;
        case SQLITE_TEXT:
          // Passing the byte count keeps text that follows an embedded NUL.
          row << QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                            sqlite3_column_bytes(s, c)));
          break;
        case SQLITE_BLOB:
          row << QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(s, c)), sqlite3_column_bytes(s, c)));
          break;
        default: row << QVariant();
      }
    }
    out << row;
  }
  sqlite3_finalize(s);
  return out;
}

QVariant RawDb::scalar(const QString& sql) {
  const auto r = rows(sql);
  // Tested before first() is called, which must not be used on an empty list.
  if (r.isEmpty() || r.first().isEmpty()) {
    ADD_FAILURE() << "no value from: " << sql.toStdString();
    return {};
  }
  return r.first().first();
}

QJsonValue parse(const QByteArray& json) {
  QJsonValue v;
  QString error;
  EXPECT_TRUE(shell::json::parse(json, &v, &error)) << error.toStdString() << " in: " << json.toStdString();
  return v;
}

QJsonValue ok(const Answer& a) {
  EXPECT_TRUE(a.ok) << a.error.toStdString();
  // A failed answer gives null without being parsed, so it is reported once and not a second time
  // as bad JSON.
  return a.ok ? parse(a.json) : QJsonValue();
}

}  // namespace shell::sql::testing
