/*
 * Finds library files that have no row in the database, and clears away old partial files and
 * copies already given up. If the marker left by writeMarker() still matches both folders,
 * recover() checks only the names the marker holds; otherwise it lists lib/ and thumbs/ and
 * matches the files against the rows. Both paths hand their candidates to settle(), which skips,
 * removes or reports them. A marker has to be written after the last change to either folder, and
 * serves one start. Failing to list a folder or read the database throws RecoveryError; failing to
 * remove a file is noted in the result.
 */
#include "recovery.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/layout.h"
#include "shell/atomic_file.h"
#include "shell/platform/platform.h"

namespace kivara::library::recovery {

namespace {

using Key = std::array<std::uint8_t, 16>;

constexpr char kMarkerHeader[] = "orderly-exit 1";

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Upper case counts as no digit, which holds parseKey() to one spelling per UUID.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 16 bytes of a UUID spelt as an import spells it (36 characters, lower
// case, hyphens in their places); false for any other text.
bool parseKey(const char* text, std::size_t size, Key* out) {
  if (size != 36) return false;
  std::size_t k = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    // Each group has an even number of digits, so a pair never straddles a hyphen, and the 32
    // digits fill exactly 16 bytes: "1a" gives 1 << 4 | 10 = 26. A bad digit may leave *out partly
    // written, so its content counts only after true.
    const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[k++] = std::uint8_t(hi << 4 | lo);
    i += 2;
  }
  return true;
}

// The inverse of parseKey(): hyphens go before bytes 4, 6, 8 and 10, and byte 26 becomes "1a". 32
// digits and 4 hyphens fill the 36 characters exactly.
QString keyText(const Key& key) {
  static const char digits[] = "0123456789abcdef";
  char text[36];
  std::size_t at = 0;
  for (std::size_t k = 0; k < 16; ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) text[at++] = '-';
    text[at++] = digits[key[k] >> 4];
    text[at++] = digits[key[k] & 15];
  }
  return QString::fromLatin1(text, 36);
}

// The extension part of a file name as text that names the same file again;
// empty when it is not one an import gives.
QString extensionText(const char* bytes, std::size_t size) {
  if (size == 0) return {};
  const QByteArray raw(bytes, qsizetype(size));
  const QString text = QFile::decodeName(raw);
  // If the bytes do not survive decoding and encoding again, a path built from the text would name
  // some other file, so such an extension is refused.
  if (QFile::encodeName(text) != raw || !layout::isExtensionText(text)) return {};
  return text;
}

struct Found {
  Key key;
  std::uint32_t extension;  // index into Listing::extensions
};

struct Listing {
  std::vector<Found> files;
  QStringList extensions;
  QStringList partials;         // full paths
};

bool exists(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// At least one character has to stand between the dot and ".part": ".a.part" has 7 characters and
// passes, "..part" has 6 and does not.
bool isPartialName(const char* name, std::size_t size) {
  return size > 6 && name[0] == '.' && std::memcmp(name + size - 5, ".part", 5) == 0;
}

// Whether the entry is (or links to) a regular file; *isDir for a folder.
bool regularFile(int dirFd, const dirent* entry, bool* isDir) {
  *isDir = false;
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type == DT_DIR) {
    *isDir = true;
    return false;
  }
  // Links and entries whose type the file system does not report end up here. The flags of 0 make
  // fstatat() follow a link to its target; a dangling link counts as no regular file.
  struct stat st {};
  if (::fstatat(dirFd, entry->d_name, &st, 0) != 0) return false;
  *isDir = S_ISDIR(st.st_mode);
  return S_ISREG(st.st_mode);
}

std::int64_t modifiedNs(int dirFd, const char* name) {
  // O_NOFOLLOW makes opening a link fail, so collectPartial() leaves linked partials alone.
  // O_NONBLOCK keeps the open from hanging should the name have become a FIFO.
  const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  shell::platform::FileStamp stamp;
  const int err = shell::platform::fileStamp(fd, &stamp);
  ::close(fd);
  if (err != 0) return -1;
  return stamp.mtimeSec * 1000000000LL + stamp.mtimeNsec;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Calls each(name, size, dirFd) for every entry but "." and "..".
template <typename Each>
void listFolder(const QString& folder, Each each) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(folder).constData()));
  if (!dir) throw RecoveryError(QStringLiteral("cannot list %1: %2").arg(folder, errnoText(errno)).toStdString());
  const int fd = ::dirfd(dir.get());
  for (;;) {
    // readdir() returns null both at the end and on an error, and only errno tells them apart, so
    // it is cleared before each call. A listing cut short must not pass for a complete one.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) throw RecoveryError(QStringLiteral("cannot list %1: %2").arg(folder, errnoText(errno)).toStdString());
      return;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    each(entry, std::strlen(name), fd);
  }
}

