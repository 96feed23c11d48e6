#include "shell/sql/bridge.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <utility>

#include "connection.h"
#include "json_out.h"
#include "location.h"
#include "migrate.h"
#include "shell/json.h"

namespace shell::sql {

void FifoLock::lock() {
  std::unique_lock<std::mutex> l(m_);
  const std::uint64_t ticket = next_++;
  cv_.wait(l, [&] { return serving_ == ticket; });
}

void FifoLock::unlock() {
  {
    std::lock_guard<std::mutex> l(m_);
    ++serving_;
  }
  cv_.notify_all();
}

namespace {
std::mutex sharedMutex;
std::shared_ptr<Bridge> sharedBridge;

// A new file gets WAL journal mode, which SQLite then keeps for the file: the
// windows read while an import writes.
QString createDatabase(const QByteArray& path) {
  sqlite3* db = nullptr;
  QString error;
  if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
    error = db ? databaseError(db) : QStringLiteral("error returned from database: (code: 7) out of memory");
  sqlite3_close(db);
  return error;
}
}  // namespace

Bridge::Bridge(QString configDir) : configDir_(std::move(configDir)) {}

Bridge::~Bridge() { closeAll(); }

std::shared_ptr<Bridge> Bridge::shared() {
  std::lock_guard<std::mutex> g(sharedMutex);
  return sharedBridge;
}

std::shared_ptr<Bridge> Bridge::registerShared(const QString& configDir, const QString& connection,
                                               QList<Migration> migrations) {
  std::lock_guard<std::mutex> g(sharedMutex);
  if (!sharedBridge) {
    sharedBridge = std::make_shared<Bridge>(configDir);
    sharedBridge->addPending(connection, std::move(migrations));
  }
  return sharedBridge;
}

void Bridge::addPending(const QString& connection, QList<Migration> migrations) {
  std::lock_guard<std::mutex> g(pendingMutex_);
  pending_.insert(connection, std::move(migrations));
}

bool Bridge::hasPending(const QString& connection) const {
  std::lock_guard<std::mutex> g(pendingMutex_);
  return pending_.contains(connection);
}

Answer Bridge::open(const QString& connection) {
  if (!QDir().mkpath(configDir_))
    return Answer::failure(QStringLiteral("could not create the configuration folder %1").arg(configDir_));

  const Location loc = resolveLocation(connection, configDir_);
  if (!loc.ok) return Answer::failure(loc.error);

  if (!QFileInfo::exists(QString::fromUtf8(loc.path))) {
    if (QString error = createDatabase(loc.path); !error.isEmpty()) return Answer::failure(error);
  }

  QString error;
  std::shared_ptr<Connection> conn = Connection::open(loc.path, &error);
  if (!conn) return Answer::failure(error);

  // The list is taken whatever happens next: a failed open must not run the
  // same migrations again on the next attempt.
  std::optional<QList<Migration>> migrations;
  {
    std::lock_guard<std::mutex> g(pendingMutex_);
    if (auto it = pending_.find(connection); it != pending_.end()) {
      migrations = std::move(*it);
      pending_.erase(it);
    }
  }
  if (migrations) {
    if (error = runMigrations(conn->handle(), *migrations); !error.isEmpty()) return Answer::failure(error);
  }

  std::shared_ptr<Connection> replaced;
  {
    std::lock_guard<FifoLock> g(lock_);
    replaced = std::exchange(open_[connection], std::move(conn));
  }
  replaced.reset();  // closed outside the lock; nothing else can reach it now
  return Answer::value(shell::json::quote(connection));
}

Answer Bridge::run(const QString& connection, const QString& query, const QJsonArray& values, bool rows) {
  std::lock_guard<FifoLock> g(lock_);
  const auto it = open_.constFind(connection);
  if (it == open_.constEnd()) return Answer::failure(QStringLiteral("database %1 not loaded").arg(connection));

  QByteArray out;
  const Connection::Outcome r = (*it)->run(query.toUtf8(), values, rows ? &out : nullptr);
  if (!r.ok) return Answer::failure(r.error);
  if (!rows) {
    out.reserve(48);
    out.append('[');
    json_out::appendUnsigned(out, r.rowsAffected);
    out.append(',');
    json_out::appendInt(out, r.lastInsertId);
    out.append(']');
  }
  return Answer::value(std::move(out));
}

Answer Bridge::execute(const QString& connection, const QString& query, const QJsonArray& values) {
  return run(connection, query, values, false);
}

Answer Bridge::select(const QString& connection, const QString& query, const QJsonArray& values) {
  return run(connection, query, values, true);
}

Answer Bridge::close(const std::optional<QString>& connection) {
  std::lock_guard<FifoLock> g(lock_);
  if (connection) {
    if (!open_.remove(*connection))
      return Answer::failure(QStringLiteral("database %1 not loaded").arg(*connection));
  } else {
    open_.clear();
  }
  return Answer::value("true");
}

void Bridge::closeAll() { close(std::nullopt); }

QStringList Bridge::openConnections() const {
  std::lock_guard<FifoLock> g(lock_);
  return open_.keys();
}

}  // namespace shell::sql
