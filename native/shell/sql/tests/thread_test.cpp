// The database thread: requests run one at a time in the order they were
// made, a statement past its time limit is interrupted, and closing is
// bounded even behind an endless statement.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "shell/sql/bridge.h"
#include "test_db.h"

using shell::sql::Answer;
using shell::sql::Bridge;
using shell::sql::Limits;
using namespace shell::sql::testing;
using namespace std::chrono_literals;

namespace {

// Never ends on its own: a real statement, not a stand-in.
constexpr char kEndless[] = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) AS m FROM c";

// Answers in the order they arrive, for requests made without waiting.
class Answers {
 public:
  Bridge::Done next(int id) {
    return [this, id](Answer a) {
      std::lock_guard<std::mutex> g(m_);
      log_.push_back({id, std::move(a)});
      if (int(log_.size()) == expected_) all_.set_value();
    };
  }
  std::vector<std::pair<int, Answer>> wait(int count) {
    std::future<void> f;
    {
      std::lock_guard<std::mutex> g(m_);
      expected_ = count;
      if (int(log_.size()) >= count) return log_;
      f = all_.get_future();
    }
    f.wait();
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<int, Answer>> log_;
  int expected_ = -1;
  std::promise<void> all_;
};

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
  std::unique_ptr<Bridge> make(Limits limits) {
    auto b = std::make_unique<Bridge>(tmp.filePath("config"), limits);
    EXPECT_TRUE(b->open(conn).ok);
    EXPECT_TRUE(b->execute(conn, "CREATE TABLE t (n INTEGER)", {}).ok);
    return b;
  }

  QTemporaryDir tmp;
  QString path = tmp.filePath("test.db");
  QString conn = "sqlite:" + path;
};

// What the UI's repository relies on: a write sent before a read is seen by
// it, without waiting for the write's answer.
TEST_F(ThreadTest, RequestsRunInTheOrderTheyWereMade) {
  auto bridge = make({});
  Answers answers;
  int id = 0;
  for (int n = 0; n < 100; ++n) {
    bridge->execute(conn, "INSERT INTO t VALUES ($1)", QJsonArray{n}, answers.next(id++));
    bridge->select(conn, "SELECT COUNT(*) AS c FROM t", {}, answers.next(id++));
  }
  const auto log = answers.wait(id);
  ASSERT_EQ(int(log.size()), id);
  for (int i = 0; i < id; ++i) {
    EXPECT_EQ(log[i].first, i);
    ASSERT_TRUE(log[i].second.ok) << log[i].second.error.toStdString();
    if (i % 2) {
      EXPECT_EQ(log[i].second.json, QStringLiteral(R"([{"c":%1}])").arg(i / 2 + 1).toUtf8());
    }
  }
  const auto rows = RawDb(path).rows("SELECT n FROM t ORDER BY rowid");
  ASSERT_EQ(rows.size(), 100);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(rows[n][0].toInt(), n);
}

TEST_F(ThreadTest, AStatementPastItsLimitIsInterruptedAndTheQueueGoesOn) {
  auto bridge = make({250ms, 5000ms});
  Answers answers;
  // A write interrupted half-way leaves nothing behind.
  bridge->execute(conn,
                  "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
                  {}, answers.next(0));
  bridge->select(conn, kEndless, {}, answers.next(1));
  bridge->select(conn, "SELECT COUNT(*) AS c FROM t", {}, answers.next(2));
  const auto log = answers.wait(3);
  for (int i : {0, 1}) {
    EXPECT_FALSE(log[i].second.ok);
    EXPECT_EQ(log[i].second.error, "the statement ran longer than 250 ms and was interrupted");
  }
  EXPECT_EQ(log[2].second.json, R"([{"c":0}])");
  // The limit is per request: the connection works on as before.
  EXPECT_TRUE(bridge->execute(conn, "INSERT INTO t VALUES (1)", {}).ok);
  EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM t").toInt(), 1);
}

// Full-text work happens inside the virtual table, between the statement's
// own steps; the limit must reach it there too. A trigram phrase that repeats
// one letter, over a long text of that letter, runs for many seconds (each of
// its trigrams walks every position of the text) unless it is stopped.
TEST_F(ThreadTest, TheLimitInterruptsALongFullTextSearch) {
  auto bridge = make({250ms, 5000ms});
  // Written beside the bridge: indexing a megabyte can itself outlast the
  // limit on a busy machine, and only the searches are under test.
  RawDb(path).exec(
      "CREATE VIRTUAL TABLE f USING fts5 (uuid, description, tags, tokenize=\"trigram\");"
      "INSERT INTO f VALUES ('u', replace(hex(zeroblob(1048576)), '00', 'b'), replace(hex(zeroblob(5000)), '00', 'b'));");
  const QString phrase(256, QLatin1Char('b'));
  for (const Bridge::Lane lane : {Bridge::Lane::Main, Bridge::Lane::Background}) {
    for (const char* query : {"SELECT uuid FROM f WHERE f MATCH $1",
                              "SELECT uuid, COUNT(*) OVER() AS total FROM f WHERE f MATCH $1 ORDER BY rank LIMIT 100"}) {
      const Answer a = bridge->select(conn, query, QJsonArray{phrase}, lane);
      EXPECT_FALSE(a.ok) << query;
      EXPECT_EQ(a.error.toStdString(), "the statement ran longer than 250 ms and was interrupted") << query;
    }
  }
  EXPECT_TRUE(bridge->select(conn, "SELECT 1", {}).ok);
}

