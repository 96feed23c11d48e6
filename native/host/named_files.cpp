#include "named_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "library/layout.h"
#include "shell/app_handle.h"
#include "shell/atomic_file.h"
#include "shell/platform/platform.h"
#include "shell/runtime.h"
#include "shell/scope.h"

namespace kivara::named_files {

namespace {

constexpr int kMaxNameBytes = 255;
// Enough for any folder a person exports into twice; past it the export
// fails for that entry rather than searching on.
constexpr int kMaxNumber = 9999;

bool isPlainExtension(QStringView text) {
  if (text.isEmpty() || text.size() > 8) return false;
  for (QChar c : text)
    if (c.unicode() > 0x7f || !c.isLetterOrNumber()) return false;
  return true;
}

bool trimmable(QChar c, bool leading) {
  return c == QLatin1Char('.') || c.isSpace() || (leading && c == QLatin1Char('-'));
}

QString trimmed(QString s) {
  qsizetype start = 0;
  while (start < s.size() && trimmable(s[start], true)) ++start;
  qsizetype end = s.size();
  while (end > start && trimmable(s[end - 1], false)) --end;
  return s.mid(start, end - start);
}

// Control characters, "/" and halves of a character become "_".
QString cleaned(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      out += c;
      out += text[++i];
    } else if (c.isSurrogate() || c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('/')) {
      out += QLatin1Char('_');
    } else {
      out += c;
    }
  }
  return out;
}

// The stem cut, whole characters at a time, to at most bytes in UTF-8.
QString cutToBytes(QString stem, qsizetype bytes) {
  while (!stem.isEmpty() && stem.toUtf8().size() > bytes) {
    stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
  }
  return stem;
}

// ---- the outgoing folder ----

// The folder holding this process's outgoing files.
QString ownFolder(const QString& root) { return root + QLatin1Char('/') + QString::number(::getpid()); }

void removeStale(const QString& root) {
  const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    bool ok = false;
    const qint64 pid = name.toLongLong(&ok);
    if (!ok || pid <= 0 || pid == ::getpid()) continue;
    // Gone processes only: another instance's files may be in a drop right now.
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    QDir(root + QLatin1Char('/') + name).removeRecursively();
  }
}

// ---- entries as the page names them ----

struct Entry {
  QString uuid;
  QString extension;
  QString name;
};

Entry readEntry(const QJsonObject& o, const QString& command) {
  Entry e;
  e.uuid = shell::args::requireString(o, QStringLiteral("uuid"), command);
  if (!library::layout::isUuidText(e.uuid)) throw shell::CommandError(QStringLiteral("not an entry's UUID: %1").arg(e.uuid));
  e.extension = o.value(QStringLiteral("extension")).toString();
  if (!library::layout::isExtensionText(e.extension))
    throw shell::CommandError(QStringLiteral("not an extension: %1").arg(e.extension));
  e.name = o.value(QStringLiteral("name")).toString();
  return e;
}

std::vector<Entry> readEntries(const QJsonObject& args, const QString& command) {
  const QJsonValue list = args.value(QStringLiteral("entries"));
  if (!list.isArray()) throw shell::CommandError(QStringLiteral("invalid args `entries` for command `%1`: expected a list").arg(command));
  std::vector<Entry> out;
  for (const QJsonValue& v : list.toArray()) {
    if (!v.isObject()) throw shell::CommandError(QStringLiteral("invalid args `entries` for command `%1`: expected records").arg(command));
    out.push_back(readEntry(v.toObject(), command));
  }
  return out;
}

QString libraryFile(const QString& dir, const Entry& e) {
  // Rows older than extensions hold GIFs, as their files' names say.
  return library::layout::libraryFile(dir, e.uuid, e.extension.isEmpty() ? QStringLiteral("gif") : e.extension);
}

// ---- outgoing_files ----

