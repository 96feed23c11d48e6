// Opening databases: where the file is, how it is created, which migrations
// an open takes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "shell/sql/bridge.h"
#include "test_db.h"

using shell::sql::Bridge;
using shell::sql::Migration;
using namespace shell::sql::testing;

namespace {

const QList<Migration> kCreateOnce = {
    // Without IF NOT EXISTS: running it a second time would fail the open.
    {1, "create_once", "CREATE TABLE once (x TEXT);"},
};

class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
  QString dir(const QString& name) {
    const QString d = tmp.filePath(name);
    EXPECT_TRUE(QDir().mkpath(d));
    return d;
  }
  bool hasTable(const QString& file, const char* table) {
    return RawDb(file).scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = '%1'").arg(table)).toInt() == 1;
  }

  QTemporaryDir tmp;
  Bridge bridge{tmp.filePath("config/a/b")};
};

TEST_F(OpenTest, NewFileIsCreatedInWalModeAndAnswersItsText) {
  const QString file = tmp.filePath("new.db");
  const QString conn = "sqlite:" + file;
  EXPECT_EQ(ok(bridge.open(conn)).toString(), conn);
  EXPECT_EQ(RawDb(file).scalar("PRAGMA journal_mode").toString(), "wal");
  EXPECT_TRUE(QFileInfo::exists(tmp.filePath("config/a/b")));  // made on every open
}

TEST_F(OpenTest, RelativePathIsBelowTheConfigFolder) {
  ASSERT_FALSE(QFileInfo::exists(tmp.filePath("config")));
  ASSERT_TRUE(bridge.open("sqlite:lib.db").ok);
  EXPECT_TRUE(QFileInfo::exists(tmp.filePath("config/a/b/lib.db")));
}

TEST_F(OpenTest, QuestionMarkInThePathIsRefusedAsAnOption) {
  const QString conn = "sqlite:" + dir("we?ird") + "/app.db";
  bridge.addPending(conn, kCreateOnce);
  const auto a = bridge.open(conn);
  EXPECT_EQ(a.error, "unknown query parameter `ird/app.db` while parsing connection URL");
  EXPECT_FALSE(QFileInfo::exists(tmp.filePath("we?ird/app.db")));
  EXPECT_FALSE(QFileInfo::exists(tmp.filePath("we")));
  EXPECT_TRUE(bridge.openConnections().isEmpty());
}

TEST_F(OpenTest, PercentEscapeOpensTheDecodedName) {
  dir("Ab");
  const QString conn = "sqlite:" + tmp.path() + "/%41b/app.db";
  ASSERT_TRUE(bridge.open(conn).ok);
  EXPECT_TRUE(QFileInfo::exists(tmp.filePath("Ab/app.db")));
  EXPECT_FALSE(QFileInfo::exists(tmp.filePath("%41b")));
  // Still known under the text it was opened with.
  EXPECT_TRUE(bridge.execute(conn, "CREATE TABLE t (x)", {}).ok);
  EXPECT_TRUE(hasTable(tmp.filePath("Ab/app.db"), "t"));
}

TEST_F(OpenTest, OtherSchemesAreRefused) {
  EXPECT_EQ(bridge.open("postgres://x/y").error, "invalid connection url: postgres://x/y");
  EXPECT_EQ(bridge.open("app.db").error, "invalid connection url: app.db");
}

TEST_F(OpenTest, FailedOpenRegistersNothing) {
  const QString file = tmp.filePath("later/app.db");
  const QString conn = "sqlite:" + file;
  bridge.addPending(conn, kCreateOnce);

  // The file cannot be opened: the migrations were never reached, so they
  // stay pending for the next attempt.
  EXPECT_EQ(bridge.open(conn).error, "error returned from database: (code: 14) unable to open database file");
  EXPECT_TRUE(bridge.openConnections().isEmpty());
  EXPECT_TRUE(bridge.hasPending(conn));
  dir("later");
  ASSERT_TRUE(bridge.open(conn).ok);
  EXPECT_TRUE(hasTable(file, "once"));

  // A failing migration has taken its list: the next open runs nothing.
  const QString other = "sqlite:" + tmp.filePath("other.db");
  bridge.addPending(other, {{1, "broken", "CREATE TABLE a (x); SELECT * FROM missing;"}, {2, "b", "CREATE TABLE b (x);"}});
  EXPECT_EQ(bridge.open(other).error,
            "while executing migrations: error returned from database: (code: 1) no such table: missing");
  EXPECT_EQ(bridge.openConnections(), QStringList{conn});
  EXPECT_FALSE(bridge.hasPending(other));
  ASSERT_TRUE(bridge.open(other).ok);
  EXPECT_FALSE(hasTable(tmp.filePath("other.db"), "a"));
  EXPECT_FALSE(hasTable(tmp.filePath("other.db"), "b"));
}

TEST_F(OpenTest, MigrationsRunOnlyForTheExactTextAndOnlyOnce) {
  const QString file = tmp.filePath("app.db");
  const QString conn = "sqlite:" + file;
  const QString sameFileOtherText = "sqlite:" + tmp.path() + "//app.db";
  bridge.addPending(conn, kCreateOnce);

  ASSERT_TRUE(bridge.open(sameFileOtherText).ok);
  EXPECT_FALSE(hasTable(file, "once"));
  EXPECT_TRUE(bridge.hasPending(conn));

  EXPECT_TRUE(ok(bridge.open(conn)).isString());
  EXPECT_TRUE(hasTable(file, "once"));
  // A second window opening the same text: nothing left to run, and both
  // texts keep working on the newer connection.
  const auto again = bridge.open(conn);
  EXPECT_TRUE(again.ok) << again.error.toStdString();
  EXPECT_EQ(RawDb(file).scalar("SELECT COUNT(*) FROM _migrations").toInt(), 1);
  ASSERT_TRUE(bridge.execute(conn, "INSERT INTO once VALUES ('a')", {}).ok);
  EXPECT_EQ(ok(bridge.select(sameFileOtherText, "SELECT COUNT(*) AS n FROM once", {})).toArray()[0].toObject().value("n").toInt(), 1);
}

TEST_F(OpenTest, ConnectionSettings) {
  const QString conn = "sqlite:" + tmp.filePath("settings.db");
  ASSERT_TRUE(bridge.open(conn).ok);
  // Read back rather than provoked: a busy wait would make the test slow.
  EXPECT_EQ(ok(bridge.select(conn, "PRAGMA busy_timeout", {})).toArray()[0].toObject().value("timeout").toInt(), 5000);
  EXPECT_EQ(ok(bridge.select(conn, "PRAGMA foreign_keys", {})).toArray()[0].toObject().value("foreign_keys").toInt(), 1);
}

}  // namespace
