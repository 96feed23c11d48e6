#pragma once
// One SQLite connection with the bridge's settings and its own cache of
// prepared statements.
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QVarLengthArray>
#include <atomic>
#include <chrono>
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
  using Clock = std::chrono::steady_clock;

  // Opens an existing database file: foreign keys enforced, 5 s busy timeout,
  // extension loading off, and an authorizer that refuses ATTACH, DETACH and
  // VACUUM INTO (a statement works on this database and writes no other
  // file). While *cancel is true every statement is interrupted. Null with
  // *error set on failure.
  //
  // A read-only connection opens the file for reading only and refuses, before
  // running it, any statement that could write (sqlite3_stmt_readonly), with
  // a clear error; a read transaction a request leaves open is rolled back
  // after it, so the next request does not read an old snapshot.
  enum class Access { ReadWrite, ReadOnly };
  static std::unique_ptr<Connection> open(const QByteArray& path, const std::atomic<bool>* cancel, QString* error,
                                          Access access = Access::ReadWrite);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }

  // Why a statement was interrupted.
  enum class Stop { None, Deadline, Cancel };
  struct Outcome {
    bool ok = false;
    std::uint64_t rowsAffected = 0;
    std::int64_t lastInsertId = 0;
    QString error;
    Stop stopped = Stop::None;
  };
  // Runs every statement of sql, in order, with the values bound to $1..$n.
  // When rows is given it receives the JSON array of every result row. Work
  // still running at the deadline is interrupted (stopped says so).
  Outcome run(const QByteArray& sql, const QJsonArray& values, QByteArray* rows,
              Clock::time_point deadline = Clock::time_point::max());

  std::size_t cachedStatements() const { return lru_.size(); }

  // From any thread: interrupts what runs now and refuses every later request
  // (stopped says Cancel), for a connection about to be closed.
  void stop() { stopRequested_.store(true, std::memory_order_relaxed); }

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

  Connection(sqlite3* db, const std::atomic<bool>* cancel, Access access)
      : db_(db), cancel_(cancel), readOnly_(access == Access::ReadOnly) {}
  Statement* cached(const QByteArray& sql);
  void cache(const QByteArray& sql, Statement statement);
  bool step(const Statement& st, const BoundValues& bound, Rows* rows, Outcome* result);
  // The error of the statement that just failed: why it was refused or
  // stopped when this connection did it, else SQLite's own text.
  void fail(Outcome* result) const;
  static int onProgress(void* self);
  static int authorize(void* self, int action, const char* a, const char* b, const char* c, const char* d);

  sqlite3* db_ = nullptr;
  const std::atomic<bool>* cancel_ = nullptr;
  const bool readOnly_ = false;
  std::atomic<bool> stopRequested_{false};
  Clock::time_point deadline_ = Clock::time_point::max();
  Stop stopped_ = Stop::None;
  bool stepping_ = false;  // inside sqlite3_step, where VACUUM prepares its own ATTACH
  const char* refusal_ = nullptr;
  Lru lru_;  // most recently used first
  QHash<QByteArray, Lru::iterator> index_;
};

}  // namespace shell::sql
