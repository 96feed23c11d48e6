// Statements through the bridge on real database files: binding, value
// mapping, answers and error texts.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "shell/sql/bridge.h"
#include "test_db.h"

using shell::sql::Answer;
using shell::sql::Bridge;
using namespace shell::sql::testing;

namespace {

QJsonArray values(const char* json) { return QJsonDocument::fromJson(json).array(); }

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    path = tmp.filePath("test.db");
    conn = "sqlite:" + path;
    ASSERT_TRUE(bridge.open(conn).ok);
  }

  QByteArray selectText(const QString& query, const QJsonArray& v = {}) {
    const Answer a = bridge.select(conn, query, v);
    EXPECT_TRUE(a.ok) << a.error.toStdString();
    return a.json;
  }
  QJsonArray select(const QString& query, const QJsonArray& v = {}) { return ok(bridge.select(conn, query, v)).toArray(); }
  QJsonArray execute(const QString& query, const QJsonArray& v = {}) {
    return ok(bridge.execute(conn, query, v)).toArray();
  }

  QTemporaryDir tmp;
  Bridge bridge{tmp.filePath("config")};
  QString path;
  QString conn;
};

// Each value answers by its own storage class, whatever the column says.
TEST_F(BridgeTest, ValuesAnswerByStorageClass) {
  struct Case {
    const char* expr;
    const char* json;
  } cases[] = {
      {"42", "42"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"COUNT(*)", "1"},
      {"1 = 1", "1"},
      {"1.5", "1.5"},
      {"0.1", "0.1"},
      {"-2.5e-300", "-2.5e-300"},
      {"1e308 * 10", "null"},  // infinity has no JSON form
      {"'text'", "\"text\""},
      {"'12'", "\"12\""},
      {"'a\"b\\c' || char(10) || char(9) || char(1)", "\"a\\\"b\\\\c\\n\\t\\u0001\""},
      {"'żółw 🐢'", "\"żółw 🐢\""},
      {"CURRENT_DATE IS NOT NULL", "1"},
      {"x'00ff10'", "[0,255,16]"},
      {"x''", "[]"},
      {"NULL", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectText(QStringLiteral("SELECT %1 AS v").arg(c.expr)), QByteArray("[{\"v\":") + c.json + "}]")
        << c.expr;
  }
}

TEST_F(BridgeTest, DeclaredColumnTypeDoesNotDecideTheAnswer) {
  execute("CREATE TABLE t (i INTEGER, r REAL, x TEXT, b BLOB)");
  // A UUID in an INTEGER column stays text; 3 in a REAL column becomes 3.0.
  execute("INSERT INTO t VALUES ($1, $2, $3, $4)", values(R"j(["0b9c6ee2-1f4e-4b57-9b1e-3e0c1d8b5f00", 3, 7, "raw"])j"));
  EXPECT_EQ(selectText("SELECT i, typeof(r) AS rt, r, x, typeof(b) AS bt, b FROM t"),
            R"j([{"i":"0b9c6ee2-1f4e-4b57-9b1e-3e0c1d8b5f00","rt":"real","r":3,"x":"7","bt":"text","b":"raw"}])j");
}

TEST_F(BridgeTest, ParametersBindByNumberAsTextOrNull) {
  struct Case {
    const char* values;
    const char* query;
    const char* json;
  } cases[] = {
      {"[50]", "SELECT $1 AS v, typeof($1) AS t", R"j([{"v":"50","t":"text"}])j"},
      {"[1.25]", "SELECT $1 AS v", R"j([{"v":"1.25"}])j"},
      {"[true]", "SELECT $1 AS v", R"j([{"v":"true"}])j"},
      {R"j([[1,"a"]])j", "SELECT $1 AS v", R"j([{"v":"[1,\"a\"]"}])j"},
      {R"j([{"k":null}])j", "SELECT $1 AS v", R"j([{"v":"{\"k\":null}"}])j"},
      {"[null]", "SELECT $1 AS v, typeof($1) AS t", R"j([{"v":null,"t":"null"}])j"},
      {R"j(["x'y"])j", "SELECT $1 AS v", R"j([{"v":"x'y"}])j"},
      // By number, not by order of appearance.
      {R"j(["a","b"])j", "SELECT $2 || $1 AS v", R"j([{"v":"ba"}])j"},
      {R"j(["a","b"])j", "SELECT ?2 || ?1 AS v", R"j([{"v":"ba"}])j"},
      {R"j(["a"])j", "SELECT $1 || $1 AS v", R"j([{"v":"aa"}])j"},
      // Fewer values than parameters: the rest read as NULL.
      {"[]", "SELECT $1 IS NULL AS v", R"j([{"v":1}])j"},
      // Text converts where SQLite wants a number.
      {"[20, 22]", "SELECT $1 + $2 AS v", R"j([{"v":42}])j"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selectText(c.query, values(c.values)), QByteArray(c.json)) << c.query << " with " << c.values;
}

