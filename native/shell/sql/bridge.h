#pragma once
// Process-wide database bridge: the registry of pending migration lists and
// the registry of open databases, both keyed by connection text
// ("sqlite:" + path).
//
// Every request runs on the bridge's own database thread, one at a time and in
// the order the requests were made, from whatever thread. So statements of all
// windows never overlap, a window's requests take effect in the order it sent
// them, and a slow statement holds up only other statements, never the
// application's shared worker pool (imports, file reads).
//
// A read that may take long (a full-text search over long texts) can go to the
// background lane instead: a second, read-only connection to each open
// database, on a thread of its own, serving its requests in their order too.
// The database is in WAL mode, so such a reader and the main connection never
// wait for each other, and a slow read holds up only later background reads.
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

struct Limits {
  // A request still running after this long is interrupted with an error.
  std::chrono::milliseconds statement{30000};
  // How long closing waits for queued work before interrupting it.
  std::chrono::milliseconds closeGrace{5000};
  // A request whose statements took (and freed) at least this much memory is
  // followed by handing freed memory back to the system.
  qint64 releaseAfterBytes = 32 << 20;
};

class Bridge {
 public:
  // configDir: the per-user configuration folder; relative database paths are
  // taken below it.
  explicit Bridge(QString configDir, Limits limits = {});
  // Runs what is queued (see closeAll), closes every database and ends the
  // database thread.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The bridge of this process, or null before the first registration.
  static std::shared_ptr<Bridge> shared();
  // Every call makes `connection` loadable (see load). The first call in a
  // process creates the shared bridge with `migrations` pending under
  // `connection`. Later calls get that same bridge back and their list is
  // dropped: a window that registers again must not re-arm migrations that an
  // earlier open already took.
  // `schema` goes with the migrations (see setSchema), for the first call only
  // as well.
  static std::shared_ptr<Bridge> registerShared(const QString& configDir, const QString& connection,
                                                QList<Migration> migrations, QStringList schema = {});

  const QString& configDir() const { return configDir_; }
  const Limits& limits() const { return limits_; }

  // Puts a list in the pending registry (replacing one under the same text)
  // and makes the text loadable.
  void addPending(const QString& connection, QList<Migration> migrations);
  bool hasPending(const QString& connection) const;
  // Statements run after the migrations at every open of exactly this text,
  // all in one transaction (rolled back, failing the open, when one fails):
  // objects a database may lack or hold in an older form and that do not
  // belong in a migration, because an older program that knows only the
  // migrations must still open the file. They must be idempotent and cheap
  // when there is nothing to do. Unlike the migrations they are not taken by
  // an open.
  void setSchema(const QString& connection, QStringList statements);
  // Makes a connection text loadable without migrations.
  void allowLoad(const QString& connection);
  bool isLoadable(const QString& connection) const;

  using Done = std::function<void(Answer)>;

  // Where a select runs: on the main connection, in order with every other
  // request, or on the background lane (read-only statements only; ordered
  // among background reads alone, so it may not see a write sent before it
  // until that write has run).
  enum class Lane { Main, Background };

  // Asynchronous operations: queued for the database thread, which calls done
  // with the answer once the request ran.
  //
  // load: open, for a connection text made loadable by a registration only;
  // any other text is refused at once (done runs on the calling thread) and
  // nothing on disk is touched. open takes any text: it serves tests and tools
  // that choose their own files, never a page.
  void load(const QString& connection, Done done);
  void open(const QString& connection, Done done);
  void execute(const QString& connection, const QString& query, const QJsonArray& values, Done done);
  void select(const QString& connection, const QString& query, const QJsonArray& values, Done done,
              Lane lane = Lane::Main);
  void close(const std::optional<QString>& connection, Done done);

  // The same, waiting for the answer (for tests and tools; never from a done
  // callback, which runs on the database thread itself).
  //
  // Opens the database named by the connection text, creating the file in
  // WAL mode if needed, runs the migrations pending under exactly this text
  // (taking them, whatever the outcome) and registers the connection under the
  // text. Answers the text itself as a JSON string.
  Answer load(const QString& connection);
  Answer open(const QString& connection);
  // Answers [rowsAffected, lastInsertId].
  Answer execute(const QString& connection, const QString& query, const QJsonArray& values);
  // Answers an array with one object per row.
  Answer select(const QString& connection, const QString& query, const QJsonArray& values,
                Lane lane = Lane::Main);
  // Closes one database, or every one without a connection text, together
  // with its background connection (whose running read is interrupted).
  // Answers true.
  Answer close(const std::optional<QString>& connection);

  // Closes every database once the requests queued before have run. Work
  // still queued or running after the close grace is interrupted, so leaving
  // the application takes a bounded time even behind an endless statement.
  void closeAll();

  QStringList openConnections() const;

 private:
  // A thread that runs its tasks one at a time, in the order they came.
  class Worker {
   public:
    Worker();
    // Runs what is still queued, then ends the thread.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    void post(std::function<void()> task);
    std::thread::id id() const { return thread_.get_id(); }

   private:
    void loop();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
  };

  void post(std::function<void()> task) const;
  Answer wait(const std::function<void(Done)>& start) const;

  // Run on the database thread only.
  Answer doOpen(const QString& connection);
  // On the database thread: the open connection of that name, or not loaded.
  Answer doRun(const QString& connection, const QString& query, const QJsonArray& values, bool rows);
  Answer doRun(Connection& conn, const QString& query, const QJsonArray& values, bool rows);
  Answer doClose(const std::optional<QString>& connection);
  // Takes the background connections of the named databases (every one
  // without a name) out of service, interrupting a read still running on
  // them, and returns once the background thread no longer uses them.
  void closeBackground(const std::optional<QString>& connection);

  // Keeps SQLite's process-wide memory peak meaningful while both threads run
  // statements: it is reset only when no request is running.
  void beginMeasure();
  void endMeasure();

  const QString configDir_;
  const Limits limits_;

  mutable std::mutex pendingMutex_;
  QHash<QString, QList<Migration>> pending_;
  QHash<QString, QStringList> schema_;
  QSet<QString> loadable_;

  // Touched on the database thread only.
  QHash<QString, std::shared_ptr<Connection>> open_;
  // Set while closing interrupts what still runs.
  std::atomic<bool> cancel_{false};

  // The background connections, by connection text: put in and taken out on
  // the database thread, looked up by whoever sends a background read, used
  // on the background thread.
  std::mutex backgroundMutex_;
  QHash<QString, std::shared_ptr<Connection>> background_;

  std::mutex measureMutex_;
  int measuring_ = 0;

  // Last, in this order: the threads start once everything above exists, and
  // the database thread, which may hand work to the background thread and
  // wait for it, ends first.
  mutable Worker backgroundLane_;
  mutable Worker database_;
};

}  // namespace shell::sql