void collectPartial(const QString& folder, int dirFd, const dirent* entry, const Options& options, Listing* out) {
  bool isDir = false;
  if (!regularFile(dirFd, entry, &isDir)) return;
  const std::int64_t mtime = modifiedNs(dirFd, entry->d_name);
  // Only a partial last changed strictly before the limit is collected; one whose time cannot be
  // read (-1) or equals the limit stays.
  if (mtime < 0 || mtime >= options.partialsBeforeNs) return;
  out->partials << folder + QLatin1Char('/') + QFile::decodeName(entry->d_name);
}

// lib/: the library files and the partials.
Listing listLibrary(const QString& dataDir, const Options& options) {
  Listing out;
  // A library holds a handful of extensions: each name's is matched against
  // those seen so far without allocating.
  struct Seen {
    std::string bytes;
    std::uint32_t index;  // UINT32_MAX: not an extension an import gives
  };
  std::vector<Seen> seen;
  const QString lib = layout::libraryFolder(dataDir);
  listFolder(lib, [&](const dirent* entry, std::size_t size, int fd) {
    const char* name = entry->d_name;
    if (isPartialName(name, size)) return collectPartial(lib, fd, entry, options, &out);
    Key key;
    // The shortest name accepted has 38 bytes: 36 for the UUID, the dot and one byte of extension.
    // Testing the size first keeps the read of name[36] within the name.
    if (size < 38 || name[36] != '.' || !parseKey(name, 36, &key)) return;
    const char* ext = name + 37;
    const std::size_t extSize = size - 37;
    auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) {
      return s.bytes.size() == extSize && std::memcmp(s.bytes.data(), ext, extSize) == 0;
    });
    if (it == seen.end()) {
      const QString text = extensionText(ext, extSize);
      // An unusable extension is remembered too, so it is decoded once and not again for each file
      // that carries it.
      seen.push_back({std::string(ext, extSize), text.isEmpty() ? UINT32_MAX : std::uint32_t(out.extensions.size())});
      if (!text.isEmpty()) out.extensions << text;
      it = seen.end() - 1;
    }
    if (it->index == UINT32_MAX) return;
    bool isDir = false;
    if (!regularFile(fd, entry, &isDir)) return;
    out.files.push_back({key, it->index});
  });
  return out;
}

// thumbs/: only the partials. Whether an orphan has its thumbnail is asked
// of the few orphans, not of every name here.
QStringList thumbnailPartials(const QString& dataDir, const Options& options) {
  Listing out;
  const QString thumbs = layout::thumbnailFolder(dataDir);
  listFolder(thumbs, [&](const dirent* entry, std::size_t size, int fd) {
    if (isPartialName(entry->d_name, size)) collectPartial(thumbs, fd, entry, options, &out);
  });
  return out.partials;
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

std::unique_ptr<sqlite3, DbCloser> openReadOnly(const QString& databaseFile) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before rc is looked at: SQLite usually hands out a handle even when opening fails, and
  // that one has to be closed too. It is null when memory ran out, hence the fallback to
  // sqlite3_errstr().
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK)
    throw RecoveryError(QStringLiteral("cannot open %1: %2").arg(databaseFile, QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))).toStdString());
  // The database bridge may be writing: wait for it rather than fail.
  sqlite3_busy_timeout(db.get(), 10000);
  return db;
}

