/*
 * Spells out the SQL of the library's two migrations and hands it over as a list; nothing here
 * runs it. Each text is a constant table of indents and strings, which migrations() passes through
 * join to rebuild the blanks and line breaks. No state is kept, so every call gives the same
 * bytes.
 */
#include "library/db/migrations.h"

#include <QString>

namespace kivara::library {

namespace {

// Texts are kept as (indent, line) pairs rather than raw string literals so
// that no editor or formatter can touch their blanks, the trailing ones of
// the last lines included.
struct Line {
  // Blanks to put before the text; with an empty text they are the whole line.
  int indent;
  const char* text;
};

template <std::size_t N>
QString join(const Line (&lines)[N]) {
  QString out;
  for (std::size_t i = 0; i < N; ++i) {
    // The break goes before each line but the first, so a text ends in its last line's blanks, not
    // in a newline: kAddExtensionProvenance starts with a newline and ends with one followed by
    // ten blanks.
    if (i) out += QLatin1Char('\n');
    out += QString(lines[i].indent, QLatin1Char(' '));
    out += QLatin1String(lines[i].text);
  }
  return out;
}

// Every CREATE here has IF NOT EXISTS, so objects already present under these names are left as
// they are.
constexpr Line kInitialTables[] = {
    {0, ""},
    {12, "CREATE TABLE IF NOT EXISTS library ("},
    {16, "uuid TEXT PRIMARY KEY,"},
    {16, "description TEXT NOT NULL DEFAULT '',"},
    {16, "tags TEXT NOT NULL DEFAULT '',"},
    {16, "created TIMESTAMP DEFAULT CURRENT_TIMESTAMP,"},
    {16, "updated TIMESTAMP DEFAULT CURRENT_TIMESTAMP"},
    {12, ");"},
    {0, ""},
    {12, "CREATE TRIGGER IF NOT EXISTS update_library_updated AFTER UPDATE ON library"},
    {12, "begin"},
    {16, "UPDATE library"},
    {16, "SET updated = CURRENT_TIMESTAMP"},
    {16, "WHERE uuid = OLD.uuid;"},
    {12, "end;"},
    {0, ""},
    {12, "CREATE TABLE IF NOT EXISTS tags ("},
    {16, "tag TEXT PRIMARY KEY"},
    {12, ");"},
    {12, "CREATE TABLE IF NOT EXISTS library_tags ("},
    {16, "library_uuid INTEGER NOT NULL,"},
    {16, "tag TEXT NOT NULL,"},
    {16, "FOREIGN KEY (library_uuid) REFERENCES library(uuid),"},
    {16, "FOREIGN KEY (tag) REFERENCES tags(tag)"},
    {12, ");"},
    {12, "CREATE INDEX IF NOT EXISTS library_tags_uuid ON library_tags(library_uuid);"},
    {12, "CREATE INDEX IF NOT EXISTS library_tags_tag ON library_tags(tag);"},
    {0, ""},
    {12, "CREATE VIRTUAL TABLE IF NOT EXISTS library_fts USING fts5 (uuid, description, tags, tokenize=\"trigram\");"},
    {0, ""},
    {12, "CREATE TRIGGER IF NOT EXISTS insert_library_fts AFTER INSERT ON library"},
    {12, "begin"},
    {14, "INSERT INTO library_fts (uuid, description, tags)"},
    {14, "VALUES (NEW.uuid, NEW.description, NEW.tags);"},
    {12, "end;"},
    {0, ""},
    {12, "CREATE TRIGGER IF NOT EXISTS update_library_fts AFTER UPDATE ON library"},
    {12, "begin"},
    {14, "UPDATE library_fts"},
    {14, "SET description = NEW.description, tags = NEW.tags"},
    {14, "WHERE uuid = NEW.uuid;"},
    {12, "end;"},
    {0, ""},
    {12, "CREATE TRIGGER IF NOT EXISTS delete_library_fts AFTER DELETE ON library"},
    {12, "begin"},
    {14, "DELETE FROM library_fts"},
    {14, "WHERE uuid = OLD.uuid;"},
    {12, "end;"},
    {12, ""},
};

// SQLite's ADD COLUMN has no such guard: a second run on the same table would fail on a duplicate
// column, so this text must be applied once only.
constexpr Line kAddExtensionProvenance[] = {
    {0, ""},
    {12, "ALTER TABLE library ADD COLUMN extension TEXT DEFAULT '';"},
    {12, "ALTER TABLE library ADD COLUMN provenance TEXT DEFAULT '';"},
    {10, ""},
};

}  // namespace

QList<shell::sql::Migration> migrations() {
  return {
      {1, QStringLiteral("initial_tables"), join(kInitialTables)},
      {2, QStringLiteral("add_extension_provenance"), join(kAddExtensionProvenance)},
  };
}

}  // namespace kivara::library