// The background lane: a read that runs long there holds up nothing on the
// main connection, reads or writes, and closing ends it.
TEST_F(ThreadTest, ALongBackgroundReadHoldsUpNothingOnTheMainConnection) {
  // No limit that could end the read: only the close does.
  auto bridge = make({std::chrono::milliseconds(10min), 5000ms});
  Answers answers;
  bridge->select(conn, kEndless, {}, answers.next(0), Bridge::Lane::Background);
  bridge->select(conn, "SELECT 1 AS one", {}, answers.next(1));
  bridge->execute(conn, "INSERT INTO t VALUES (7)", {}, answers.next(2));
  auto log = answers.wait(2);
  ASSERT_EQ(log[0].first, 1);
  EXPECT_EQ(log[0].second.json, R"([{"one":1}])");
  ASSERT_EQ(log[1].first, 2);
  EXPECT_TRUE(log[1].second.ok) << log[1].second.error.toStdString();

  EXPECT_TRUE(bridge->close(conn).ok);
  log = answers.wait(3);
  ASSERT_EQ(log[2].first, 0);
  EXPECT_EQ(log[2].second.error, "the statement was interrupted: the database is closing");
  EXPECT_TRUE(bridge->openConnections().isEmpty());
  EXPECT_EQ(bridge->select(conn, "SELECT 1", {}, Bridge::Lane::Background).error, "database " + conn + " not loaded");
  EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM t").toInt(), 1);
}

// Leaving the application ends a background read at once as well; the
// bridge goes away without waiting for it.
TEST_F(ThreadTest, TheBridgeEndsWhileABackgroundReadRuns) {
  auto bridge = make({std::chrono::milliseconds(10min), 5000ms});
  Answers answers;
  bridge->select(conn, kEndless, {}, answers.next(0), Bridge::Lane::Background);
  bridge.reset();
  const auto log = answers.wait(1);
  EXPECT_EQ(log[0].second.error, "the statement was interrupted: the database is closing");
}

// The lane reads the database as the main connection left it (a table made
// after the open, rows written before), refuses every statement that would
// write, and a transaction begun there does not outlive its request.
TEST_F(ThreadTest, TheBackgroundLaneOnlyReads) {
  auto bridge = make({});
  ASSERT_TRUE(bridge->execute(conn, "INSERT INTO t VALUES (1)", {}).ok);
  constexpr auto kBg = Bridge::Lane::Background;
  EXPECT_EQ(ok(bridge->select(conn, "SELECT n FROM t", {}, kBg)), parse(R"([{"n":1}])"));
  for (const char* write : {"INSERT INTO t VALUES (2)", "DELETE FROM t", "UPDATE t SET n = 3",
                            "CREATE TABLE u (x)", "DROP TABLE t", "PRAGMA user_version = 9",
                            "PRAGMA journal_mode = DELETE", "SELECT 1; INSERT INTO t VALUES (2)",
                            "WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", "VACUUM"}) {
    const Answer a = bridge->select(conn, write, {}, kBg);
    EXPECT_FALSE(a.ok) << write;
    EXPECT_EQ(a.error, "the statement was refused: it would write, and this connection only reads") << write;
  }
  EXPECT_EQ(RawDb(path).rows("SELECT n FROM t"), (QList<QVariantList>{{qint64(1)}}));
  EXPECT_EQ(RawDb(path).scalar("PRAGMA user_version").toInt(), 0);
  EXPECT_EQ(RawDb(path).scalar("PRAGMA journal_mode").toString(), "wal");

  EXPECT_TRUE(bridge->select(conn, "BEGIN; SELECT n FROM t", {}, kBg).ok);
  ASSERT_TRUE(bridge->execute(conn, "INSERT INTO t VALUES (2)", {}).ok);
  EXPECT_EQ(ok(bridge->select(conn, "SELECT count(*) AS c FROM t", {}, kBg)), parse(R"([{"c":2}])"));
}

// What ships: a request gets 30 s, and the bridge the application shares is
// made with what ships.
TEST_F(ThreadTest, TheShippedLimitIsThirtySeconds) {
  EXPECT_EQ(Limits{}.statement, 30s);
  EXPECT_EQ(Bridge(tmp.filePath("config")).limits().statement, 30s);
  const auto shared = Bridge::registerShared(tmp.filePath("config"), conn, {});
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->limits().statement, 30s);
}

TEST_F(ThreadTest, ClosingInterruptsWhatStillRunsAfterTheGrace) {
  auto bridge = make({30000ms, 200ms});
  Answers answers;
  bridge->select(conn, kEndless, {}, answers.next(0));
  bridge->execute(conn, "INSERT INTO t VALUES (1)", {}, answers.next(1));
  bridge->closeAll();
  const auto log = answers.wait(2);
  EXPECT_EQ(log[0].second.error, "the statement was interrupted: the database is closing");
  // Queued before the close: it ran (too short to be caught), or was stopped
  // with the same error; either way it was answered.
  EXPECT_TRUE(log[1].second.ok || log[1].second.error == log[0].second.error);
  EXPECT_TRUE(bridge->openConnections().isEmpty());
  // The bridge serves again once closed.
  ASSERT_TRUE(bridge->open(conn).ok);
  EXPECT_TRUE(bridge->select(conn, "SELECT 1", {}).ok);
}

}  // namespace