bool sameFile(const QByteArray& a, const QByteArray& b) {
  struct stat sa {}, sb {};
  if (::stat(a.constData(), &sa) != 0 || ::lstat(b.constData(), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
  // A link is the file itself; a copy made earlier is taken when its size
  // agrees, since a library file never changes.
  return (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) || sa.st_size == sb.st_size;
}

// The library file under its name in the entry's own folder; *copy set when
// it cannot be linked and must be copied (long work: the caller's to do).
QString linkOutgoing(const QString& root, const QString& dir, const Entry& e, QString* copyFrom) {
  const QString source = libraryFile(dir, e);
  if (!QFileInfo(source).isFile()) throw shell::CommandError(QStringLiteral("no library file for %1: %2").arg(e.uuid, source));
  const QString own = ownFolder(root);
  const QString folder = own + QLatin1Char('/') + e.uuid;
  if (!shell::platform::makePrivateFolder(own) || !shell::platform::makePrivateFolder(folder))
    throw shell::CommandError(QStringLiteral("cannot make the folder %1: %2").arg(folder, errnoText(errno)));
  const QString target = folder + QLatin1Char('/') + safeFileName(e.name, e.extension, e.uuid);
  const QByteArray s = QFile::encodeName(source), t = QFile::encodeName(target);
  if (sameFile(s, t)) return target;
  // The entry was renamed since: its earlier name goes.
  for (const QString& old : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
    QFile::remove(folder + QLatin1Char('/') + old);
  if (::link(s.constData(), t.constData()) == 0) return target;
  const int err = errno;
  if (err == EXDEV || err == EPERM || err == ENOTSUP || err == EMLINK || err == EOPNOTSUPP) {
    *copyFrom = source;
    return target;
  }
  throw shell::CommandError(QStringLiteral("cannot link %1 to %2: %3").arg(source, target, errnoText(err)));
}

void outgoingFiles(shell::Invocation& inv) {
  const QString dir = requireDataDir(inv.args, inv.command);
  const std::vector<Entry> entries = readEntries(inv.args, inv.command);
  const QString root = outgoingRoot();
  if (root.isEmpty()) throw shell::CommandError(QStringLiteral("no private folder for outgoing files"));
  auto reply = inv.reply;
  // Links are quick; a copy (another file system) moves to the long lane.
  shell::runtime::spawn(shell::runtime::Lane::Short, [reply, dir, entries, root] {
    QStringList paths;
    std::vector<std::pair<QString, QString>> copies;
    try {
      for (const Entry& e : entries) {
        QString copyFrom;
        paths << linkOutgoing(root, dir, e, &copyFrom);
        if (!copyFrom.isEmpty()) copies.emplace_back(copyFrom, paths.back());
      }
    } catch (const shell::CommandError& e) {
      reply->reject(e.text());
      return;
    }
    if (copies.empty()) {
      reply->resolve(QJsonArray::fromStringList(paths));
      return;
    }
    shell::runtime::spawn(shell::runtime::Lane::Long, [reply, paths, copies] {
      try {
        for (const auto& [from, to] : copies) shell::atomic_file::copy(from, to);
        reply->resolve(QJsonArray::fromStringList(paths));
      } catch (const std::exception& e) {
        reply->reject(QStringLiteral("cannot copy into the outgoing folder: %1").arg(QString::fromUtf8(e.what())));
      }
    });
  });
}

// ---- export_files ----

// Puts staged in folder under the first free form of the entry's name;
// answers the path. Never replaces a file.
QString placeUnderFreeName(const QString& staged, const QString& folder, const Entry& e) {
  const QByteArray from = QFile::encodeName(staged);
  for (int n = 1; n <= kMaxNumber; ++n) {
    const QString target = folder + QLatin1Char('/') + safeFileName(e.name, e.extension, e.uuid, n);
    const QByteArray to = QFile::encodeName(target);
    int err = shell::platform::renameNoReplace(staged, target);
    if (err == ENOTSUP) {
      // A file system without the one-step rename: a link fails the same way
      // on a taken name; one without links either gets a check, then a rename.
      if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        err = 0;
      } else {
        err = errno;
        if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP) {
          struct stat st {};
          if (::lstat(to.constData(), &st) == 0) err = EEXIST;
          else err = ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
        }
      }
    }
    if (err == 0) {
      shell::platform::syncFolder(folder);
      return target;
    }
    if (err != EEXIST) throw shell::CommandError(QStringLiteral("cannot name %1: %2").arg(target, errnoText(err)));
  }
  throw shell::CommandError(QStringLiteral("every numbered name is taken in %1").arg(folder));
}

QJsonObject exportOne(const QString& dir, const QString& folder, const Entry& e) {
  const QString source = libraryFile(dir, e);
  // A hidden name of its own until the copy is whole; then it takes the
  // entry's name in one step.
  quint64 random = 0;
  shell::platform::randomBytes(&random, sizeof random);
  const QString staged = folder + QStringLiteral("/.export-%1.part").arg(random, 16, 16, QLatin1Char('0'));
  try {
    shell::atomic_file::copy(source, staged);
    return QJsonObject{{"uuid", e.uuid}, {"path", placeUnderFreeName(staged, folder, e)}};
  } catch (const shell::atomic_file::Error& err) {
    QFile::remove(staged);
    const QString what = err.step() == shell::atomic_file::Step::Source ? QStringLiteral("cannot read %1").arg(source)
                                                                        : QStringLiteral("cannot write into %1").arg(folder);
    return QJsonObject{{"uuid", e.uuid}, {"error", QStringLiteral("%1: %2").arg(what, errnoText(err.code()))}};
  } catch (const shell::CommandError& err) {
    QFile::remove(staged);
    return QJsonObject{{"uuid", e.uuid}, {"error", err.text()}};
  }
}

void exportFiles(shell::Invocation& inv) {
  const QString dir = requireDataDir(inv.args, inv.command);
  const std::vector<Entry> entries = readEntries(inv.args, inv.command);
  const QString given = shell::args::requirePath(inv, QStringLiteral("folder"));
  const QString folder = inv.app->fsScope().requireAllowed(given);
  spawnCommand(inv, [dir, entries, folder](const QJsonObject&, const QString&) -> QJsonValue {
    if (!QFileInfo(folder).isDir()) throw shell::CommandError(QStringLiteral("not a folder: %1").arg(folder));
    QJsonArray out;
    for (const Entry& e : entries) {
      if (shell::runtime::shuttingDown()) {
        out.append(QJsonObject{{"uuid", e.uuid}, {"error", QStringLiteral("the application is leaving")}});
        continue;
      }
      out.append(exportOne(dir, folder, e));
    }
    return out;
  });
}

// ---- trash_entry_file ----

QJsonValue trashLibraryFile(const QString& dir, const Entry& e) {
  const QString source = libraryFile(dir, e);
  return trashUnderName(source, library::layout::trashStagingFolder(dir, e.uuid), e.name, e.extension, e.uuid, source);
}

void trashEntryFile(shell::Invocation& inv) {
  const QString dir = requireDataDir(inv.args, inv.command);
  const Entry e = readEntry(inv.args, inv.command);
  // The trash may be on another file system: a copy, so long work.
  spawnCommand(inv, [dir, e](const QJsonObject&, const QString&) { return trashLibraryFile(dir, e); });
}

class OutgoingCleaner : public shell::Component {
 public:
  QString name() const override { return QStringLiteral("outgoing-files"); }
  bool handle(const QString&, shell::Invocation&) override { return false; }
  void initialize(shell::AppHandle&, const QJsonValue&) override {
    const QString root = outgoingRoot();
    if (!root.isEmpty()) shell::runtime::spawn(shell::runtime::Lane::Short, [root] { removeStale(root); });
  }
  void onExit(shell::AppHandle&) override {
    const QString root = outgoingRoot();
    if (!root.isEmpty()) QDir(ownFolder(root)).removeRecursively();
  }
};

}  // namespace

