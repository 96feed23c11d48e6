#include "store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <filesystem>
#include <system_error>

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

QJsonValue orNull(const QJsonValue& v) { return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v; }

}  // namespace

QString saveFailureLine(const QString& path, const QString& error) {
  return QStringLiteral("failed to save store %1 with error %2\n").arg(quoted(path), error);
}

StoreRegistry::StoreRegistry(QString baseDir, ChangeListener onChange)
    : baseDir_(std::move(baseDir)), onChange_(std::move(onChange)) {}

QString StoreRegistry::filePath(const QString& path) const {
  return QDir::cleanPath(paths::join(baseDir_, path));
}

void StoreRegistry::read(const QString& file, QJsonObject* out) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) throw CommandError(f.errorString());
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) throw CommandError(f.errorString());

  QJsonValue value;
  QString error;
  if (!json::parse(bytes, &value, &error))
    throw CommandError(QStringLiteral("Failed to deserialize store. ") + error);
  if (!value.isObject())
    throw CommandError(QStringLiteral("Failed to deserialize store. invalid type: %1, expected a map")
                           .arg(json::describe(value)));
  *out = value.toObject();
}

void StoreRegistry::write(const Store& store) {
  const QByteArray text = json::compact(store.map);

  std::error_code ec;
  const QString dir = QFileInfo(store.file).absolutePath();
  std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(dir).toStdString()), ec);
  if (ec) throw CommandError(QString::fromLocal8Bit(ec.message()));

  // QSaveFile writes a sibling temporary file and renames it over the target
  // on commit, so an interrupted save leaves the previous file untouched.
  // Unbuffered, so a failing write reports its own cause rather than surfacing
  // later in commit() without one. A short write carries no error either: the
  // cause shows on the next attempt.
  QSaveFile f(store.file);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) throw CommandError(f.errorString());
  for (qsizetype done = 0; done < text.size();) {
    const qint64 n = f.write(text.constData() + done, text.size() - done);
    if (n <= 0) {
      const QString error = f.errorString();
      f.cancelWriting();
      throw CommandError(error);
    }
    done += n;
  }
  if (!f.commit()) throw CommandError(f.errorString());
}

StoreRegistry::Store& StoreRegistry::open(const QString& path) {
  const QString file = filePath(path);
  auto it = stores_.find(file);
  if (it != stores_.end()) return *it;

  Store store{path, file, {}};
  try {
    read(file, &store.map);
  } catch (const CommandError& e) {
    store.map = {};
    qCWarning(lcStore).noquote()
        << QStringLiteral("Failed to load store %1 from disk: %2. Falling back to default values.")
               .arg(quoted(path), e.text());
  }
  return *stores_.insert(file, std::move(store));
}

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
    open(path).map.insert(key, v);
  }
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
    QJsonObject& map = open(path).map;
    existed = map.contains(key);
    map.remove(key);
  }
  if (existed) notify(path, {{key, QJsonValue::Null}});
  return existed;
}

void StoreRegistry::clear(const QString& path) {
  QList<QPair<QString, QJsonValue>> changes;
  {
    std::lock_guard lock(mutex_);
    QJsonObject& map = open(path).map;
    for (const QString& key : map.keys()) changes.append({key, QJsonValue::Null});
    map = {};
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
  Store& store = open(path);
  QJsonObject fresh;
  read(store.file, &fresh);
  store.map = std::move(fresh);
}

void StoreRegistry::save(const QString& path) {
  std::lock_guard lock(mutex_);
  write(open(path));
}

void StoreRegistry::saveAll(std::FILE* errors) {
  std::lock_guard lock(mutex_);
  for (const Store& store : std::as_const(stores_)) {
    try {
      write(store);
    } catch (const CommandError& e) {
      std::fputs(saveFailureLine(store.path, e.text()).toUtf8().constData(), errors);
      std::fflush(errors);
    }
  }
}

}  // namespace shell::store
