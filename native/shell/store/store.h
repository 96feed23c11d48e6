#pragma once
// Key-value stores kept as JSON files. Every store lives in memory from the
// first request that names its path until the process ends; its file is
// written only when it is saved.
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

  // Relative store paths are taken below baseDir; absolute ones are used as is.
  explicit StoreRegistry(QString baseDir, ChangeListener onChange = {});

  // The file a store path names.
  QString filePath(const QString& path) const;

  // Null when the key is absent.
  QJsonValue get(const QString& path, const QString& key);
  // Changes the map only; the file is written by save().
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
  // Writes the whole map as compact JSON, creating missing folders. The file is
  // replaced in one step: it holds either the old or the new content, never a
  // part. Throws CommandError with the cause.
  void save(const QString& path);
  // Saves every store; each failure is written to errors as saveFailureLine.
  void saveAll(std::FILE* errors);

 private:
  struct Store {
    QString path;  // as first requested; names the store in messages
    QString file;
    QJsonObject map;
  };
  Store& open(const QString& path);
  static void read(const QString& file, QJsonObject* out);
  static void write(const Store& store);
  void notify(const QString& path, const QList<QPair<QString, QJsonValue>>& changes) const;

  QString baseDir_;
  ChangeListener onChange_;
  std::mutex mutex_;
  QHash<QString, Store> stores_;  // keyed by file
};

}  // namespace shell::store
