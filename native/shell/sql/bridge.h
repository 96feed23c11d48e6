#pragma once
// Process-wide database bridge: the registry of pending migration lists and
// the registry of open databases, both keyed by connection text
// ("sqlite:" + path). Every operation is synchronous; the component runs them
// on the async runtime, tests and tools may call them directly.
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/sql/migration.h"

namespace shell::sql {

class Connection;

// Outcome of one operation: the answer as JSON text, or an error text.
struct Answer {
  bool ok = false;
  QByteArray json;
  QString error;

  static Answer value(QByteArray json) { return {true, std::move(json), {}}; }
  static Answer failure(QString error) { return {false, {}, std::move(error)}; }
};

// A mutex handed out in the order it was asked for, so database requests from
// all windows run in the order they arrived rather than in whatever order the
// OS wakes their threads.
class FifoLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

class Bridge {
 public:
  // configDir: the per-user configuration folder; relative database paths are
  // taken below it.
  explicit Bridge(QString configDir);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The bridge of this process, or null before the first registration.
  static std::shared_ptr<Bridge> shared();
  // The first call in a process creates the shared bridge with `migrations`
  // pending under `connection`. Later calls get that same bridge back and
  // their list is dropped: a window that registers again must not re-arm
  // migrations that an earlier open already took.
  static std::shared_ptr<Bridge> registerShared(const QString& configDir, const QString& connection,
                                                QList<Migration> migrations);

  const QString& configDir() const { return configDir_; }

  // Puts a list in the pending registry (replacing one under the same text).
  void addPending(const QString& connection, QList<Migration> migrations);
  bool hasPending(const QString& connection) const;

  // Opens the database named by the connection text, creating the file in
  // WAL mode if needed, runs the migrations pending under exactly this text
  // (taking them, whatever the outcome) and registers the connection under the
  // text. Answers the text itself as a JSON string.
  Answer open(const QString& connection);
  // Answers [rowsAffected, lastInsertId].
  Answer execute(const QString& connection, const QString& query, const QJsonArray& values);
  // Answers an array with one object per row.
  Answer select(const QString& connection, const QString& query, const QJsonArray& values);
  // Closes one database, or every one without a connection text. Answers true.
  Answer close(const std::optional<QString>& connection);
  void closeAll();

  QStringList openConnections() const;

 private:
  Answer run(const QString& connection, const QString& query, const QJsonArray& values, bool rows);

  const QString configDir_;

  mutable std::mutex pendingMutex_;
  QHash<QString, QList<Migration>> pending_;

  // Held by execute/select/close from the lookup until their statement has
  // finished, so all statements of the process run one at a time.
  mutable FifoLock lock_;
  QHash<QString, std::shared_ptr<Connection>> open_;
};

}  // namespace shell::sql
