#pragma once
// Key-value stores kept as JSON files. Every store lives in memory from the
// first request that names it until the process ends; its file is written only
// when it is saved. A store is named by a plain file name in one folder, so a
// page cannot reach any other file through it.
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <mutex>

namespace shell::store {

// The text written for a store that could not be saved at exit.
QString saveFailureLine(const QString& path, const QString& error);

class StoreRegistry {
 public:
  // Told of every key whose value changed (a removed key reports null), after
  // the registry's lock has been released. path is the path of the request.
  using ChangeListener = std::function<void(const QString& path, const QString& key, const QJsonValue& value)>;

  // Stores are files directly in baseDir. refusedNames are files of that folder
  // kept for other purposes; no store may use them (compared without case, as
  // some file systems do).
  explicit StoreRegistry(QString baseDir, QStringList refusedNames = {}, ChangeListener onChange = {});

  // The file a store path names. Throws CommandError when the path is not a
  // plain file name (empty, ".", "..", a separator or a NUL) or is refused.
  QString filePath(const QString& path) const;

  // Null when the key is absent.
  QJsonValue get(const QString& path, const QString& key);
  // Changes the map only; the file is written by save(), or at exit.
  void set(const QString& path, const QString& key, const QJsonValue& value);
  bool has(const QString& path, const QString& key);
  // Whether the key was there.
  bool remove(const QString& path, const QString& key);
  void clear(const QString& path);
  // No store has declared defaults, so resetting one empties it.
  void reset(const QString& path);
  QStringList keys(const QString& path);
  QJsonArray values(const QString& path);
  // [[key, value], ...]
  QJsonArray entries(const QString& path);
  qsizetype length(const QString& path);

  // Replaces the map with the file's content. On failure the map is kept and a
  // CommandError carries the cause.
  void load(const QString& path);
  // Writes the whole map as compact JSON, creating the folder if missing. The
  // file is replaced in one step: it holds either the old or the new content,
  // never a part. A file that existed but could not be read when the store was
  // opened is first kept beside it as "<name>.unreadable" (replacing an older
  // one), so the user's text survives. Throws CommandError with the cause.
  void save(const QString& path);
  // Saves every store changed since it was read or last saved, and no other:
  // a file nobody changed is never rewritten. Each failure is written to
  // errors as saveFailureLine.
  void saveChanged(std::FILE* errors);

 private:
  struct Store {
    QString path;  // the store's name; names it in messages
    QString file;
    QJsonObject map;
    bool changed = false;     // the map differs from what the file holds
    bool unreadable = false;  // the file exists but could not be read
  };
  Store& open(const QString& path);
  static void write(Store& store);
  void notify(const QString& path, const QList<QPair<QString, QJsonValue>>& changes) const;

  QString baseDir_;
  QStringList refusedNames_;
  ChangeListener onChange_;
  std::mutex mutex_;
  QHash<QString, Store> stores_;  // keyed by name
};

}  // namespace shell::store
