#pragma once
#include <QList>
#include <QString>

namespace shell::sql {

// One schema upgrade. Only forward migrations exist: a database is never
// taken back to an older version, so there is no kind to tell them apart.
struct Migration {
  qint64 version = 0;
  QString description;
  // Applied as a whole, every statement in it; its SHA-384 digest is recorded
  // in the database, so the text must never change once released.
  QString sql;
};

}  // namespace shell::sql
