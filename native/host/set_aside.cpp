/*
 * Keeps the files of deleted entries in a folder per batch until they are put back or thrown out.
 * begin checks the entries, makes the folder and writes a record; move, trash and drop each read
 * that record again from disk and work out their paths from it. Moving back turns its state from
 * deleting to restoring, after which trash, a move aside and the exit leave the batch alone.
 * handle checks the data directory, then gives the file work to spawnCommand. The one thing shared
 * in memory is the set of directories begun in this session, which the exit component walks.
 */
#include "set_aside.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "library/layout.h"
#include "named_files.h"
#include "shell/atomic_file.h"
#include "shell/platform/platform.h"
#include "shell/runtime.h"

namespace kivara::set_aside {

namespace {

namespace layout = library::layout;

// The two states a record may hold; readRecord refuses any other text. The only change between
// them is from deleting to restoring, made in move.
const QString kDeleting = QStringLiteral("deleting");
const QString kRestoring = QStringLiteral("restoring");

// What the file work needs of a row. readEntry has checked uuid and extension, which go into
// paths; name is only passed on for the trash.
struct Entry {
  QString uuid;
  QString extension;  // as the row holds it; "" for rows older than extensions
  QString name;
};

struct Record {
  QString state;
  QJsonArray raw;  // the page's, written back unchanged
  // Parsed from raw: the paths come from here, while raw is what goes back to disk and to the
  // page.
  std::vector<Entry> entries;
};

// Data directories a batch was begun in this session: the exit looks there.
std::mutex sessionMu;
// Filled by begin and copied by the exit, both under sessionMu. Nothing is taken out when a batch
// ends, so the exit may visit a directory with no batch left, where list answers an empty array.
QSet<QString> sessionDirs;

// Rows older than extensions hold GIFs, as their files' names say.
QString fileExtension(const Entry& e) { return e.extension.isEmpty() ? QStringLiteral("gif") : e.extension; }

// lstat does not follow links, so a link to a folder is not a real folder here; neither is a
// missing path.
bool isRealFolder(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling link counts as present too: the question is whether the name is taken, not what it
// leads to.
bool present(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The batch's folder; the name must be a UUID and neither .deleted nor the
// folder may be a link, so nothing done here leaves the data directory.
QString batchFolder(const QString& dir, const QString& batch, bool mustExist = true) {
  if (!layout::isUuidText(batch)) throw shell::CommandError(QStringLiteral("not a batch of deleted entries: %1").arg(batch));
  const QString root = layout::keptAsideFolder(dir);
  const QString folder = layout::keptAsideBatch(dir, batch);
  // A root that is missing passes, as the first begin in a data directory has yet to make it.
  if (present(root) && !isRealFolder(root)) throw shell::CommandError(QStringLiteral("not a folder: %1").arg(root));
  // begin passes false for mustExist, since its folder must not be there yet; the other callers
  // need one.
  if (mustExist && !isRealFolder(folder)) throw shell::CommandError(QStringLiteral("no such batch of deleted entries: %1").arg(folder));
  return folder;
}

Entry readEntry(const QJsonValue& v) {
  // Anything but an object turns into an empty one, and a missing key into "", so odd input
  // reaches the checks below.
  const QJsonObject o = v.toObject();
  Entry e{o.value(QStringLiteral("uuid")).toString(), o.value(QStringLiteral("extension")).toString(),
          o.value(QStringLiteral("name")).toString()};
  if (!v.isObject() || !layout::isUuidText(e.uuid)) throw shell::CommandError(QStringLiteral("not an entry's UUID: %1").arg(e.uuid));
  if (!layout::isExtensionText(e.extension)) throw shell::CommandError(QStringLiteral("not an extension: %1").arg(e.extension));
  return e;
}

// The first bad entry throws, so a list is taken whole or not at all.
std::vector<Entry> readEntries(const QJsonArray& list) {
  std::vector<Entry> out;
  for (const QJsonValue& v : list) out.push_back(readEntry(v));
  return out;
}

// entries is the page's own array, not the parsed one, so fields unknown here survive a change of
// state.
void writeRecord(const QString& dir, const QString& batch, const QString& state, const QJsonArray& entries) {
  const QJsonObject o{{"state", state}, {"entries", entries}};
  try {
    shell::atomic_file::write(layout::keptAsideRecord(dir, batch), QJsonDocument(o).toJson(QJsonDocument::Compact), 0600);
  } catch (const shell::atomic_file::Error& e) {
    throw shell::CommandError(QStringLiteral("cannot write the record of %1: %2").arg(batch, errnoText(e.code())));
  }
}

Record readRecord(const QString& dir, const QString& batch) {
  QFile f(layout::keptAsideRecord(dir, batch));
  if (!f.open(QIODevice::ReadOnly)) throw shell::CommandError(QStringLiteral("cannot read %1: %2").arg(f.fileName(), f.errorString()));
  // Text that does not parse gives an empty object, whose state "" is refused below, rather than a
  // batch with no entries.
  const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
  Record r{o.value(QStringLiteral("state")).toString(), o.value(QStringLiteral("entries")).toArray(), {}};
  if (r.state != kDeleting && r.state != kRestoring)
    throw shell::CommandError(QStringLiteral("not a record of deleted entries: %1").arg(f.fileName()));
  // Checked again on each read, because the uuids and extensions are about to become paths.
  r.entries = readEntries(r.raw);
  return r;
}

// A real folder already there is accepted, so batches can share .deleted; a file or a link under
// the name is refused.
void makeFolder(const QString& path) {
  if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && !(errno == EEXIST && isRealFolder(path)))
    throw shell::CommandError(QStringLiteral("cannot make the folder %1: %2").arg(path, errnoText(errno)));
}

// Renames without ever replacing a file; where the file system cannot do that
// in one step, a link and an unlink do it. 0 or an errno value.
int moveNoReplace(const QString& from, const QString& to) {
  const int err = shell::platform::renameNoReplace(from, to);
  // Only ENOTSUP leads to the fallback. Other errors go to the caller, which tells EEXIST and
  // ENOENT apart from the rest.
  if (err != ENOTSUP) return err;
  const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
  // link fails with EEXIST when the new name is taken, which keeps the rule against replacing. A
  // stop before the unlink leaves the file under both names, not under none.
  if (::link(f.constData(), t.constData()) != 0) return errno;
  ::unlink(f.constData());
  return 0;
}

// The library file's and the thumbnail's place in lib/ and thumbs/, and
// kept aside.
struct Places {
  QString libraryFile, thumbnail, keptFile, keptThumbnail;
};

// An entry with extension "" gets .gif paths on both sides, so what move put aside is found again
// by trash and drop.
Places placesOf(const QString& dir, const QString& batch, const Entry& e) {
  return {layout::libraryFile(dir, e.uuid, fileExtension(e)), layout::thumbnailFile(dir, e.uuid),
          layout::keptAsideLibraryFile(dir, batch, e.uuid, fileExtension(e)), layout::keptAsideThumbnail(dir, batch, e.uuid)};
}

// Passing over ENOENT makes a move repeatable: a second run after a stop half way skips what has
// moved and does the rest. A throw leaves the files moved before it where they are now.
void moveOne(const QString& from, const QString& to) {
  const int err = moveNoReplace(from, to);
  if (err == 0 || err == ENOENT) return;  // gone already: nothing to move
  if (err == EEXIST) throw shell::CommandError(QStringLiteral("cannot move %1: %2 is taken").arg(from, to));
  throw shell::CommandError(QStringLiteral("cannot move %1 to %2: %3").arg(from, to, errnoText(err)));
}

// A rename changes folders, not the file, so the folders on both sides are synced for the moves to
// last.
void syncFolders(const QStringList& folders) {
  for (const QString& f : folders) shell::platform::syncFolder(f);
}

// The files of a batch still "deleting" to the trash, the thumbnails
// deleted; answers how many went to the trash.
int trashKept(const QString& dir, const QString& batch, const Record& r) {
  const QString folder = layout::keptAsideBatch(dir, batch);
  int trashed = 0;
  for (const Entry& e : r.entries) {
    const Places p = placesOf(dir, batch, e);
    // A kept file can be missing when a move covered only some entries, or when an earlier pass
    // was cut short; it is not counted.
    if (present(p.keptFile)) {
      // The staging name lies inside the batch's folder and carries the uuid, so entries of one
      // batch do not collide.
      const QString staging = folder + QStringLiteral("/.trash-") + e.uuid;
      if (named_files::trashUnderName(p.keptFile, staging, e.name, e.extension, e.uuid, p.libraryFile)) ++trashed;
      else if (::unlink(QFile::encodeName(p.keptFile).constData()) != 0 && errno != ENOENT)
        throw shell::CommandError(QStringLiteral("cannot delete %1: %2").arg(p.keptFile, errnoText(errno)));
    }
    // Tried without looking first: an entry without a kept thumbnail gives ENOENT, which is no
    // error.
    if (::unlink(QFile::encodeName(p.keptThumbnail).constData()) != 0 && errno != ENOENT)
      throw shell::CommandError(QStringLiteral("cannot delete %1: %2").arg(p.keptThumbnail, errnoText(errno)));
  }
  return trashed;
}

// Ends the batch, as list finds batches by their folders. The parent is synced so that the removal
// lasts.
void removeFolder(const QString& folder) {
  if (!QDir(folder).removeRecursively()) throw shell::CommandError(QStringLiteral("cannot remove %1").arg(folder));
  shell::platform::syncFolder(QFileInfo(folder).path());
}

}  // namespace

void begin(const QString& dir, const QString& batch, const QJsonArray& entries) {
  readEntries(entries);  // refused before anything is made
  const QString folder = batchFolder(dir, batch, false);
  makeFolder(layout::keptAsideFolder(dir));
  // Unlike makeFolder this accepts no existing folder, so a batch name used twice fails here,
  // before its record could be overwritten.
  if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
    throw shell::CommandError(QStringLiteral("cannot make the folder %1: %2").arg(folder, errnoText(errno)));
  makeFolder(layout::libraryFolder(folder));
  makeFolder(layout::thumbnailFolder(folder));
  // Written last, so a record on disk means that both subfolders exist.
  writeRecord(dir, batch, kDeleting, entries);
  {
    std::lock_guard lock(sessionMu);
    sessionDirs.insert(dir);
  }
}

void move(const QString& dir, const QString& batch, Direction direction, const std::optional<QSet<QString>>& only) {
  const QString folder = batchFolder(dir, batch);
  Record r = readRecord(dir, batch);
  // All four must be real folders before anything moves: with one missing, each rename would fail
  // with ENOENT, which moveOne takes for a file already gone.
  const QStringList folders{layout::libraryFolder(dir), layout::thumbnailFolder(dir), layout::libraryFolder(folder),
                            layout::thumbnailFolder(folder)};
  for (const QString& f : folders)
    if (!isRealFolder(f)) throw shell::CommandError(QStringLiteral("not a folder: %1").arg(f));
  std::vector<Places> places;
  // The loop goes over the record, so a uuid in only that the batch does not hold has no effect.
  for (const Entry& e : r.entries)
    if (!only || only->contains(e.uuid)) places.push_back(placesOf(dir, batch, e));
  if (direction == Direction::Aside) {
    if (r.state != kDeleting) throw shell::CommandError(QStringLiteral("the batch %1 is being restored").arg(batch));
    for (const Places& p : places) {
      moveOne(p.libraryFile, p.keptFile);
      moveOne(p.thumbnail, p.keptThumbnail);
    }
  } else {
    // A name taken on the way back refuses the undo before anything moves.
    for (const Places& p : places) {
      // Only both names present is a clash. With the kept file gone, the one in lib/ counts as
      // already back, so a repeated undo passes.
      for (const auto& [from, to] : {std::pair{p.keptFile, p.libraryFile}, std::pair{p.keptThumbnail, p.thumbnail}})
        if (present(from) && present(to)) throw shell::CommandError(QStringLiteral("cannot move %1 back: %2 is taken").arg(from, to));
    }
    // On disk before the first file moves: marked afterwards, a stop in between would leave a
    // batch that reads deleting with files already back, and a later exit would trash the others.
    if (r.state != kRestoring) writeRecord(dir, batch, kRestoring, r.raw);
    for (const Places& p : places) {
      moveOne(p.keptFile, p.libraryFile);
      moveOne(p.keptThumbnail, p.thumbnail);
    }
  }
  syncFolders(folders);
}

int trash(const QString& dir, const QString& batch) {
  const QString folder = batchFolder(dir, batch);
  const Record r = readRecord(dir, batch);
  if (r.state != kDeleting) throw shell::CommandError(QStringLiteral("the batch %1 is being restored").arg(batch));
  const int trashed = trashKept(dir, batch, r);
  // Not reached when trashKept throws: the folder and its record stay, and the command can be
  // repeated for what is left.
  removeFolder(folder);
  return trashed;
}

void drop(const QString& dir, const QString& batch) {
  const QString folder = batchFolder(dir, batch);
  const Record r = readRecord(dir, batch);
  for (const Entry& e : r.entries) {
    const Places p = placesOf(dir, batch, e);
    // Both kept places of every entry are looked at first, because removing the folder would
    // delete a file still in it for good. The state is not asked for.
    for (const QString& kept : {p.keptFile, p.keptThumbnail})
      if (present(kept)) throw shell::CommandError(QStringLiteral("%1 is still kept aside").arg(kept));
  }
  removeFolder(folder);
}

QJsonArray list(const QString& dir) {
  QJsonArray out;
  const QString root = layout::keptAsideFolder(dir);
  if (!isRealFolder(root)) return out;
  for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
    // QDir::Dirs also lists links to folders, which isRealFolder drops.
    if (!layout::isUuidText(name) || !isRealFolder(layout::keptAsideBatch(dir, name))) continue;
    if (!present(layout::keptAsideRecord(dir, name))) {
      // A begin cut short: its record never landed, so no file was moved
      // there (the files move only after the rows are gone, after the record).
      const QString folder = layout::keptAsideBatch(dir, name);
      // A subfolder that begin never got to make counts as empty too. A folder holding files but
      // no record is kept, yet left out of the answer.
      const bool empty = QDir(layout::libraryFolder(folder)).isEmpty() && QDir(layout::thumbnailFolder(folder)).isEmpty();
      if (empty) QDir(folder).removeRecursively();
      continue;
    }
    try {
      const Record r = readRecord(dir, name);
      out.append(QJsonObject{{"batch", name}, {"state", r.state}, {"entries", r.raw}});
    } catch (const shell::CommandError& e) {
      // Written atomically, so only another program makes one unreadable;
      // its files stay where they are, for a person to look at.
      std::fprintf(stderr, "deleted entries: %s\n", e.text().toUtf8().constData());
    }
  }
  return out;
}

void finishAtExit(const QString& dir) {
  for (const QJsonValue& v : list(dir)) {
    const QString batch = v.toObject().value(QStringLiteral("batch")).toString();
    try {
      const Record r = readRecord(dir, batch);
      // An undo under way is the next start's to finish: it has the rows.
      if (r.state != kDeleting) continue;
      trashKept(dir, batch, r);
      bool allOut = true;
      // With two entries, one trashed and the other still in lib/, allOut is false and the record
      // stays.
      for (const Entry& e : r.entries) allOut = allOut && !present(placesOf(dir, batch, e).libraryFile);
      if (allOut) removeFolder(layout::keptAsideBatch(dir, batch));
    } catch (const shell::CommandError& e) {
      std::fprintf(stderr, "deleted entries of %s: %s\n", batch.toUtf8().constData(), e.text().toUtf8().constData());
    }
  }
}

namespace {

// Leaves the UUID check to batchFolder, which begin, move, trash and drop all call.
QString requireBatch(const QJsonObject& args, const QString& command) {
  return shell::args::requireString(args, QStringLiteral("batch"), command);
}

class ExitTrash : public shell::Component {
 public:
  QString name() const override { return QStringLiteral("kept-aside-exit"); }
  bool handle(const QString&, shell::Invocation&) override { return false; }
  void onExit(shell::AppHandle&) override {
    QSet<QString> dirs;
    {
      std::lock_guard lock(sessionMu);
      // Copied so that the lock is not held during the slow file work.
      dirs = sessionDirs;
    }
    for (const QString& dir : dirs) {
      // A try for each directory, so that a failure in one does not keep the others from being
      // finished.
      try {
        finishAtExit(dir);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "deleted entries in %s: %s\n", dir.toUtf8().constData(), e.what());
      }
    }
  }
};

}  // namespace

