// The migration procedure and its bookkeeping, on real files.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "shell/sql/bridge.h"
#include "test_db.h"

using shell::sql::Bridge;
using shell::sql::Migration;
using namespace shell::sql::testing;

namespace {

// The trigger body holds a semicolon of its own, so cutting the text at each one would break the
// CREATE TRIGGER after NEW.body. The line breaks and blanks at both ends belong to the text: the
// recorded checksum covers them.
const Migration kNotes{1, "create_notes",
                       "\n  CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);\n"
                       "  CREATE TABLE log (body TEXT);\n"
                       "  CREATE TRIGGER notes_log AFTER INSERT ON notes\n"
                       "  begin\n"
                       "    INSERT INTO log VALUES (NEW.body);\n"
                       "  end;\n  "};
// Needs the notes table from version 1, so it can only run second. The default gives rows that
// already exist an empty title.
const Migration kTitle{2, "add_title", "ALTER TABLE notes ADD COLUMN title TEXT DEFAULT '';"};

// Gives each test its own temporary folder and database file. Every openWith call makes and
// destroys a bridge, so only what is on disk carries over from one such open to the next.
class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    file = tmp.filePath("notes.db");
    conn = "sqlite:" + file;
  }
  // Opens with a fresh bridge, as a new process would.
  shell::sql::Answer openWith(const QList<Migration>& list) {
    Bridge bridge(tmp.filePath("config"));
    bridge.addPending(conn, list);
    return bridge.open(conn);
  }
  QString openError(const QList<Migration>& list) {
    const auto a = openWith(list);
    EXPECT_FALSE(a.ok);
    return a.error;
  }

  QTemporaryDir tmp;
  QString file;
  QString conn;
};

TEST_F(MigrateTest, FreshDatabaseGetsEveryMigrationAndItsRow) {
  ASSERT_TRUE(openWith({kNotes, kTitle}).ok);
  RawDb db(file);
  // The GLOB yields 1 or 0, so the form of the timestamp can be checked without knowing its value.
  const auto rows = db.rows("SELECT version, description, success, checksum, execution_time, "
                            "installed_on GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:*' "
                            "FROM _migrations ORDER BY version");
  ASSERT_EQ(rows.size(), 2);
  for (int i = 0; i < 2; ++i) {
    const Migration& m = i == 0 ? kNotes : kTitle;
    EXPECT_EQ(rows[i][0].toLongLong(), m.version);
    EXPECT_EQ(rows[i][1].toString(), m.description);
    EXPECT_EQ(rows[i][2].toLongLong(), 1);
    // The checksum is SHA-384 over the exact UTF-8 text, which makes 384 / 8 = 48 bytes.
    EXPECT_EQ(rows[i][3].toByteArray(), QCryptographicHash::hash(m.sql.toUtf8(), QCryptographicHash::Sha384));
    EXPECT_EQ(rows[i][3].toByteArray().size(), 48);
    EXPECT_GE(rows[i][4].toLongLong(), 0);
    EXPECT_EQ(rows[i][5].toLongLong(), 1) << "installed_on is a UTC timestamp text";
  }
  // Every statement of the first text ran, the trigger's body included.
  db.exec("INSERT INTO notes (body) VALUES ('hello')");
  // Only the trigger writes to log here, so this row proves that it was created whole.
  EXPECT_EQ(db.scalar("SELECT body FROM log").toString(), "hello");
  EXPECT_EQ(db.scalar("SELECT title FROM notes").toString(), "");
}

TEST_F(MigrateTest, UpToDateDatabaseRunsNothing) {
  ASSERT_TRUE(openWith({kNotes, kTitle}).ok);
  // Plants a marker: two untouched rows add up to 24690 below, while a row written anew would
  // change the sum.
  RawDb(file).exec("UPDATE _migrations SET execution_time = 12345");
  // kNotes has no IF NOT EXISTS: running it again would fail.
  const auto a = openWith({kNotes, kTitle});
  EXPECT_TRUE(a.ok) << a.error.toStdString();
  EXPECT_EQ(RawDb(file).scalar("SELECT SUM(execution_time) FROM _migrations").toLongLong(), 2 * 12345);
}

TEST_F(MigrateTest, OlderDatabaseGetsTheMissingMigrationsOnly) {
  ASSERT_TRUE(openWith({kNotes}).ok);
  RawDb(file).exec("INSERT INTO notes (body) VALUES ('old')");
  ASSERT_TRUE(openWith({kNotes, kTitle}).ok);
  RawDb db(file);
  EXPECT_EQ(db.scalar("SELECT group_concat(version) FROM _migrations").toString(), "1,2");
  EXPECT_EQ(db.scalar("SELECT title FROM notes WHERE body = 'old'").toString(), "");
}