TEST_F(BridgeTest, NumbersWorkForLimitAndNumericColumns) {
  execute("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER)");
  execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 25) "
          "INSERT INTO t (n) SELECT x FROM c");
  EXPECT_EQ(select("SELECT id FROM t ORDER BY id LIMIT $1", values("[10]")).size(), 10);
  EXPECT_EQ(select("SELECT id FROM t ORDER BY id LIMIT $1 OFFSET $2", values("[10, 20]")).size(), 5);
  // The text '50' meets an INTEGER column and is compared as a number.
  EXPECT_EQ(select("SELECT n FROM t WHERE n = $1", values("[7]")), QJsonArray({QJsonObject{{"n", 7}}}));
}

TEST_F(BridgeTest, NamedParametersAreRefused) {
  const Answer a = bridge.select(conn, "SELECT :name AS v", values(R"j(["x"])j"));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.error.contains(":name")) << a.error.toStdString();
}

TEST_F(BridgeTest, ExecuteAnswersRowsAffectedAndLastInsertId) {
  execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  execute("CREATE TABLE log (v TEXT)");
  execute("CREATE TRIGGER t_log AFTER UPDATE ON t BEGIN INSERT INTO log VALUES (NEW.v); END");

  EXPECT_EQ(execute("INSERT INTO t (v) VALUES ('a'), ('b'), ('c')"), values("[3, 3]"));
  // Rows changed by triggers are not the statement's own.
  EXPECT_EQ(execute("UPDATE t SET v = 'z' WHERE id >= $1", values("[2]")), values("[2, 3]"));
  // A statement that changes nothing must not repeat the previous count.
  EXPECT_EQ(execute("SELECT * FROM t"), values("[0, 3]"));
  EXPECT_EQ(execute("UPDATE t SET v = 'q' WHERE id = 99"), values("[0, 3]"));
  EXPECT_EQ(execute("CREATE INDEX t_v ON t(v)"), values("[0, 3]"));
  EXPECT_EQ(execute("DELETE FROM t"), values("[3, 3]"));
}

TEST_F(BridgeTest, RowsKeepOrderAliasesAndOneValuePerName) {
  execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  execute("INSERT INTO t (v) VALUES ('a'), ('b'), ('c')");
  EXPECT_EQ(selectText("SELECT id AS n, v FROM t ORDER BY id DESC"),
            R"j([{"n":3,"v":"c"},{"n":2,"v":"b"},{"n":1,"v":"a"}])j");
  EXPECT_EQ(selectText("SELECT * FROM t WHERE 0"), "[]");

  const QJsonArray dup = select("SELECT 1 AS a, 2 AS a, 3 AS b");
  ASSERT_EQ(dup.size(), 1);
  EXPECT_EQ(dup[0].toObject().keys(), QStringList({"a", "b"}));
}

TEST_F(BridgeTest, SqliteErrorsAnswerCodeAndMessage) {
  execute("CREATE TABLE p (id TEXT PRIMARY KEY)");
  execute("CREATE TABLE c (p TEXT NOT NULL, FOREIGN KEY (p) REFERENCES p(id))");
  execute("INSERT INTO p VALUES ('x')");
  struct Case {
    const char* query;
    const char* error;
  } cases[] = {
      {"SELEC 1", R"j(error returned from database: (code: 1) near "SELEC": syntax error)j"},
      {"SELECT * FROM nope", "error returned from database: (code: 1) no such table: nope"},
      {"INSERT INTO p VALUES ('x')", "error returned from database: (code: 1555) UNIQUE constraint failed: p.id"},
      // Foreign keys are enforced on every connection.
      {"INSERT INTO c VALUES ('y')", "error returned from database: (code: 787) FOREIGN KEY constraint failed"},
      {"INSERT INTO c VALUES (NULL)", "error returned from database: (code: 1299) NOT NULL constraint failed: c.p"},
  };
  for (const auto& c : cases) {
    for (const bool rows : {false, true}) {
      const Answer a = rows ? bridge.select(conn, c.query, {}) : bridge.execute(conn, c.query, {});
      EXPECT_FALSE(a.ok) << c.query;
      EXPECT_EQ(a.error.toStdString(), c.error);
    }
  }
}

