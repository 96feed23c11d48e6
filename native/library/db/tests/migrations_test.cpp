// kivara's migrations: the texts are pinned, and they build the schema the
// library relies on when applied through the database bridge.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "library/db/migrations.h"
#include "shell/sql/bridge.h"

using shell::sql::Bridge;
using shell::sql::Migration;

namespace {

// The trigram tokenizer is a build option of SQLite; without it migration 1
// cannot work, and every test below would fail for that one reason.
class TrigramCheck : public ::testing::Environment {
 public:
  // Runs once before the first test. The query 'ncin' sits inside a word of 'Dancing Cat', so a
  // tokenizer that splits by words could not be taken for the trigram one. A fatal failure here
  // makes GoogleTest skip the tests themselves.
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db,
                                "CREATE VIRTUAL TABLE t USING fts5 (x, tokenize=\"trigram\");"
                                "INSERT INTO t VALUES ('Dancing Cat');"
                                "SELECT x FROM t WHERE t MATCH 'ncin'",
                                nullptr, nullptr, &err);
    // Copied before sqlite3_free releases the text; err stays null when the script succeeds.
    const std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    // Asserted last, because ASSERT_EQ returns from the function: placed earlier, it would leave
    // the message and the handle unreleased.
    ASSERT_EQ(rc, SQLITE_OK) << "this SQLite lacks FTS5 with the trigram tokenizer: " << message;
  }
};
::testing::Environment* const trigramCheck = ::testing::AddGlobalTestEnvironment(new TrigramCheck);

// Text that is not a JSON array gives an empty array, so a mistyped literal shows up as missing
// bind values and not as a parse error.
QJsonArray args(const char* json) { return QJsonDocument::fromJson(json).array(); }

// One temporary folder and database file per test. The bridge can be replaced while the file
// stays, so several opens in one test act like successive runs of the application on the same
// library. The bridge is declared after tmp and is therefore destroyed first, before the folder is
// removed.
class KivaraDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    file = tmp.filePath("kivara.db");
    conn = "sqlite:" + file;
  }
  // A fresh bridge with this list pending: what a new process does.
  shell::sql::Answer open(const QList<Migration>& list) {
    // The new bridge is built before the assignment destroys the previous one; by the time open
    // runs below, the old one is gone.
    bridge = std::make_unique<Bridge>(tmp.filePath("config"));
    bridge->addPending(conn, list);
    return bridge->open(conn);
  }
  // Opens without a pending list, so there is nothing to hold the recorded migrations against.
  // This lets a test edit the bookkeeping of a database that open() has just refused.
  shell::sql::Answer openUnchecked() {
    bridge = std::make_unique<Bridge>(tmp.filePath("config"));
    return bridge->open(conn);
  }
  // Returns parsed rows, for tests that look at single values. A failed query is recorded without
  // ending the test.
  QJsonArray select(const char* query, const char* values = "[]") {
    const auto a = bridge->select(conn, query, args(values));
    EXPECT_TRUE(a.ok) << a.error.toStdString() << " in: " << query;
    return QJsonDocument::fromJson(a.json).array();
  }
  // Returns the answer's text unparsed: column order then counts in a comparison, which a
  // QJsonObject, sorting its keys, would lose.
  QString selectJson(const char* query, const char* values = "[]") {
    const auto a = bridge->select(conn, query, args(values));
    EXPECT_TRUE(a.ok) << a.error.toStdString() << " in: " << query;
    return QString::fromUtf8(a.json);
  }
  // For statements that must fail: success is what gets recorded as a failure, and the error text
  // goes back for an exact comparison.
  QString executeError(const char* query, const char* values = "[]") {
    const auto a = bridge->execute(conn, query, args(values));
    EXPECT_FALSE(a.ok) << query;
    return a.error;
  }
  void execute(const char* query, const char* values = "[]") {
    const auto a = bridge->execute(conn, query, args(values));
    EXPECT_TRUE(a.ok) << a.error.toStdString() << " in: " << query;
  }

  QTemporaryDir tmp;
  QString file;
  QString conn;
  std::unique_ptr<Bridge> bridge;
};