std::unique_ptr<sqlite3_stmt, StmtCloser> prepare(sqlite3* db, const char* sql, const QString& databaseFile) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
    throw RecoveryError(QStringLiteral("cannot read %1: %2").arg(databaseFile, QString::fromUtf8(sqlite3_errmsg(db))).toStdString());
  return std::unique_ptr<sqlite3_stmt, StmtCloser>(raw);
}

// Always throws, so the loops calling it never go on after a failed step. Taking a failure for the
// end of the rows would turn known files into orphans.
void failStep(sqlite3* db, const QString& databaseFile) {
  throw RecoveryError(QStringLiteral("cannot read %1: %2").arg(databaseFile, QString::fromUtf8(sqlite3_errmsg(db))).toStdString());
}

// Removes a given-up copy's files; false with the reasons in failures.
bool discard(const QString& dataDir, const LibraryName& name, QStringList* failures) {
  bool ok = true;
  // The thumbnail goes first: if the process is killed between the two, the library file is still
  // there for a later listing to find.
  for (const QString& file : {layout::thumbnailFile(dataDir, name.uuid), layout::libraryFile(dataDir, name.uuid, name.extension)}) {
    if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT) {
      *failures << QStringLiteral("%1: %2").arg(file, errnoText(errno));
      ok = false;
    }
  }
  return ok;
}

// Sorts the orphans out of the candidates: given-up copies are removed,
// the others answered.
void settle(const QString& dataDir, const Options& options, std::vector<Orphan> candidates, Result* result) {
  for (Orphan& o : candidates) {
    // leave wins over givenUp: a UUID in both is neither removed nor reported.
    if (options.leave.contains(o.name.uuid)) continue;
    if (options.givenUp.contains(o.name.uuid)) {
      if (discard(dataDir, o.name, &result->failures)) result->discarded.push_back(o.name);
      continue;
    }
    result->orphans.push_back(std::move(o));
  }
}

void recoverListed(const QString& dataDir, const Options& options, Result* result) {
  // The rows are read and the thumbnails listed while lib/ is listed: each
  // waits on the kernel or SQLite, and a million names each take a while.
  const QString databaseFile = layout::databaseFile(dataDir);
  auto rows = std::async(std::launch::async, [databaseFile] {
    std::vector<Key> known = knownUuids(databaseFile);
    std::sort(known.begin(), known.end());
    return known;
  });
  auto thumbnails = std::async(std::launch::async, [dataDir, options] { return thumbnailPartials(dataDir, options); });
  Listing listing;
  try {
    listing = listLibrary(dataDir, options);
  } catch (...) {
    // Both tasks finish before the error leaves; an error of their own is dropped in favour of
    // this one.
    rows.wait();
    thumbnails.wait();
    throw;
  }
  // Sorted, the files meet the rows in one pass.
  std::sort(listing.files.begin(), listing.files.end(), [](const Found& a, const Found& b) { return a.key < b.key; });
  QStringList partials = listing.partials;
  try {
    partials += thumbnails.get();
  } catch (...) {
    rows.wait();
    throw;
  }
  for (const QString& partial : partials) {
    if (::unlink(QFile::encodeName(partial).constData()) == 0 || errno == ENOENT) ++result->partialsRemoved;
    else result->failures << QStringLiteral("%1: %2").arg(partial, errnoText(errno));
  }
  // Throws if the database could not be read, before a single file is judged: without the rows,
  // every file would look like an orphan. Partials need no rows and have been dealt with by now.
  const std::vector<Key> known = rows.get();
  std::vector<Orphan> candidates;
  auto row = known.begin();
  // Both sides are in the same byte order, so row only moves forward. With rows 10, 20, 30 and
  // files 20, 25, row stops at 20 and that file is known, then moves to 30 and 25 becomes a
  // candidate. A match leaves row where it is, so a second file with the same UUID and another
  // extension is known as well.
  for (const Found& f : listing.files) {
    while (row != known.end() && *row < f.key) ++row;
    if (row != known.end() && *row == f.key) continue;
    const QString uuid = keyText(f.key);
    candidates.push_back({{uuid, listing.extensions[int(f.extension)]}, exists(layout::thumbnailFile(dataDir, uuid))});
  }
  settle(dataDir, options, std::move(candidates), result);
}