// The file goes to the trash as a link under the entry's name, made in a
// folder beside it (same file system, so the same trash and no copy); only
// once the trash holds it does the file's own name go. A step that fails
// leaves the file where it was.
bool trashUnderName(const QString& source, const QString& staging, const QString& name, const QString& extension,
                    const QString& uuid, const QString& origin) {
  const QByteArray s = QFile::encodeName(source);
  struct stat st {};
  if (::lstat(s.constData(), &st) != 0) throw shell::CommandError(QStringLiteral("cannot trash %1: %2").arg(source, errnoText(errno)));
  QDir(staging).removeRecursively();  // left by a crash mid-way
  const QString named = staging + QLatin1Char('/') + safeFileName(name, extension, uuid);
  const QByteArray n = QFile::encodeName(named);
  if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0 || ::link(s.constData(), n.constData()) != 0) {
    // No second name to be had here: the file goes under its own.
    QDir(staging).removeRecursively();
    QFile f(source);
    if (f.moveToTrash()) return true;
    if (!QFileInfo::exists(source)) throw shell::CommandError(QStringLiteral("cannot trash %1: %2").arg(source, f.errorString()));
    return false;
  }
  QFile link(named);
  const bool trashed = link.moveToTrash();
  // Restored, it comes back as the library file, which the next start gives
  // its row again (the link's own way leads into a folder that is gone).
  if (trashed) shell::platform::setTrashOrigin(link.fileName(), named, origin);
  if (trashed && ::unlink(s.constData()) != 0 && errno != ENOENT) {
    const int err = errno;
    QDir(staging).removeRecursively();
    throw shell::CommandError(QStringLiteral("%1 is in the trash, but cannot be removed from the library: %2").arg(source, errnoText(err)));
  }
  QDir(staging).removeRecursively();
  return trashed;
}