TEST_F(BridgeTest, FailedStatementLeavesDatabaseUnchangedAndUsable) {
  execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  execute("INSERT INTO t VALUES (2)");
  // The second row collides: the first one must not stay behind.
  EXPECT_FALSE(bridge.execute(conn, "INSERT INTO t VALUES (1), (2)", {}).ok);
  EXPECT_EQ(RawDb(path).scalar("SELECT group_concat(id) FROM t").toString(), "2");
  // The same cached statement runs again with other values.
  EXPECT_EQ(execute("INSERT INTO t VALUES ($1)", values("[3]")), values("[1, 3]"));
  EXPECT_FALSE(bridge.execute(conn, "INSERT INTO t VALUES ($1)", values("[3]")).ok);
  EXPECT_EQ(execute("INSERT INTO t VALUES ($1)", values("[4]")), values("[1, 4]"));
}

// A text that begins a transaction and fails halfway takes back what it did,
// and the next request does not run inside its transaction.
TEST_F(BridgeTest, ATransactionThatFailsInsideOneRequestIsRolledBack) {
  execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  execute("INSERT INTO t VALUES (2)");
  EXPECT_FALSE(bridge.execute(conn, "BEGIN; INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); COMMIT;", {}).ok);
  EXPECT_EQ(RawDb(path).scalar("SELECT group_concat(id) FROM t").toString(), "2");
  execute("INSERT INTO t VALUES (3)");
  EXPECT_EQ(RawDb(path).scalar("SELECT group_concat(id) FROM t").toString(), "2,3");
  execute("BEGIN; INSERT INTO t VALUES (4); INSERT INTO t VALUES (5); COMMIT;");
  EXPECT_EQ(RawDb(path).scalar("SELECT group_concat(id) FROM t").toString(), "2,3,4,5");
}

TEST_F(BridgeTest, CachedStatementsFollowSchemaChanges) {
  execute("CREATE TABLE t (a INTEGER)");
  execute("INSERT INTO t VALUES (1)");
  EXPECT_EQ(selectText("SELECT * FROM t"), R"j([{"a":1}])j");
  execute("ALTER TABLE t ADD COLUMN b TEXT DEFAULT ''");
  EXPECT_EQ(selectText("SELECT * FROM t"), R"j([{"a":1,"b":""}])j");
  // Far more distinct statements than the cache holds; evicted ones come back.
  for (int i = 0; i < 250; ++i)
    ASSERT_EQ(selectText(QStringLiteral("SELECT %1 AS v FROM t").arg(i % 130)), QStringLiteral(R"j([{"v":%1}])j").arg(i % 130).toUtf8());
}

TEST_F(BridgeTest, EveryStatementOfATextRuns) {
  EXPECT_EQ(execute("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ($1); INSERT INTO t VALUES ($2);",
                    values(R"j(["a", "b"])j")),
            values("[2, 2]"));
  EXPECT_EQ(selectText("SELECT v FROM t ORDER BY v; SELECT 'end' AS v"), R"j([{"v":"a"},{"v":"b"},{"v":"end"}])j");
  EXPECT_EQ(execute("  -- nothing to do\n"), values("[0, 2]"));
}

// A text that begins a transaction and fails before its end is rolled back
// by the request itself: nothing of it stays, and the next request runs on
// its own. A transaction begun by an earlier request is the caller's.
TEST_F(BridgeTest, AFailedTextUndoesTheTransactionItBegan) {
  execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  EXPECT_FALSE(bridge.execute(conn, "BEGIN IMMEDIATE; INSERT INTO t VALUES (1); INSERT INTO t VALUES (1); COMMIT;", {}).ok);
  EXPECT_EQ(execute("INSERT INTO t VALUES (2)"), values("[1, 2]"));
  EXPECT_EQ(RawDb(path).scalar("SELECT group_concat(id) FROM t").toString(), "2");
  execute("BEGIN IMMEDIATE; INSERT INTO t VALUES (3); INSERT INTO t VALUES (4); COMMIT;");
  EXPECT_EQ(RawDb(path).scalar("SELECT group_concat(id) FROM t").toString(), "2,3,4");
  execute("BEGIN");
  execute("INSERT INTO t VALUES (5)");
  EXPECT_FALSE(bridge.execute(conn, "INSERT INTO t VALUES (5)", {}).ok);
  execute("COMMIT");
  EXPECT_EQ(RawDb(path).scalar("SELECT group_concat(id) FROM t").toString(), "2,3,4,5");
}