bool handle(shell::Invocation& inv) {
  const QString& c = inv.command;
  if (c == QLatin1String("set_aside_begin")) {
    const QString dir = requireDataDir(inv.args, c);
    const QJsonValue entries = inv.args.value(QStringLiteral("entries"));
    if (!entries.isArray()) throw shell::CommandError(QStringLiteral("invalid args `entries` for command `%1`: expected a list").arg(c));
    // The lambda holds the checked dir by value and is given its arguments, so it refers to
    // nothing local to handle.
    spawnCommand(inv, [dir](const QJsonObject& args, const QString& command) -> QJsonValue {
      begin(dir, requireBatch(args, command), args.value(QStringLiteral("entries")).toArray());
      return QJsonValue::Null;
    });
    return true;
  }
  if (c == QLatin1String("set_aside_move")) {
    const QString dir = requireDataDir(inv.args, c);
    const QString way = shell::args::requireString(inv.args, QStringLiteral("direction"), c);
    if (way != QLatin1String("aside") && way != QLatin1String("back"))
      throw shell::CommandError(QStringLiteral("invalid args `direction` for command `%1`: expected \"aside\" or \"back\"").arg(c));
    // Left unset, it means every entry, which is also what a value that is no list gives. An empty
    // list is set and moves no file, though a move back still marks the record restoring.
    std::optional<QSet<QString>> only;
    if (const QJsonValue v = inv.args.value(QStringLiteral("only")); v.isArray()) {
      only.emplace();
      for (const QJsonValue& u : v.toArray()) only->insert(u.toString());
    }
    spawnCommand(inv, [dir, way, only](const QJsonObject& args, const QString& command) -> QJsonValue {
      move(dir, requireBatch(args, command), way == QLatin1String("back") ? Direction::Back : Direction::Aside, only);
      return QJsonValue::Null;
    });
    return true;
  }
  if (c == QLatin1String("set_aside_trash")) {
    const QString dir = requireDataDir(inv.args, c);
    spawnCommand(inv, [dir](const QJsonObject& args, const QString& command) -> QJsonValue {
      return trash(dir, requireBatch(args, command));
    });
    return true;
  }
  if (c == QLatin1String("set_aside_drop")) {
    const QString dir = requireDataDir(inv.args, c);
    spawnCommand(inv, [dir](const QJsonObject& args, const QString& command) -> QJsonValue {
      drop(dir, requireBatch(args, command));
      return QJsonValue::Null;
    });
    return true;
  }
  if (c == QLatin1String("set_aside_list")) {
    const QString dir = requireDataDir(inv.args, c);
    spawnCommand(inv, [dir](const QJsonObject&, const QString&) -> QJsonValue { return list(dir); });
    return true;
  }
  return false;
}

std::unique_ptr<shell::Component> create() { return std::make_unique<ExitTrash>(); }

}  // namespace kivara::set_aside
