#include "shell/sql/bridge.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <future>
#include <utility>

#include "connection.h"
#include "json_out.h"
#include "location.h"
#include "migrate.h"
#include "shell/json.h"
#include "shell/platform/platform.h"

namespace shell::sql {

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

// "30 s", or "250 ms" for a limit that is not whole seconds.
QString describeLimit(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? QStringLiteral("%1 s").arg(limit.count() / 1000)
                                   : QStringLiteral("%1 ms").arg(limit.count());
}

Answer notLoaded(const QString& connection) {
  return Answer::failure(QStringLiteral("database %1 not loaded").arg(connection));
}

// Answers a waiting caller exactly once, even when the request is dropped
// without an answer.
struct Waiter {
  std::promise<Answer> answer;
  bool answered = false;
  ~Waiter() {
    if (!answered) answer.set_value(Answer::failure(QStringLiteral("the request ended without an answer")));
  }
};
}  // namespace

Bridge::Worker::Worker() : thread_([this] { loop(); }) {}

Bridge::Worker::~Worker() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  ready_.notify_one();
  thread_.join();
}

void Bridge::Worker::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void Bridge::Worker::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> l(mutex_);
      ready_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task that throws drops its answer route, which then answers for itself.
    try {
      task();
    } catch (...) {
    }
  }
}

Bridge::Bridge(QString configDir, Limits limits) : configDir_(std::move(configDir)), limits_(limits) {}

// The workers end after this body, the database thread first (see the
// members' order).
Bridge::~Bridge() { closeAll(); }

void Bridge::post(std::function<void()> task) const { database_.post(std::move(task)); }

Answer Bridge::wait(const std::function<void(Done)>& start) const {
  // From either thread itself this could wait for its own queue.
  Q_ASSERT(std::this_thread::get_id() != database_.id());
  Q_ASSERT(std::this_thread::get_id() != backgroundLane_.id());
  auto waiter = std::make_shared<Waiter>();
  std::future<Answer> f = waiter->answer.get_future();
  start([waiter](Answer a) {
    waiter->answered = true;
    waiter->answer.set_value(std::move(a));
  });
  return f.get();
}

std::shared_ptr<Bridge> Bridge::shared() {
  std::lock_guard<std::mutex> g(sharedMutex);
  return sharedBridge;
}

std::shared_ptr<Bridge> Bridge::registerShared(const QString& configDir, const QString& connection,
                                               QList<Migration> migrations, QStringList schema) {
  std::lock_guard<std::mutex> g(sharedMutex);
  if (!sharedBridge) {
    sharedBridge = std::make_shared<Bridge>(configDir);
    sharedBridge->addPending(connection, std::move(migrations));
    if (!schema.isEmpty()) sharedBridge->setSchema(connection, std::move(schema));
  } else {
    sharedBridge->allowLoad(connection);
  }
  return sharedBridge;
}

void Bridge::addPending(const QString& connection, QList<Migration> migrations) {
  std::lock_guard<std::mutex> g(pendingMutex_);
  pending_.insert(connection, std::move(migrations));
  loadable_.insert(connection);
}

void Bridge::setSchema(const QString& connection, QStringList statements) {
  std::lock_guard<std::mutex> g(pendingMutex_);
  schema_.insert(connection, std::move(statements));
}

bool Bridge::hasPending(const QString& connection) const {
  std::lock_guard<std::mutex> g(pendingMutex_);
  return pending_.contains(connection);
}

void Bridge::allowLoad(const QString& connection) {
  std::lock_guard<std::mutex> g(pendingMutex_);
  loadable_.insert(connection);
}

bool Bridge::isLoadable(const QString& connection) const {
  std::lock_guard<std::mutex> g(pendingMutex_);
  return loadable_.contains(connection);
}

