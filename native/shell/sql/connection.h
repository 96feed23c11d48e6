#pragma once
// One SQLite connection with the bridge's settings and its own cache of
// prepared statements.
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QVarLengthArray>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace shell::sql {

// "error returned from database: (code: N) message" for the connection's
// most recent failure.
QString databaseError(sqlite3* db);

class Connection {
 public:
  static constexpr std::size_t kStatementCacheCapacity = 100;
  static constexpr int kBusyTimeoutMs = 5000;

  // Opens an existing database file: foreign keys enforced, 5 s busy timeout.
  // Null with *error set on failure.
  static std::unique_ptr<Connection> open(const QByteArray& path, QString* error);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }

  struct Outcome {
    bool ok = false;
    std::uint64_t rowsAffected = 0;
    std::int64_t lastInsertId = 0;
    QString error;
  };
  // Runs every statement of sql, in order, with the values bound to $1..$n.
  // When rows is given it receives the JSON array of every result row.
  Outcome run(const QByteArray& sql, const QJsonArray& values, QByteArray* rows);

  std::size_t cachedStatements() const { return lru_.size(); }

 private:
  struct Statement {
    sqlite3_stmt* stmt = nullptr;
    // For each parameter (1-based in SQLite, 0-based here): the index into
    // the bound values.
    std::vector<int> valueIndex;
  };
  // Only texts of a single statement are cached. A text of several is
  // prepared one statement at a time, each after the previous one ran, since
  // a later statement may name a table an earlier one creates.
  struct Entry {
    QByteArray sql;
    Statement statement;
  };
  using Lru = std::list<Entry>;
  struct Rows;
  struct BoundValue;
  using BoundValues = QVarLengthArray<BoundValue, 8>;
  static BoundValues boundValues(const QJsonArray& values);

  explicit Connection(sqlite3* db) : db_(db) {}
  Statement* cached(const QByteArray& sql);
  void cache(const QByteArray& sql, Statement statement);
  bool step(const Statement& st, const BoundValues& bound, Rows* rows, Outcome* result);

  sqlite3* db_ = nullptr;
  Lru lru_;  // most recently used first
  QHash<QByteArray, Lru::iterator> index_;
};

}  // namespace shell::sql