void recoverUnsettled(const QString& dataDir, const Options& options, const std::vector<LibraryName>& unsettled,
                      Result* result) {
  std::vector<Orphan> candidates;
  const QString databaseFile = layout::databaseFile(dataDir);
  std::unique_ptr<sqlite3, DbCloser> db;
  std::unique_ptr<sqlite3_stmt, StmtCloser> find;
  for (const LibraryName& name : unsettled) {
    if (!exists(layout::libraryFile(dataDir, name.uuid, name.extension))) continue;
    // Opened for the first file that still exists, so a marker with no names, or only vanished
    // files, costs no database access.
    if (!db) {
      db = openReadOnly(databaseFile);
      find = prepare(db.get(), "SELECT 1 FROM library WHERE uuid = ?", databaseFile);
    }
    const QByteArray uuid = name.uuid.toLatin1();
    sqlite3_reset(find.get());
    sqlite3_bind_text(find.get(), 1, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(find.get());
    if (rc == SQLITE_ROW) continue;
    if (rc != SQLITE_DONE) failStep(db.get(), databaseFile);
    candidates.push_back({name, exists(layout::thumbnailFile(dataDir, name.uuid))});
  }
  settle(dataDir, options, std::move(candidates), result);
}

std::optional<FolderStamp> parseStamp(const QByteArray& line, const QByteArray& label) {
  const QList<QByteArray> parts = line.split(' ');
  // Exactly a label and four numbers, as stampLine() writes them: "lib 5 77 1700000000 42" is
  // device 5, inode 77 and a time of 1700000000 s and 42 ns. A doubled space makes a sixth, empty
  // part and is refused.
  if (parts.size() != 5 || parts[0] != label) return std::nullopt;
  FolderStamp s;
  bool ok[4] = {};
  s.device = parts[1].toULongLong(&ok[0]);
  s.inode = parts[2].toULongLong(&ok[1]);
  s.mtimeSec = parts[3].toLongLong(&ok[2]);
  s.mtimeNsec = parts[4].toLongLong(&ok[3]);
  if (!(ok[0] && ok[1] && ok[2] && ok[3])) return std::nullopt;
  return s;
}

QByteArray stampLine(const char* label, const FolderStamp& s) {
  return QByteArray(label) + ' ' + QByteArray::number(qulonglong(s.device)) + ' ' + QByteArray::number(qulonglong(s.inode)) +
         ' ' + QByteArray::number(qlonglong(s.mtimeSec)) + ' ' + QByteArray::number(qlonglong(s.mtimeNsec));
}

}  // namespace

// Device, inode and time come from one descriptor, so they describe the same folder even if its
// name passes to another meanwhile. Whatever cannot be opened as a folder gives nullopt, and
// recover() then takes the listing path.
std::optional<FolderStamp> stampOf(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  shell::platform::FileStamp stamp;
  const bool ok = ::fstat(fd, &st) == 0 && shell::platform::fileStamp(fd, &stamp) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return FolderStamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), stamp.mtimeSec, stamp.mtimeNsec};
}

QByteArray formatMarker(const Marker& marker) {
  QByteArray out = QByteArray(kMarkerHeader) + '\n' + stampLine("lib", marker.library) + '\n' +
                   stampLine("thumbs", marker.thumbnails) + '\n';
  for (const LibraryName& n : marker.unsettled) out += n.uuid.toLatin1() + '.' + QFile::encodeName(n.extension) + '\n';
  return out;
}

std::optional<Marker> parseMarker(const QByteArray& text) {
  // Each line is written with its newline, so text cut off within a line is refused here.
  if (!text.endsWith('\n')) return std::nullopt;
  QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
  if (lines.size() < 3 || lines[0] != kMarkerHeader) return std::nullopt;
  const auto library = parseStamp(lines[1], "lib");
  const auto thumbnails = parseStamp(lines[2], "thumbs");
  if (!library || !thumbnails) return std::nullopt;
  Marker m{*library, *thumbnails, {}};
  for (qsizetype i = 3; i < lines.size(); ++i) {
    const auto name = parseLibraryFileName(QFile::decodeName(lines[i]));
    // One bad name spoils the whole marker: skipping it could hide an unsettled file, while
    // refusing the marker leads to a full listing.
    if (!name) return std::nullopt;
    m.unsettled.push_back(*name);
  }
  return m;
}

