/*
 * Keeps named JSON maps in memory and moves them to and from disk. An operation on a store locks
 * the registry's mutex and goes through open(), which checks the name and reads the file the first
 * time that name is used. Operations that alter the map mark the store as changed, release the
 * lock and then report to the listener. save() and saveChanged() share write(), which sets an
 * unreadable file aside before replacing it. Failures travel as CommandError, except a failed
 * first read, which leaves an empty map and a flag.
 */
#include "store.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "shell/atomic_file.h"
#include "shell/invocation.h"
#include "shell/json.h"
#include "shell/paths.h"

namespace shell::store {

// Load failures fall back to an empty store by design; the warning is for
// whoever turns the category on while debugging, not for everyday logs.
Q_LOGGING_CATEGORY(lcStore, "shell.store", QtCriticalMsg)

namespace {

// Paths appear in messages quoted, with quotes and control characters escaped,
// so a path with odd characters still reads as one unit.
QString quoted(const QString& s) {
  QString out;
  out.reserve(s.size() + 2);
  out += u'"';
  for (const QChar c : s) {
    switch (c.unicode()) {
      case u'"': out += QStringLiteral("\\\""); break;
      case u'\\': out += QStringLiteral("\\\\"); break;
      case u'\n': out += QStringLiteral("\\n"); break;
      case u'\r': out += QStringLiteral("\\r"); break;
      case u'\t': out += QStringLiteral("\\t"); break;
      default:
        if (c.unicode() < 0x20)
          out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
        else
          out += c;
    }
  }
  out += u'"';
  return out;
}

// QJsonObject::value() yields undefined for an absent key, and inserting undefined into a
// QJsonObject removes the key. Turning it into null gives get() a JSON answer and lets set() store
// an entry.
QJsonValue orNull(const QJsonValue& v) { return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v; }

}  // namespace

QString saveFailureLine(const QString& path, const QString& error) {
  return QStringLiteral("failed to save store %1 with error %2\n").arg(quoted(path), error);
}

StoreRegistry::StoreRegistry(QString baseDir, QStringList refusedNames, ChangeListener onChange)
    : baseDir_(std::move(baseDir)), refusedNames_(std::move(refusedNames)), onChange_(std::move(onChange)) {}

QString StoreRegistry::filePath(const QString& path) const {
  if (path.isEmpty()) throw CommandError(QStringLiteral("a store path must not be empty"));
  if (path.contains(QChar(u'\0')))
    throw CommandError(QStringLiteral("store path %1 holds a NUL character").arg(quoted(path)));
  // Backslashes are refused too: they separate folders on some systems, and a
  // name that means one thing here and another there is not a plain name.
  if (path == QLatin1String(".") || path == QLatin1String("..") || path.contains(u'/') || path.contains(u'\\'))
    throw CommandError(
        QStringLiteral("store path %1 is not a plain file name: a store is a file directly in its folder")
            .arg(quoted(path)));
  // The comparison ignores case, so with "app.db" refused, "APP.DB" is refused as well.
  for (const QString& refused : refusedNames_)
    if (path.compare(refused, Qt::CaseInsensitive) == 0)
      throw CommandError(
          QStringLiteral("store path %1 names a file the application keeps for another purpose").arg(quoted(path)));
  return paths::join(baseDir_, path);
}

namespace {

QByteArray readBytes(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) throw CommandError(f.errorString());
  QByteArray bytes = f.readAll();
  // readAll() returns whatever it got before a failure, so the error state is what tells a broken
  // read from a short file.
  if (f.error() != QFileDevice::NoError) throw CommandError(f.errorString());
  return bytes;
}

QJsonObject parseStore(const QByteArray& bytes) {
  QJsonValue value;
  QString error;
  if (!json::parse(bytes, &value, &error))
    throw CommandError(QStringLiteral("Failed to deserialize store. ") + error);
  // Valid JSON such as [1] or 4 gets this far. Without the check toObject() would turn it into an
  // empty map and the failure would go unnoticed.
  if (!value.isObject())
    throw CommandError(QStringLiteral("Failed to deserialize store. invalid type: %1, expected a map")
                           .arg(json::describe(value)));
  return value.toObject();
}

// The outcome of reading a store's file: the map, or why there is none.
struct ReadResult {
  QJsonObject map;
  bool missing = false;
  QString error;  // set when the file exists but is unusable
};

// Turns the exceptions of reading and parsing into data, so open() can fall back where load()
// reports. A missing file sets both error and missing; an empty error means map is valid.
ReadResult readStore(const QString& file) {
  ReadResult r;
  try {
    r.map = parseStore(readBytes(file));
  } catch (const CommandError& e) {
    r.error = e.text();
    r.missing = !QFile::exists(file);
  }
  return r;
}

void writeAtomically(const QString& file, const QByteArray& text) {
  std::error_code ec;
  const QString dir = QFileInfo(file).absolutePath();
  // Succeeds without an error when the folder is already there. The error_code overload keeps
  // filesystem exceptions out, so callers have just CommandError to handle.
  std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(dir).toStdString()), ec);
  if (ec) throw CommandError(QString::fromLocal8Bit(ec.message()));

  try {
    atomic_file::write(file, text);
  } catch (const atomic_file::Error& e) {
    throw CommandError(QString::fromLocal8Bit(std::strerror(e.code())));
  }
}

}  // namespace

void StoreRegistry::write(Store& store) {
  // The file may have been deleted since the failed read, in which case there is nothing to keep.
  // If it still cannot be read, readBytes() throws and the save ends before the file is touched.
  if (store.unreadable && QFile::exists(store.file)) {
    // What could not be read may still be the user's work (a hand edit gone
    // wrong); it is set aside before anything replaces it, and a copy that
    // cannot be made stops the save.
    writeAtomically(store.file + QStringLiteral(".unreadable"), readBytes(store.file));
  }
  writeAtomically(store.file, json::compact(store.map));
  // Reached only when the write succeeded. After a failure both flags stay as they were, so the
  // next saveChanged() tries again and the unreadable file still gets its copy.
  store.changed = false;
  store.unreadable = false;
}