// The checksum of a migration's text is stored in the databases it was applied to, and a differing
// one makes open() refuse. Changing one byte of either text, even white space, would thus lock out
// existing libraries; a schema change needs a new migration.
TEST(KivaraMigrations, TextsArePinned) {
  struct Expected {
    qint64 version;
    const char* description;
    qsizetype bytes;
    const char* sha384;
  } expected[] = {
      {1, "initial_tables", 1932,
       "275de821cc5a033168037febf61ecc720b390e1f5828ef2129b6750930cb81ade6e4ad96e967f3914e7fa7be7072bacc"},
      {2, "add_extension_provenance", 152,
       "011567b30b58f75c2b968173e645a1d96d7a89b100af5c765ddb14b1d8cffb394336903d409942db11536ec5021ade03"},
  };
  const auto list = kivara::library::migrations();
  // Fatal, since the loop below indexes the list up to this count.
  ASSERT_EQ(list.size(), 2);
  for (int i = 0; i < 2; ++i) {
    // Size and hash are taken over the UTF-8 bytes, not over QString's UTF-16 units.
    const QByteArray text = list[i].sql.toUtf8();
    EXPECT_EQ(list[i].version, expected[i].version);
    EXPECT_EQ(list[i].description, expected[i].description);
    EXPECT_EQ(text.size(), expected[i].bytes) << list[i].description.toStdString();
    EXPECT_EQ(QCryptographicHash::hash(text, QCryptographicHash::Sha384).toHex(), expected[i].sha384)
        << list[i].description.toStdString();
  }
}

