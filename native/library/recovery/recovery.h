#pragma once
// Start-up recovery of a data directory, natively. An import puts its copy
// into lib/ and answers; the page inserts the row only after that answer, so
// a kill in between leaves library files no row names, and a copy cut short
// leaves a hidden partial beside them. This lists lib/ and thumbs/ with
// readdir, removes the partials, reads the known UUIDs with one query on the
// database (opened read-only) and answers the library files without a row.
//
// An orderly exit leaves a marker (layout::orderlyExitFile) with the two
// folders' identity and nanosecond modification times and the few names that
// may still lack a row (this session's imports and recoveries). A folder's
// time changes whenever a name is added to it or removed from it, so while
// both still match, nothing was added or removed since (by this program or
// any other, an older release included), and only those names need a look.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kivara::library::recovery {

struct RecoveryError : std::runtime_error {
  using runtime_error::runtime_error;
};

struct LibraryName {
  QString uuid;
  QString extension;
  bool operator==(const LibraryName&) const = default;
};

// What identifies a folder's state: the folder itself (device, inode) and
// the last time a name in it was added or removed.
struct FolderStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtimeSec = 0;
  std::int64_t mtimeNsec = 0;
  bool operator==(const FolderStamp&) const = default;
};
// nullopt when the folder cannot be read (missing, not a folder).
std::optional<FolderStamp> stampOf(const QString& folder);

struct Marker {
  FolderStamp library;
  FolderStamp thumbnails;
  // Library files that may have no row even though nothing changed since.
  std::vector<LibraryName> unsettled;
  bool operator==(const Marker&) const = default;
};
QByteArray formatMarker(const Marker& marker);
// nullopt for anything that is not a marker this program wrote.
std::optional<Marker> parseMarker(const QByteArray& text);

// The library file name's UUID and extension, as an import names its copy
// ("<uuid>.<extension>", the UUID in lower case, the extension without ".");
// nullopt for any other name.
std::optional<LibraryName> parseLibraryFileName(const QString& name);

struct Options {
  // Hidden partials ("." + name + ".part") last modified before this time
  // (nanoseconds since the epoch) are removed; later ones may belong to work
  // of this process and are left.
  std::int64_t partialsBeforeNs = 0;
  // Copies whose import was given up: removed (file and thumbnail), never
  // answered.
  QSet<QString> givenUp;
  // Copies of this process's own imports, finished or under way: their rows
  // are the page's import flow's to write, so they are left alone.
  QSet<QString> leave;
};

struct Orphan {
  LibraryName name;
  bool hasThumbnail = false;
};

struct Result {
  // Whether lib/ and thumbs/ were listed (false: the marker matched).
  bool listed = false;
  std::vector<Orphan> orphans;
  int partialsRemoved = 0;
  // Given-up copies taken out.
  std::vector<LibraryName> discarded;
  // What could not be removed, one line each.
  QStringList failures;
};

// The UUIDs the library table holds, read from databaseFile opened read-only.
// Throws RecoveryError when it cannot be read.
std::vector<std::array<std::uint8_t, 16>> knownUuids(const QString& databaseFile);

// Takes the marker (read and removed) and recovers dataDir: lists the
// folders unless the marker matched them, else looks only at its unsettled
// names. Throws RecoveryError when a folder cannot be listed or the database
// cannot be read.
Result recover(const QString& dataDir, const Options& options);

// Writes the marker for dataDir as its folders stand now (atomically). False
// when a folder cannot be read; then no marker is left at all.
bool writeMarker(const QString& dataDir, std::vector<LibraryName> unsettled);
// Removes a marker that no longer describes the folders.
void removeMarker(const QString& dataDir);

}  // namespace kivara::library::recovery