QString safeFileName(const QString& name, const QString& extension, const QString& uuid, int number) {
  const QString ext = extension.isEmpty() ? QStringLiteral("gif") : extension;
  QString stem = name.trimmed();
  const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0 && isPlainExtension(QStringView(stem).mid(dot + 1))) stem.truncate(dot);
  stem = trimmed(cleaned(stem));
  if (stem.isEmpty()) stem = uuid;
  const QString tail = (number > 1 ? QStringLiteral(" (%1)").arg(number) : QString()) + QLatin1Char('.') + ext;
  stem = trimmed(cutToBytes(stem, kMaxNameBytes - tail.toUtf8().size()));
  if (stem.isEmpty()) stem = uuid;
  return stem + tail;
}


QString processFolder() {
  const QString root = outgoingRoot();
  return root.isEmpty() ? QString() : ownFolder(root);
}

QString outgoingRoot() {
  static std::once_flag once;
  static QString root;
  std::call_once(once, [] {
    const QString home = shell::platform::runtimeHome();
    QDir().mkpath(home);
    // The folder may be shared by every user (the temporary folder): one
    // private folder per user, refused when someone else made it.
    const QString path = home + QStringLiteral("/kivara-outgoing-") + QString::number(::getuid());
    if (!shell::platform::makePrivateFolder(path)) {
      std::fprintf(stderr, "outgoing files: cannot use %s\n", path.toUtf8().constData());
      return;
    }
    root = QFileInfo(path).canonicalFilePath();
  });
  return root;
}

bool handle(shell::Invocation& inv) {
  if (inv.command == QLatin1String("outgoing_files")) {
    outgoingFiles(inv);
    return true;
  }
  if (inv.command == QLatin1String("export_files")) {
    exportFiles(inv);
    return true;
  }
  if (inv.command == QLatin1String("trash_entry_file")) {
    trashEntryFile(inv);
    return true;
  }
  return false;
}

std::unique_ptr<shell::Component> create() { return std::make_unique<OutgoingCleaner>(); }

}  // namespace kivara::named_files