TEST_F(KivaraDb, FreshDatabaseHasTheWholeSchema) {
  ASSERT_TRUE(open(kivara::library::migrations()).ok);
  const auto list = kivara::library::migrations();

  // The checksum column holds raw bytes, so hex() makes it text. SQLite writes upper-case digits
  // and Qt lower-case ones, hence the toLower() below.
  const QJsonArray rows = select(
      "SELECT version, description, success, hex(checksum) AS checksum, execution_time FROM _migrations ORDER BY version");
  ASSERT_EQ(rows.size(), 2);
  for (int i = 0; i < 2; ++i) {
    const QJsonObject r = rows[i].toObject();
    EXPECT_EQ(r["version"].toInteger(), list[i].version);
    EXPECT_EQ(r["description"].toString(), list[i].description);
    EXPECT_EQ(r["success"].toInteger(), 1);
    EXPECT_EQ(r["checksum"].toString().toLower().toLatin1(),
              QCryptographicHash::hash(list[i].sql.toUtf8(), QCryptographicHash::Sha384).toHex());
    EXPECT_GE(r["execution_time"].toInteger(), 0);
  }
  EXPECT_EQ(selectJson("PRAGMA journal_mode"), R"([{"journal_mode":"wal"}])");

  // The filter drops SQLite's own objects and the tables FTS5 keeps behind library_fts. In LIKE
  // the underscore stands for one character that must be there, so library_fts itself, with
  // nothing after its last letter, stays in the list.
  EXPECT_EQ(selectJson("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                       "AND name NOT LIKE 'library_fts_%' AND name != '_migrations' ORDER BY type, name"),
            R"([{"type":"index","name":"library_tags_tag"},{"type":"index","name":"library_tags_uuid"},)"
            R"({"type":"table","name":"library"},{"type":"table","name":"library_fts"},)"
            R"({"type":"table","name":"library_tags"},{"type":"table","name":"tags"},)"
            R"({"type":"trigger","name":"delete_library_fts"},{"type":"trigger","name":"insert_library_fts"},)"
            R"({"type":"trigger","name":"update_library_fts"},{"type":"trigger","name":"update_library_updated"}])");
  // Defaults come back as SQL source text, which is why an empty string appears as two quote
  // marks.
  EXPECT_EQ(selectJson("SELECT name, type, dflt_value AS dflt, \"notnull\" AS nn, pk FROM pragma_table_info('library')"),
            R"([{"name":"uuid","type":"TEXT","dflt":null,"nn":0,"pk":1},)"
            R"({"name":"description","type":"TEXT","dflt":"''","nn":1,"pk":0},)"
            R"({"name":"tags","type":"TEXT","dflt":"''","nn":1,"pk":0},)"
            R"({"name":"created","type":"TIMESTAMP","dflt":"CURRENT_TIMESTAMP","nn":0,"pk":0},)"
            R"({"name":"updated","type":"TIMESTAMP","dflt":"CURRENT_TIMESTAMP","nn":0,"pk":0},)"
            R"({"name":"extension","type":"TEXT","dflt":"''","nn":0,"pk":0},)"
            R"({"name":"provenance","type":"TEXT","dflt":"''","nn":0,"pk":0}])");
}

TEST_F(KivaraDb, VersionOneDatabaseIsUpgradedKeepingItsRows) {
  // Applying the first migration alone produces a library at version 1.
  ASSERT_TRUE(open({kivara::library::migrations()[0]}).ok);
  execute("INSERT INTO library (uuid, description, tags) VALUES ($1, 'old one', 'cat')",
          R"(["6f1c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f"])");

  const auto upgraded = open(kivara::library::migrations());
  ASSERT_TRUE(upgraded.ok) << upgraded.error.toStdString();
  // The row was written before extension and provenance existed; it must read back with their
  // empty defaults, not null.
  EXPECT_EQ(selectJson("SELECT uuid, description, extension, provenance FROM library"),
            R"([{"uuid":"6f1c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f","description":"old one","extension":"","provenance":""}])");
  EXPECT_EQ(selectJson("SELECT version FROM _migrations ORDER BY version"), R"([{"version":1},{"version":2}])");

  // At version 2 nothing runs again, and the data stays.
  ASSERT_TRUE(open(kivara::library::migrations()).ok);
  EXPECT_EQ(selectJson("SELECT COUNT(*) as total FROM library"), R"([{"total":1}])");
}

TEST_F(KivaraDb, DisagreeingBookkeepingRefusesToOpen) {
  ASSERT_TRUE(open(kivara::library::migrations()).ok);
  // Has the length of a SHA-384 digest, 48 bytes, so the content alone is wrong.
  execute("UPDATE _migrations SET checksum = zeroblob(48) WHERE version = 1");
  EXPECT_EQ(open(kivara::library::migrations()).error, "migration 1 was previously applied but has been modified");

  // The open above was refused, so the next edits go through a bridge without a list.
  ASSERT_TRUE(openUnchecked().ok);
  // Removes the row with the spoilt checksum, which would otherwise still be there to complain
  // about. Versions 2 and 3 remain, and the error expected below names 3 although version 1 is now
  // unrecorded.
  execute("DELETE FROM _migrations WHERE version = 1");
  execute("INSERT INTO _migrations (version, description, success, checksum, execution_time) "
          "VALUES (3, 'from the future', TRUE, zeroblob(48), 0)");
  EXPECT_EQ(open(kivara::library::migrations()).error,
            "migration 3 was previously applied but is missing in the resolved migrations");
}

// The triggers and keys the repository relies on.
TEST_F(KivaraDb, TriggersAndKeysKeepTheLibraryConsistent) {
  ASSERT_TRUE(open(kivara::library::migrations()).ok);
  const char* uuid = R"(["0d7a4c1e-5b2f-4e8a-9c3d-1f2e3a4b5c6d"])";
  // Leaves description and tags to their defaults, so the first search can match through the uuid.
  execute("INSERT INTO library (uuid, extension) VALUES ($1, 'gif')", uuid);

  const QJsonObject row = select("SELECT created, updated FROM library")[0].toObject();
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)").match(row["created"].toString()).hasMatch())
      << row["created"].toString().toStdString();

  // Search sees the row through any column, by substring, in any case.
  const char* search = "SELECT l.uuid, COUNT(*) OVER() as total FROM library l INNER JOIN library_fts s "
                       "ON s.uuid = l.uuid WHERE library_fts MATCH $1 ORDER BY rank LIMIT $2 OFFSET $3";
  EXPECT_EQ(select(search, R"(["0D7A4C", 50, 0])").size(), 1);
  // No hit yet: the match after the UPDATE can then come only from the update trigger having
  // refreshed the index.
  EXPECT_EQ(select(search, R"(["dancing", 50, 0])").size(), 0);
  execute("UPDATE library SET description = $1, updated = '2000-01-01 00:00:00' WHERE uuid = $2",
          R"(["a Dancing cat", "0d7a4c1e-5b2f-4e8a-9c3d-1f2e3a4b5c6d"])");
  EXPECT_EQ(selectJson(search, R"(["NCING CA", 50, 0])"),
            R"([{"uuid":"0d7a4c1e-5b2f-4e8a-9c3d-1f2e3a4b5c6d","total":1}])");
  // The AFTER UPDATE trigger overwrote the value the statement set.
  EXPECT_NE(select("SELECT updated FROM library")[0].toObject()["updated"].toString(), "2000-01-01 00:00:00");

  // Links need both ends; a UUID in the INTEGER column stays text.
  EXPECT_EQ(executeError("INSERT INTO library_tags (library_uuid, tag) VALUES ($1, 'cat')", uuid),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  // The same link that was just refused goes in once its tag exists.
  execute("INSERT INTO tags (tag) VALUES ('cat')");
  execute("INSERT INTO library_tags (library_uuid, tag) VALUES ($1, 'cat')", uuid);
  EXPECT_EQ(selectJson("SELECT library_uuid FROM library_tags"),
            R"([{"library_uuid":"0d7a4c1e-5b2f-4e8a-9c3d-1f2e3a4b5c6d"}])");
  // The link blocks the deletion and is not removed along with the entry. Callers have to delete
  // the links first, as the next two statements do.
  EXPECT_EQ(executeError("DELETE FROM library WHERE uuid = $1", uuid),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");

  execute("DELETE FROM library_tags WHERE library_uuid = $1", uuid);
  execute("DELETE FROM library WHERE uuid = $1", uuid);
  // The delete trigger took the entry out of the index too; a row left behind would be counted
  // here.
  EXPECT_EQ(selectJson("SELECT COUNT(*) AS n FROM library_fts"), R"([{"n":0}])");
}

// Saving an entry's description or tags, and deleting it, touch its one
// full-text row: the work of the statement (the virtual machine's steps,
// triggers included) does not grow with the library. Under the first
// triggers, which look the row up by uuid, it grows with every row.
TEST(KivaraFullText, SaveAndDeleteTouchOneFullTextRow) {
  // Builds a library of the given number of rows through the bridge, then runs one statement on a
  // plain SQLite connection, where the step counter can be read. The triggers are stored in the
  // file, so they fire there as well.
  const auto stepsAt = [](int rows, const char* sql) -> int {
    QTemporaryDir tmp;
    const QString conn = "sqlite:" + tmp.filePath("kivara.db");
    {
      Bridge bridge(tmp.filePath("config"));
      bridge.addPending(conn, kivara::library::migrations());
      // Set before open(), so that the library is filled and measured with these statements in
      // place and not with the first triggers.
      bridge.setSchema(conn, kivara::library::schemaStatements());
      const auto opened = bridge.open(conn);
      EXPECT_TRUE(opened.ok) << opened.error.toStdString();
      // The CAST keeps the recursion finite however the number is bound: SQLite sorts every
      // integer below every text, so against a text value i < $1 would stay true for ever.
      const auto filled = bridge.execute(
          conn,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < CAST($1 AS INTEGER)) "
          "INSERT INTO library (uuid, description, tags) SELECT printf('u%08d', i), 'about ' || i, 'tag' || i FROM n",
          args(QByteArray("[" + QByteArray::number(rows) + "]").constData()));
      EXPECT_TRUE(filled.ok) << filled.error.toStdString();
    }
    // The block above has ended and destroyed the bridge, so this connection has the file to
    // itself.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(tmp.filePath("kivara.db").toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Row 7 as printf('u%08d') wrote it; it exists at both sizes.
    sqlite3_bind_text(st, 1, "u00000007", -1, SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    // Counts the statement's direct change and not those of triggers. Without this check a uuid
    // that matched nothing would look cheap and pass.
    EXPECT_EQ(sqlite3_changes(db), 1);
    // Has to be read before sqlite3_finalize, which destroys the counter with the statement.
    const int steps = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return steps;
  };
  for (const char* sql : {"UPDATE library SET description = 'a dancing cat' WHERE uuid = ?1",
                          "UPDATE library SET tags = 'cat dance' WHERE uuid = ?1",
                          "DELETE FROM library WHERE uuid = ?1"}) {
    // Both calls build a fresh library, so the DELETE cannot affect another measurement.
    const int small = stepsAt(200, sql);
    const int large = stepsAt(4000, sql);
    // A lookup that visits the rows would add at least one step for each of the 3800 extra ones,
    // far above the 50 allowed for small variations.
    EXPECT_LT(large, small + 50) << sql << ": " << small << " steps at 200 rows, " << large << " at 4000";
  }
}

}  // namespace
