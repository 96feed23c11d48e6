/*
 * Stores the records as one JSON array and reads it afresh from disk on every call, so no copy is
 * kept in memory. A change reads the list, edits it and writes all of it back while holding one
 * mutex, so two threads cannot lose each other's records. The helpers whose names end in Locked
 * take no lock themselves: the caller must already hold mu, which cannot be locked twice by one
 * thread.
 */
#include "library/import/import_journal.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cerrno>
#include <mutex>

#include <unistd.h>

#include "library/layout.h"
#include "shell/atomic_file.h"

namespace kivara::library::import_journal {

namespace {

Q_LOGGING_CATEGORY(lcJournal, "kivara.import.journal", QtWarningMsg)

std::mutex mu;

// Nanosecond times do not fit a JSON number's exact range; seconds and
// nanoseconds apart do.
QJsonObject toJson(const Record& r) {
  QJsonObject o{{"uuid", r.uuid},
                {"extension", r.extension},
                {"size", double(r.stamp.size)},
                {"mtimeSec", double(r.stamp.mtimeSec)},
                {"mtimeNsec", double(r.stamp.mtimeNsec)}};
  // Left out when empty or false; readLocked then fills in the same values, so a record survives
  // the round trip unchanged.
  if (!r.source.isEmpty()) o.insert("source", r.source);
  if (r.givenUp) o.insert("givenUp", true);
  return o;
}

QList<Record> readLocked(const QString& appDir) {
  QFile f(pathIn(appDir));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) {
    qCWarning(lcJournal) << "ignoring an unreadable import journal" << f.fileName() << error.errorString();
    return {};
  }
  QList<Record> out;
  for (const QJsonValue& v : doc.array()) {
    const QJsonObject o = v.toObject();
    // Values are given by position and must follow the field order of Record. A missing size
    // becomes -1, which no real file has.
    Record r{o.value("source").toString(),
             o.value("uuid").toString(),
             o.value("extension").toString(),
             {std::int64_t(o.value("size").toDouble(-1)), std::int64_t(o.value("mtimeSec").toDouble()),
              std::int64_t(o.value("mtimeNsec").toDouble())},
             o.value("givenUp").toBool()};
    // An element that is not an object reads as an empty one and is skipped here too; the next
    // rewrite leaves it out.
    if (r.uuid.isEmpty()) continue;
    out.append(r);
  }
  return out;
}

void writeLocked(const QString& appDir, const QList<Record>& records) {
  const QString path = pathIn(appDir);
  if (records.isEmpty()) {
    // Nothing under way: no file, which is also how a library without any
    // inbox import looks.
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT) return;
  }
  // Reached without records only when the unlink failed for some other reason; the "[]" written
  // then reads back as no records.
  QJsonArray a;
  for (const Record& r : records) a.append(toJson(r));
  shell::atomic_file::write(path, QJsonDocument(a).toJson(QJsonDocument::Compact));
}

}  // namespace

QString pathIn(const QString& appDir) { return layout::importJournalFile(appDir); }

QList<Record> read(const QString& appDir) {
  std::lock_guard lock(mu);
  return readLocked(appDir);
}

std::optional<Record> find(const QString& appDir, const QString& uuid) {
  std::lock_guard lock(mu);
  for (const Record& r : readLocked(appDir))
    if (r.uuid == uuid) return r;
  return std::nullopt;
}

void add(const QString& appDir, const Record& record) {
  std::lock_guard lock(mu);
  QList<Record> records = readLocked(appDir);
  records.removeIf([&](const Record& r) { return r.uuid == record.uuid; });
  records.append(record);
  writeLocked(appDir, records);
}

void drop(const QString& appDir, const QString& uuid) {
  std::lock_guard lock(mu);
  QList<Record> records = readLocked(appDir);
  // Without a match the file is left untouched, even one that could not be parsed.
  if (records.removeIf([&](const Record& r) { return r.uuid == uuid; }) == 0) return;
  writeLocked(appDir, records);
}

}  // namespace kivara::library::import_journal
