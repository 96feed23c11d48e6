#pragma once
// The imports from the inbox that are under way, kept in the data directory
// (".import-journal") so that a crash cannot make one file two entries.
// An inbox import is recorded before its copy lands in lib/ and the record is
// dropped once the file has left the inbox; at the next start a record left
// over says what the crash cut short: a row for its UUID means only the
// removal from the inbox is owed, a copy without a row is the recovery's to
// adopt, and nothing in the library means the file is imported anew.
// A record marked given up names a copy whose import failed and which could
// not be removed: recovery removes it instead of adopting it.
//
// Every change goes through the atomic writer under one process-wide lock.
// A journal that cannot be read counts as empty (a duplicate at worst, never
// a lost file) and is replaced by the next change.
#include <QList>
#include <QString>

#include <optional>

#include "library/import/import.h"

namespace kivara::library::import_journal {

struct Record {
  QString source;  // the inbox file's absolute path; empty for a given-up copy of another import
  QString uuid;
  QString extension;
  SourceStamp stamp;  // of the bytes copied
  bool givenUp = false;
  bool operator==(const Record&) const = default;
};

QString pathIn(const QString& appDir);

QList<Record> read(const QString& appDir);

// Adds the record (replacing one of the same UUID). Throws
// shell::atomic_file::Error when the journal cannot be written.
void add(const QString& appDir, const Record& record);

// Drops the record of uuid; nothing to do when there is none.
void drop(const QString& appDir, const QString& uuid);

// The record of uuid, if any.
std::optional<Record> find(const QString& appDir, const QString& uuid);

}  // namespace kivara::library::import_journal