void Bridge::load(const QString& connection, Done done) {
  // Compared as the exact text: whatever a page sends (another folder, "../",
  // "%2e%2e", a name cut by a NUL) is not a text the application registered.
  if (!isLoadable(connection)) {
    done(Answer::failure(
        QStringLiteral("database %1 cannot be loaded: the application did not register it").arg(connection)));
    return;
  }
  open(connection, std::move(done));
}

void Bridge::open(const QString& connection, Done done) {
  post([this, connection, done = std::move(done)] { done(doOpen(connection)); });
}

void Bridge::execute(const QString& connection, const QString& query, const QJsonArray& values, Done done) {
  post([this, connection, query, values, done = std::move(done)] { done(doRun(connection, query, values, false)); });
}

void Bridge::select(const QString& connection, const QString& query, const QJsonArray& values, Done done,
                    Lane lane) {
  if (lane == Lane::Background) {
    // Looked up now, not when it runs: a read sent before a close is
    // answered as interrupted by the close, one sent after it as not loaded.
    // Posted under the lock too, so a close's marker (posted under it as
    // well) runs after every read that holds the reader it takes.
    std::lock_guard<std::mutex> g(backgroundMutex_);
    std::shared_ptr<Connection> reader = background_.value(connection);
    backgroundLane_.post([this, reader = std::move(reader), connection, query, values, done = std::move(done)] {
      done(reader ? doRun(*reader, query, values, true) : notLoaded(connection));
    });
    return;
  }
  post([this, connection, query, values, done = std::move(done)] { done(doRun(connection, query, values, true)); });
}

void Bridge::close(const std::optional<QString>& connection, Done done) {
  post([this, connection, done = std::move(done)] { done(doClose(connection)); });
}

Answer Bridge::load(const QString& connection) {
  return wait([&](Done done) { load(connection, std::move(done)); });
}

Answer Bridge::open(const QString& connection) {
  return wait([&](Done done) { open(connection, std::move(done)); });
}

Answer Bridge::execute(const QString& connection, const QString& query, const QJsonArray& values) {
  return wait([&](Done done) { execute(connection, query, values, std::move(done)); });
}

Answer Bridge::select(const QString& connection, const QString& query, const QJsonArray& values, Lane lane) {
  return wait([&](Done done) { select(connection, query, values, std::move(done), lane); });
}

Answer Bridge::close(const std::optional<QString>& connection) {
  return wait([&](Done done) { close(connection, std::move(done)); });
}

void Bridge::closeAll() {
  std::promise<void> closed;
  std::future<void> f = closed.get_future();
  post([this, &closed] {
    closeBackground(std::nullopt);
    open_.clear();
    closed.set_value();
  });
  if (f.wait_for(limits_.closeGrace) == std::future_status::timeout) {
    cancel_ = true;
    f.wait();
  }
  cancel_ = false;
}

QStringList Bridge::openConnections() const {
  std::promise<QStringList> keys;
  std::future<QStringList> f = keys.get_future();
  post([this, &keys] { keys.set_value(open_.keys()); });
  return f.get();
}

Answer Bridge::doOpen(const QString& connection) {
  if (!QDir().mkpath(configDir_))
    return Answer::failure(QStringLiteral("could not create the configuration folder %1").arg(configDir_));

  const Location loc = resolveLocation(connection, configDir_);
  if (!loc.ok) return Answer::failure(loc.error);

  if (!QFileInfo::exists(QString::fromUtf8(loc.path))) {
    if (QString error = createDatabase(loc.path); !error.isEmpty()) return Answer::failure(error);
  }

  QString error;
  std::shared_ptr<Connection> conn = Connection::open(loc.path, &cancel_, &error);
  if (!conn) return Answer::failure(error);

  // The list is taken whatever happens next: a failed open must not run the
  // same migrations again on the next attempt.
  std::optional<QList<Migration>> migrations;
  QStringList schema;
  {
    std::lock_guard<std::mutex> g(pendingMutex_);
    if (auto it = pending_.find(connection); it != pending_.end()) {
      migrations = std::move(*it);
      pending_.erase(it);
    }
    schema = schema_.value(connection);
  }
  if (migrations) {
    if (error = runMigrations(conn->handle(), *migrations); !error.isEmpty()) return Answer::failure(error);
  }
  if (!schema.isEmpty()) {
    if (error = applySchema(conn->handle(), schema); !error.isEmpty()) return Answer::failure(error);
  }

  // Opened after the migrations, so it reads the schema they made. A second
  // load of the same text replaces both connections.
  std::shared_ptr<Connection> reader = Connection::open(loc.path, &cancel_, &error, Connection::Access::ReadOnly);
  if (!reader) return Answer::failure(error);
  closeBackground(connection);
  {
    std::lock_guard<std::mutex> g(backgroundMutex_);
    background_[connection] = std::move(reader);
  }
  open_[connection] = std::move(conn);
  return Answer::value(shell::json::quote(connection));
}