TEST_F(MigrateTest, RefusesDatabasesThatDisagreeWithTheList) {
  ASSERT_TRUE(openWith({kNotes, kTitle}).ok);
  // One trailing blank is enough to change the checksum, while version and description stay the
  // same.
  const Migration edited{1, "create_notes", kNotes.sql + " "};
  EXPECT_EQ(openError({edited, kTitle}), "migration 1 was previously applied but has been modified");
  EXPECT_EQ(openError({kNotes}), "migration 2 was previously applied but is missing in the resolved migrations");

  RawDb(file).exec("INSERT INTO _migrations (version, description, success, checksum, execution_time) "
                   "VALUES (3, 'three', TRUE, x'00', 0)");
  EXPECT_EQ(openError({kNotes, kTitle}),
            "migration 3 was previously applied but is missing in the resolved migrations");

  // Row 3 from the step above is still there, so this also shows that the unsuccessful row 2 is
  // reported ahead of the unknown version 3.
  RawDb(file).exec("UPDATE _migrations SET success = FALSE WHERE version = 2");
  EXPECT_EQ(openError({kNotes, kTitle}),
            "migration 2 is partially applied; fix and remove row from `_migrations` table");
}

TEST_F(MigrateTest, FailingMigrationRollsBackToTheLastGoodOne) {
  // The first statement succeeds and the second breaks the NOT NULL rule on body, so the table
  // half is left behind unless the migration is undone as a whole. Code 1299 is SQLite's extended
  // code: 19 for a constraint plus 5 * 256 for NOT NULL.
  const Migration broken{2, "broken",
                         "CREATE TABLE half (x);\n"
                         "INSERT INTO notes (body) VALUES (NULL);"};
  EXPECT_EQ(openError({kNotes, broken, kTitle}),
            "while executing migrations: error returned from database: (code: 1299) NOT NULL constraint failed: "
            "notes.body");
  RawDb db(file);
  // Version 1 keeps its row because it was finished before the failure.
  EXPECT_EQ(db.scalar("SELECT group_concat(version) FROM _migrations").toString(), "1");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'half'").toInt(), 0);

  const Migration syntax{2, "syntax", "CREATE TABLE half (x);\nCREAT TABLE y (z);"};
  EXPECT_EQ(openError({kNotes, syntax}),
            "while executing migrations: error returned from database: (code: 1) near \"CREAT\": syntax error");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'half'").toInt(), 0);

  // Fixed, it applies.
  ASSERT_TRUE(openWith({kNotes, kTitle}).ok);
  EXPECT_EQ(db.scalar("SELECT group_concat(version) FROM _migrations").toString(), "1,2");
}

// Objects kept beside the migrations: run after them at every open, and
// either all of them apply or none does.
TEST_F(MigrateTest, SchemaStatementsRunAfterTheMigrationsAtEveryOpenAllOrNothing) {
  const QStringList schema{"CREATE INDEX IF NOT EXISTS notes_title ON notes (title);",
                           "INSERT INTO log VALUES ('opened'); INSERT INTO log VALUES ('again');"};
  for (int open = 1; open <= 2; ++open) {
    Bridge bridge(tmp.filePath("config"));
    bridge.addPending(conn, {kNotes, kTitle});
    bridge.setSchema(conn, schema);
    ASSERT_TRUE(bridge.open(conn).ok);
    // The same bridge opening the text again (a second window) runs them again too.
    ASSERT_TRUE(bridge.open(conn).ok);
  }
  RawDb db(file);
  // Two bridges, two opens each, two inserts per open: 2 * 2 * 2 = 8. The notes trigger adds
  // nothing, as no note is inserted.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM log").toInt(), 8);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'notes_title'").toInt(), 1);

  Bridge bridge(tmp.filePath("config"));
  // The index exists from the opens above and this statement lacks IF NOT EXISTS, so the second
  // entry fails after the first has inserted its row; that row must vanish with it.
  bridge.setSchema(conn, {"INSERT INTO log VALUES ('lost');", "CREATE INDEX notes_title ON notes (title);"});
  EXPECT_EQ(bridge.open(conn).error,
            "while applying the schema: error returned from database: (code: 1) index notes_title already exists");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM log WHERE body = 'lost'").toInt(), 0);
  // A failed open leaves the text unregistered.
  EXPECT_TRUE(bridge.openConnections().isEmpty());
}

}  // namespace
