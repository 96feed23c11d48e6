#pragma once
// Helpers for tests over real database files.
#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QList>

#include "shell/sql/bridge.h"

struct sqlite3;

namespace shell::sql::testing {

// A second, independent connection to a database file: tests check what is
// on disk, not what the bridge says about it.
class RawDb {
 public:
  explicit RawDb(const QString& path);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs a script; fails the test on error.
  void exec(const QString& sql);
  // All rows of a query, values as SQLite gives them (qint64, double,
  // QString, QByteArray, or a null QVariant).
  QList<QVariantList> rows(const QString& sql);
  // First column of the first row.
  QVariant scalar(const QString& sql);

 private:
  sqlite3* db_ = nullptr;
};

// Parses an answer's JSON text; fails the test when it is not JSON.
QJsonValue parse(const QByteArray& json);

// The JSON of an answer that must have succeeded (the error text shows in the
// failure message otherwise).
QJsonValue ok(const Answer& a);

}  // namespace shell::sql::testing