void Bridge::beginMeasure() {
  std::lock_guard<std::mutex> g(measureMutex_);
  sqlite3_int64 now = 0, peak = 0;
  // SQLite's own count of the memory it holds, process-wide; the peak is
  // started afresh only when no other request runs, so that one thread does
  // not wipe the peak of the other's request.
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &peak, measuring_ == 0);
  ++measuring_;
}

void Bridge::endMeasure() {
  sqlite3_int64 after = 0, peak = 0;
  {
    std::lock_guard<std::mutex> g(measureMutex_);
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &after, &peak, 0);
    --measuring_;
  }
  // A statement that needed a lot for a while (a full-text search over a long
  // text holds every position list it reads) leaves that much freed but still
  // mapped; an idle application should not keep the peak of its largest
  // query. Ordinary statements stay far below the mark and cost nothing here.
  if (peak - after >= limits_.releaseAfterBytes) shell::platform::releaseFreeMemory();
}

Answer Bridge::doRun(const QString& connection, const QString& query, const QJsonArray& values, bool rows) {
  const auto it = open_.constFind(connection);
  return it == open_.constEnd() ? notLoaded(connection) : doRun(**it, query, values, rows);
}

Answer Bridge::doRun(Connection& conn, const QString& query, const QJsonArray& values, bool rows) {
  QByteArray out;
  beginMeasure();
  const Connection::Outcome r =
      conn.run(query.toUtf8(), values, rows ? &out : nullptr, Connection::Clock::now() + limits_.statement);
  endMeasure();
  if (!r.ok) {
    switch (r.stopped) {
      case Connection::Stop::Deadline:
        return Answer::failure(QStringLiteral("the statement ran longer than %1 and was interrupted")
                                   .arg(describeLimit(limits_.statement)));
      case Connection::Stop::Cancel:
        return Answer::failure(QStringLiteral("the statement was interrupted: the database is closing"));
      case Connection::Stop::None:
        break;
    }
    return Answer::failure(r.error);
  }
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

Answer Bridge::doClose(const std::optional<QString>& connection) {
  if (connection && !open_.contains(*connection)) return notLoaded(*connection);
  // The reader goes first: the main connection, closing last, folds the
  // write-ahead log back into the file as it did before there was a reader.
  closeBackground(connection);
  if (connection)
    open_.remove(*connection);
  else
    open_.clear();
  return Answer::value("true");
}

void Bridge::closeBackground(const std::optional<QString>& connection) {
  QList<std::shared_ptr<Connection>> taken;
  std::promise<void> passed;
  {
    std::lock_guard<std::mutex> g(backgroundMutex_);
    if (connection) {
      if (auto c = background_.take(*connection)) taken.append(std::move(c));
    } else {
      taken = background_.values();
      background_.clear();
    }
    if (taken.isEmpty()) return;
    for (const auto& c : taken) c->stop();
    // Once this marker has run, the background thread has finished every
    // read that could have held one of them; the last references go here.
    backgroundLane_.post([&passed] { passed.set_value(); });
  }
  passed.get_future().wait();
}

}  // namespace shell::sql
