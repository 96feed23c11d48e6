#include "library/db/migrations.h"

namespace kivara::library {

namespace {

// Each object is checked by its marker before anything is rebuilt; every
// statement below is cheap on a library that already has them.

// The grid pages newest first by (created, rowid); an index on created
// carries the rowid, so the order needs no sort. The type filter pages on
// (extension, created), one ordered scan per extension. "!tag" and "!des"
// (entries still to be tagged or described, often few among many) page on
// partial indexes that hold only those rows, with and without the extension.
constexpr char kIndexes[] =
    "CREATE INDEX IF NOT EXISTS library_created ON library (created);\n"
    "CREATE INDEX IF NOT EXISTS library_extension_created ON library (extension, created);\n"
    "CREATE INDEX IF NOT EXISTS library_untagged_created ON library (created) WHERE tags = '';\n"
    "CREATE INDEX IF NOT EXISTS library_untagged_extension_created ON library (extension, created) WHERE tags = '';\n"
    "CREATE INDEX IF NOT EXISTS library_undescribed_created ON library (created) WHERE description = '';\n"
    "CREATE INDEX IF NOT EXISTS library_undescribed_extension_created ON library (extension, created)\n"
    "  WHERE description = '';";

// The full-text row of a library row has the same rowid, so the triggers find
// it by key instead of scanning library_fts for its uuid (FTS5 does not index
// a column for equality). Rows the first triggers wrote carry rowids of
// their own, and an outside VACUUM may renumber library's implicit rowids:
// either shows at the newest or oldest row, or in the highest full-text rowid.
// Then the rows that do not match are written again (most already do, as
// both tables number new rows the same way), before the triggers change.
constexpr char kCheckFullText[] =
    "CREATE TEMP TABLE fts_stale AS SELECT\n"
    "  NOT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'delete_library_fts'\n"
    "              AND sql LIKE '%OLD.rowid%')\n"
    "  OR (SELECT uuid FROM library ORDER BY rowid DESC LIMIT 1)\n"
    "     IS NOT (SELECT uuid FROM library_fts WHERE rowid = (SELECT rowid FROM library ORDER BY rowid DESC LIMIT 1))\n"
    "  OR (SELECT uuid FROM library ORDER BY rowid LIMIT 1)\n"
    "     IS NOT (SELECT uuid FROM library_fts WHERE rowid = (SELECT rowid FROM library ORDER BY rowid LIMIT 1))\n"
    "  OR (SELECT rowid FROM library ORDER BY rowid DESC LIMIT 1)\n"
    "     IS NOT (SELECT rowid FROM library_fts ORDER BY rowid DESC LIMIT 1)\n"
    "  AS stale;";

// The check's row leads each join (CROSS JOIN keeps it the outer loop), so
// that when nothing is stale neither statement reads a single row.
constexpr char kRealignFullText[] =
    "DELETE FROM library_fts WHERE rowid IN (\n"
    "  SELECT f.rowid FROM temp.fts_stale s CROSS JOIN library_fts f LEFT JOIN library l ON l.rowid = f.rowid\n"
    "  WHERE s.stale AND l.uuid IS NOT f.uuid);\n"
    "INSERT INTO library_fts (rowid, uuid, description, tags)\n"
    "  SELECT l.rowid, l.uuid, l.description, l.tags FROM temp.fts_stale s CROSS JOIN library l\n"
    "  WHERE s.stale AND NOT EXISTS (SELECT 1 FROM library_fts f WHERE f.rowid = l.rowid);\n"
    "DROP TABLE temp.fts_stale;";

// The same names as migration 1's triggers, so that an older program, which
// runs no migration on a library it already migrated, keeps these: its
// inserts, saves and deletes then keep the full-text rows in step too. The
// update trigger fires only for the columns the full-text row copies, so the
// stamp update_library_updated writes after every save does not rewrite the
// full-text row a second time.
constexpr char kFullTextTriggers[] =
    "DROP TRIGGER IF EXISTS insert_library_fts;\n"
    "CREATE TRIGGER insert_library_fts AFTER INSERT ON library\n"
    "begin\n"
    "  INSERT INTO library_fts (rowid, uuid, description, tags)\n"
    "  VALUES (NEW.rowid, NEW.uuid, NEW.description, NEW.tags);\n"
    "end;\n"
    "DROP TRIGGER IF EXISTS update_library_fts;\n"
    "CREATE TRIGGER update_library_fts AFTER UPDATE OF uuid, description, tags ON library\n"
    "begin\n"
    "  UPDATE library_fts\n"
    "  SET uuid = NEW.uuid, description = NEW.description, tags = NEW.tags\n"
    "  WHERE rowid = OLD.rowid;\n"
    "end;\n"
    "DROP TRIGGER IF EXISTS delete_library_fts;\n"
    "CREATE TRIGGER delete_library_fts AFTER DELETE ON library\n"
    "begin\n"
    "  DELETE FROM library_fts WHERE rowid = OLD.rowid;\n"
    "end;";

// What the import learnt about each entry, beside its row rather than in it:
// the library table is migration 1's, and the previous release must keep
// inserting rows it knows how to write. A row without facts is an entry made
// before they were kept (or by that release); it gets them in the background.
// name is the file name as the person saw it (NULL when unknown), duration_ms
// the total of an animation's frame delays, dhash a 64-bit difference hash of
// the first frame as a signed integer, thumbnail_generation the thumbnailer
// that made the entry's thumbnail (NULL: one from before the thumbnails were
// flattened and colour-managed). The trigger lets no facts outlive their row,
// whichever program deletes it.
constexpr char kFacts[] =
    "CREATE TABLE IF NOT EXISTS entry_facts (\n"
    "  uuid TEXT PRIMARY KEY NOT NULL,\n"
    "  name TEXT,\n"
    "  size INTEGER,\n"
    "  width INTEGER,\n"
    "  height INTEGER,\n"
    "  frames INTEGER,\n"
    "  duration_ms INTEGER,\n"
    "  sha256 TEXT,\n"
    "  dhash INTEGER,\n"
    "  thumbnail_generation INTEGER\n"
    ") WITHOUT ROWID;\n"
    "CREATE INDEX IF NOT EXISTS entry_facts_sha256 ON entry_facts (sha256);\n"
    "CREATE TRIGGER IF NOT EXISTS delete_entry_facts AFTER DELETE ON library\n"
    "begin\n"
    "  DELETE FROM entry_facts WHERE uuid = OLD.uuid;\n"
    "end;";

// A name is searched like tags and descriptions, in a trigram index of its
// own: library_fts is migration 1's table and cannot take a column more. Its
// columns other than name carry library_fts's names and stay empty, so that a
// query filtering on one of those columns ("tags: cat") is still a valid
// query here and simply matches no name. entry_facts has no rowid, so
// entry_names gives each named entry one, by which its full-text row is found
// and removed without a scan. The first open that creates the triggers
// indexes the names written before them.
constexpr char kNameSearch[] =
    "CREATE TABLE IF NOT EXISTS entry_names (id INTEGER PRIMARY KEY, uuid TEXT UNIQUE NOT NULL);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS entry_names_fts\n"
    "  USING fts5 (uuid UNINDEXED, description UNINDEXED, tags UNINDEXED, name, tokenize=\"trigram\");\n"
    "CREATE TEMP TABLE names_unindexed AS SELECT\n"
    "  NOT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'insert_entry_names') AS fresh;\n"
    "INSERT OR IGNORE INTO entry_names (uuid)\n"
    "  SELECT f.uuid FROM temp.names_unindexed t CROSS JOIN entry_facts f WHERE t.fresh AND f.name IS NOT NULL;\n"
    "INSERT INTO entry_names_fts (rowid, uuid, name)\n"
    "  SELECT n.id, f.uuid, f.name FROM temp.names_unindexed t CROSS JOIN entry_facts f\n"
    "  INNER JOIN entry_names n ON n.uuid = f.uuid\n"
    "  WHERE t.fresh AND f.name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM entry_names_fts x WHERE x.rowid = n.id);\n"
    "DROP TABLE temp.names_unindexed;\n"
    "CREATE TRIGGER IF NOT EXISTS insert_entry_names AFTER INSERT ON entry_facts WHEN NEW.name IS NOT NULL\n"
    "begin\n"
    "  INSERT OR IGNORE INTO entry_names (uuid) VALUES (NEW.uuid);\n"
    "  DELETE FROM entry_names_fts WHERE rowid = (SELECT id FROM entry_names WHERE uuid = NEW.uuid);\n"
    "  INSERT INTO entry_names_fts (rowid, uuid, name) SELECT id, NEW.uuid, NEW.name FROM entry_names WHERE uuid = NEW.uuid;\n"
    "end;\n"
    "CREATE TRIGGER IF NOT EXISTS update_entry_names AFTER UPDATE OF uuid, name ON entry_facts\n"
    "begin\n"
    "  DELETE FROM entry_names_fts WHERE rowid = (SELECT id FROM entry_names WHERE uuid = OLD.uuid);\n"
    "  DELETE FROM entry_names WHERE uuid = OLD.uuid;\n"
    "  INSERT OR IGNORE INTO entry_names (uuid) SELECT NEW.uuid WHERE NEW.name IS NOT NULL;\n"
    "  INSERT INTO entry_names_fts (rowid, uuid, name)\n"
    "    SELECT id, NEW.uuid, NEW.name FROM entry_names WHERE uuid = NEW.uuid AND NEW.name IS NOT NULL;\n"
    "end;\n"
    "CREATE TRIGGER IF NOT EXISTS delete_entry_names AFTER DELETE ON entry_facts\n"
    "begin\n"
    "  DELETE FROM entry_names_fts WHERE rowid = (SELECT id FROM entry_names WHERE uuid = OLD.uuid);\n"
    "  DELETE FROM entry_names WHERE uuid = OLD.uuid;\n"
    "end;";

}  // namespace

QStringList schemaStatements() {
  return {QLatin1String(kIndexes), QLatin1String(kCheckFullText), QLatin1String(kRealignFullText),
          QLatin1String(kFullTextTriggers), QLatin1String(kFacts), QLatin1String(kNameSearch)};
}

}  // namespace kivara::library