// The caller must hold mutex_ and must not keep the reference past the lock: another insertion can
// move the hash's entries.
StoreRegistry::Store& StoreRegistry::open(const QString& path) {
  auto it = stores_.find(path);
  if (it != stores_.end()) return *it;

  // filePath() throws for a bad name before anything is inserted, so a refused name leaves no
  // entry behind.
  Store store{path, filePath(path), {}};
  ReadResult r = readStore(store.file);
  if (r.error.isEmpty()) {
    store.map = std::move(r.map);
  } else {
    // A missing file is the normal start of a new store and needs no copy on save; a file that
    // exists but failed does.
    store.unreadable = !r.missing;
    qCWarning(lcStore).noquote()
        << QStringLiteral("Failed to load store %1 from disk: %2. Falling back to default values.")
               .arg(quoted(path), r.error);
  }
  return *stores_.insert(path, std::move(store));
}

// Call this without holding mutex_. The listener is outside code, and if it called back into the
// registry the non-recursive mutex would deadlock.
void StoreRegistry::notify(const QString& path, const QList<QPair<QString, QJsonValue>>& changes) const {
  if (!onChange_) return;
  for (const auto& [key, value] : changes) onChange_(path, key, value);
}

QJsonValue StoreRegistry::get(const QString& path, const QString& key) {
  std::lock_guard lock(mutex_);
  return orNull(open(path).map.value(key));
}

void StoreRegistry::set(const QString& path, const QString& key, const QJsonValue& value) {
  const QJsonValue v = orNull(value);
  {
    std::lock_guard lock(mutex_);
    Store& store = open(path);
    const auto it = store.map.constFind(key);
    // An absent key is tested for separately, so setting null on it still creates an entry.
    // Setting 1 over a stored 1 leaves changed alone, and the exit save then skips the file.
    if (it == store.map.constEnd() || *it != v) {
      store.map.insert(key, v);
      store.changed = true;
    }
  }
  // Runs whether or not the value differed from the stored one.
  notify(path, {{key, v}});
}

bool StoreRegistry::has(const QString& path, const QString& key) {
  std::lock_guard lock(mutex_);
  return open(path).map.contains(key);
}

bool StoreRegistry::remove(const QString& path, const QString& key) {
  bool existed = false;
  {
    std::lock_guard lock(mutex_);
    Store& store = open(path);
    existed = store.map.contains(key);
    if (existed) {
      store.map.remove(key);
      store.changed = true;
    }
  }
  if (existed) notify(path, {{key, QJsonValue::Null}});
  return existed;
}

void StoreRegistry::clear(const QString& path) {
  QList<QPair<QString, QJsonValue>> changes;
  {
    std::lock_guard lock(mutex_);
    Store& store = open(path);
    // The keys are collected before the map is emptied, as the listener gets one null per removed
    // key. An empty map gives an empty list and no calls.
    for (const QString& key : store.map.keys()) changes.append({key, QJsonValue::Null});
    if (!store.map.isEmpty()) store.changed = true;
    store.map = {};
  }
  notify(path, changes);
}

void StoreRegistry::reset(const QString& path) { clear(path); }

QStringList StoreRegistry::keys(const QString& path) {
  std::lock_guard lock(mutex_);
  return open(path).map.keys();
}

QJsonArray StoreRegistry::values(const QString& path) {
  std::lock_guard lock(mutex_);
  QJsonArray out;
  // QJsonObject iterates in key order, so the results of keys(), values() and entries() line up by
  // position.
  for (const QJsonValue& v : open(path).map) out.append(v);
  return out;
}

QJsonArray StoreRegistry::entries(const QString& path) {
  std::lock_guard lock(mutex_);
  QJsonArray out;
  const QJsonObject& map = open(path).map;
  for (auto it = map.begin(); it != map.end(); ++it) out.append(QJsonArray{it.key(), it.value()});
  return out;
}

qsizetype StoreRegistry::length(const QString& path) {
  std::lock_guard lock(mutex_);
  return open(path).map.size();
}

void StoreRegistry::load(const QString& path) {
  std::lock_guard lock(mutex_);
  // For a name not used before, open() already reads the file and the next line reads it again;
  // the second read is the one that can throw its error to the caller.
  Store& store = open(path);
  ReadResult r = readStore(store.file);
  if (!r.error.isEmpty()) {
    // The file on disk is now known to be unusable, so a later save must keep a copy of it even if
    // the store first opened well.
    if (!r.missing) store.unreadable = true;
    throw CommandError(r.error);
  }
  // Replaces the whole map, dropping unsaved changes, and sends no change events.
  store.map = std::move(r.map);
  store.changed = false;
  store.unreadable = false;
}

void StoreRegistry::save(const QString& path) {
  std::lock_guard lock(mutex_);
  // Writes regardless of the changed flag, so saving an untouched store still creates or rewrites
  // its file.
  write(open(path));
}

void StoreRegistry::saveChanged(std::FILE* errors) {
  std::lock_guard lock(mutex_);
  for (Store& store : stores_) {
    if (!store.changed) continue;
    // Caught per store, so one failure does not keep the remaining stores from being saved.
    try {
      write(store);
    } catch (const CommandError& e) {
      std::fputs(saveFailureLine(store.path, e.text()).toUtf8().constData(), errors);
      std::fflush(errors);
    }
  }
}

}  // namespace shell::store
