#pragma once
// What a data directory holds and under which names: the library files
// (lib/<uuid>.<extension>), their thumbnails (thumbs/<uuid>.jpg), the inbox
// other programs save into, the database, the lock and the journal of inbox
// imports. The one place the
// native side spells them; the UI's counterpart is ui/src/library/layout.ts,
// and the two must agree.
//
// Every function takes the data directory as the page names it (with or
// without a trailing "/") and joins onto it without resolving anything.
#include <QString>
#include <QStringList>

namespace kivara::library::layout {

inline constexpr char kLibraryFolder[] = "lib";
inline constexpr char kThumbnailFolder[] = "thumbs";
inline constexpr char kInboxFolder[] = "inbox";
inline constexpr char kDatabaseFile[] = "kivara.db";
inline constexpr char kLockFile[] = "kivara.lock";
// Inbox imports under way, so that a crash cannot make one file two entries.
// The host's alone: pages read it through the import_journal command.
inline constexpr char kImportJournalFile[] = ".import-journal";
// Written at an orderly exit and removed at the next start: what the library
// and thumbnail folders looked like then, so that a start after it can skip
// listing them. The host's alone.
inline constexpr char kOrderlyExitFile[] = ".orderly-exit";
// Entries deleted a moment ago whose undo time is not over: one folder per
// delete (.deleted/<batch>/) holding the delete's record and the entries'
// files under lib/ and thumbs/ of its own (a JPEG library file and its
// thumbnail share a name). Beside lib/ and thumbs/, never inside them: the
// recovery would adopt what it finds there. The host's alone.
inline constexpr char kKeptAsideFolder[] = ".deleted";
inline constexpr char kKeptAsideRecord[] = "record";
// Every thumbnail is a JPEG, whatever the library file is.
inline constexpr char kThumbnailExtension[] = "jpg";

QString libraryFolder(const QString& dataDir);
QString thumbnailFolder(const QString& dataDir);
QString inboxFolder(const QString& dataDir);
QString databaseFile(const QString& dataDir);
QString lockFile(const QString& dataDir);
QString importJournalFile(const QString& dataDir);
QString orderlyExitFile(const QString& dataDir);

// Whether text names an entry as its files do: 36 lower-case hexadecimal
// digits and hyphens, in the UUID's groups.
bool isUuidText(const QString& text);
// Whether text can follow the last "." of a library file's name without
// stepping out of its folder: no "/", no ".", no NUL, valid UTF-16.
bool isExtensionText(const QString& text);

// <dataDir>/lib/<uuid>.<extension>
QString libraryFile(const QString& dataDir, const QString& uuid, const QString& extension);
// <dataDir>/thumbs/<uuid>.jpg
QString thumbnailFile(const QString& dataDir, const QString& uuid);
// <dataDir>/lib/.trash-<uuid>: where a library file on its way to the trash
// takes its entry's name for a moment. Beside the file, so on its file system
// (the trash chosen is the one for the library file) and a link is enough.
// The host's alone; no import gives such a name.
QString trashStagingFolder(const QString& dataDir, const QString& uuid);

// <dataDir>/.deleted, and one delete's folder in it, named by its batch's UUID.
QString keptAsideFolder(const QString& dataDir);
QString keptAsideBatch(const QString& dataDir, const QString& batch);
// <dataDir>/.deleted/<batch>/record
QString keptAsideRecord(const QString& dataDir, const QString& batch);
// <dataDir>/.deleted/<batch>/lib/<uuid>.<extension> and .../thumbs/<uuid>.jpg
QString keptAsideLibraryFile(const QString& dataDir, const QString& batch, const QString& uuid, const QString& extension);
QString keptAsideThumbnail(const QString& dataDir, const QString& batch, const QString& uuid);

// The database bridge's name for the library database: "sqlite:" + its path.
QString connectionText(const QString& dataDir);

// The names the database and SQLite's companions to it (write-ahead log,
// shared memory) take in a folder.
QStringList databaseFileNames();

}  // namespace kivara::library::layout