// Connections have no mutex of their own: the bridge's lock must be all it
// takes for requests from many threads, opens and closes included.
TEST_F(BridgeTest, RequestsFromManyThreadsRunOneAtATime) {
  execute("CREATE TABLE t (thread INTEGER, n INTEGER)");
  const QString other = "sqlite:" + tmp.filePath("other.db");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 60; ++n) {
        const QJsonArray v{t, n};
        if (!bridge.execute(conn, "INSERT INTO t VALUES ($1, $2)", v).ok) ++failures;
        if (!bridge.select(conn, "SELECT COUNT(*) AS c FROM t WHERE thread = $1", {t}).ok) ++failures;
        if (t == 0 && n % 15 == 0) {
          if (!bridge.open(other).ok) ++failures;
          bridge.close(other);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(selectText("SELECT COUNT(*) AS c, COUNT(DISTINCT thread * 1000 + n) AS d FROM t"), R"j([{"c":240,"d":240}])j");
}

// A page's statement reaches only the database it was sent to: no other file
// is attached, written or loaded as code.
TEST_F(BridgeTest, StatementsCannotReachOtherFiles) {
  execute("CREATE TABLE t (x)");
  execute("INSERT INTO t VALUES (1)");
  const QString elsewhere = tmp.filePath("copy.db");
  const QString attach = "ATTACH is not allowed: a statement works only on the database it was sent to";
  struct Case {
    QString query;
    QString error;
  } cases[] = {
      {"ATTACH '" + elsewhere + "' AS other", attach},
      {"ATTACH '' AS other", attach},
      {"ATTACH ':memory:' AS other", attach},
      {"DETACH main", "DETACH is not allowed: a statement works only on the database it was sent to"},
      {"VACUUM INTO '" + elsewhere + "'",
       "VACUUM INTO is not allowed: it would write a copy of the database to another file"},
      {"VACUUM INTO '" + tmp.path() + "/' || 'copy.db'",
       "VACUUM INTO is not allowed: it would write a copy of the database to another file"},
      {"SELECT load_extension('" + tmp.filePath("x.so") + "')", "error returned from database: (code: 1) not authorized"},
  };
  for (const auto& c : cases) {
    for (const bool rows : {false, true}) {
      const Answer a = rows ? bridge.select(conn, c.query, {}) : bridge.execute(conn, c.query, {});
      EXPECT_FALSE(a.ok) << c.query.toStdString();
      EXPECT_EQ(a.error, c.error) << c.query.toStdString();
    }
  }
  EXPECT_FALSE(QFileInfo::exists(elsewhere));
  EXPECT_EQ(select("PRAGMA database_list").size(), 1);
  // Refusals are per statement: an allowed one after them still runs, and a
  // plain VACUUM (which copies through a temporary file of its own) works.
  EXPECT_TRUE(bridge.execute(conn, "VACUUM", {}).ok);
  EXPECT_EQ(select("SELECT x FROM t"), QJsonArray({QJsonObject{{"x", 1}}}));
}

TEST_F(BridgeTest, UnknownConnectionIsNotLoaded) {
  const QString other = conn + "x";
  EXPECT_EQ(bridge.execute(other, "SELECT 1", {}).error, "database " + other + " not loaded");
  EXPECT_EQ(bridge.select(other, "SELECT 1", {}).error, "database " + other + " not loaded");
  EXPECT_EQ(bridge.close(other).error, "database " + other + " not loaded");
}

TEST_F(BridgeTest, CloseForgetsOneOrAllDatabases) {
  const QString second = "sqlite:" + tmp.filePath("second.db");
  ASSERT_TRUE(bridge.open(second).ok);

  EXPECT_EQ(bridge.close(conn).json, "true");
  EXPECT_EQ(bridge.select(conn, "SELECT 1", {}).error, "database " + conn + " not loaded");
  EXPECT_TRUE(bridge.select(second, "SELECT 1", {}).ok);

  ASSERT_TRUE(bridge.open(conn).ok);
  EXPECT_EQ(bridge.close(std::nullopt).json, "true");
  EXPECT_TRUE(bridge.openConnections().isEmpty());
  EXPECT_FALSE(bridge.select(second, "SELECT 1", {}).ok);
}

}  // namespace