std::optional<LibraryName> parseLibraryFileName(const QString& name) {
  const QByteArray bytes = QFile::encodeName(name);
  Key key;
  if (bytes.size() < 38 || bytes[36] != '.' || !parseKey(bytes.constData(), 36, &key)) return std::nullopt;
  const QString extension = extensionText(bytes.constData() + 37, std::size_t(bytes.size() - 37));
  if (extension.isEmpty()) return std::nullopt;
  return LibraryName{name.left(36), extension};
}

std::vector<Key> knownUuids(const QString& databaseFile) {
  auto db = openReadOnly(databaseFile);
  auto rows = prepare(db.get(), "SELECT uuid FROM library", databaseFile);
  std::vector<Key> out;
  for (;;) {
    const int rc = sqlite3_step(rows.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) failStep(db.get(), databaseFile);
    // The text is fetched before its size, as sqlite3_column_bytes() then gives the length of that
    // UTF-8 form. A uuid that is null or spelt otherwise is passed over; no file name the listing
    // accepts could match it.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0));
    Key key;
    if (text && parseKey(text, std::size_t(sqlite3_column_bytes(rows.get(), 0)), &key)) out.push_back(key);
  }
  return out;
}

Result recover(const QString& dataDir, const Options& options) {
  const QString markerFile = layout::orderlyExitFile(dataDir);
  std::optional<Marker> marker;
  std::int64_t markerNs = 0;
  {
    QFile f(markerFile);
    shell::platform::FileStamp stamp;
    if (f.open(QIODevice::ReadOnly) && shell::platform::fileStamp(f.handle(), &stamp) == 0) {
      marker = parseMarker(f.read(1 << 24));
      markerNs = stamp.mtimeSec * 1000000000LL + stamp.mtimeNsec;
    }
  }
  // Taken at once: a kill from here on leaves no marker, so the next start
  // lists.
  removeMarker(dataDir);
  Result result;
  const auto library = stampOf(layout::libraryFolder(dataDir));
  const auto thumbnails = stampOf(layout::thumbnailFolder(dataDir));
  // File times come from a coarse clock: a folder changed in the same tick
  // as the marker was written could change again, unseen, within that tick.
  // Only a folder last changed strictly before the marker is trusted.
  const auto before = [markerNs](const FolderStamp& s) { return s.mtimeSec * 1000000000LL + s.mtimeNsec < markerNs; };
  // Device, inode and time must all be unchanged for both folders. A folder changed at 5.004 s
  // with a marker written at 5.004 s is listed, as its time is not strictly earlier.
  if (marker && library && thumbnails && marker->library == *library && marker->thumbnails == *thumbnails &&
      before(*library) && before(*thumbnails)) {
    recoverUnsettled(dataDir, options, marker->unsettled, &result);
    return result;
  }
  result.listed = true;
  recoverListed(dataDir, options, &result);
  return result;
}

bool writeMarker(const QString& dataDir, std::vector<LibraryName> unsettled) {
  // The marker lies beside the two folders, not in them, so writing it after taking the stamps
  // changes neither folder's time.
  const auto library = stampOf(layout::libraryFolder(dataDir));
  const auto thumbnails = stampOf(layout::thumbnailFolder(dataDir));
  if (!library || !thumbnails) {
    removeMarker(dataDir);
    return false;
  }
  try {
    shell::atomic_file::write(layout::orderlyExitFile(dataDir), formatMarker({*library, *thumbnails, std::move(unsettled)}));
  } catch (const shell::atomic_file::Error&) {
    // An older marker must not outlive a failed write: its names would be those of an earlier
    // exit.
    removeMarker(dataDir);
    return false;
  }
  return true;
}

// The result is ignored, as having no marker is an ordinary state: a start after a kill finds
// none.
void removeMarker(const QString& dataDir) { ::unlink(QFile::encodeName(layout::orderlyExitFile(dataDir)).constData()); }

}  // namespace kivara::library::recovery
