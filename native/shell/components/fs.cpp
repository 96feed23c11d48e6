// File access for pages. Every path is checked against the file scope.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/app_handle.h"
#include "shell/atomic_file.h"
#include "shell/runtime.h"
#include "shell/scope.h"
#include "table.h"

namespace shell {

namespace {

QString scoped(Invocation& inv, const QString& key) {
  return inv.app->fsScope().requireAllowed(args::requirePath(inv, key));
}

// Answers with what work returns or throws.
void answer(const ReplyPtr& reply, const std::function<QJsonValue()>& work) {
  try {
    reply->resolve(work());
  } catch (const CommandError& e) {
    reply->reject(e.text());
  } catch (const std::exception& e) {
    reply->reject(QString::fromUtf8(e.what()));
  }
}

// File work runs on the async runtime so a slow disk never stalls the window:
// short work (a stat, a listing, a small read or write) on the short lane, so
// it never waits behind imports and copies on the long one.
void onWorker(Invocation& inv, std::function<QJsonValue()> work, runtime::Lane lane = runtime::Lane::Short) {
  runtime::spawn(lane, [reply = inv.reply, work = std::move(work)] { answer(reply, work); });
}

[[noreturn]] void fail(const QString& what, const QString& path, const QString& why) {
  throw CommandError(QStringLiteral("failed to %1 %2: %3").arg(what, path, why));
}

// Above this a read or write counts as long work.
constexpr qint64 kShortBytes = 4 * 1024 * 1024;

// A read starts on the short lane and moves to the long one when the file
// turns out to be large, or not a regular file at all (a pipe or a device may
// block until someone writes).
void onReader(Invocation& inv, const QString& path, std::function<QJsonValue()> work) {
  runtime::spawn(runtime::Lane::Short, [reply = inv.reply, path, work = std::move(work)] {
    const QFileInfo fi(path);
    if (!fi.isFile() || fi.size() > kShortBytes) runtime::spawn(runtime::Lane::Long, [reply, work] { answer(reply, work); });
    else answer(reply, work);
  });
}

runtime::Lane laneForWrite(qsizetype bytes) { return bytes > kShortBytes ? runtime::Lane::Long : runtime::Lane::Short; }

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (QFileInfo(path).isDir()) fail("read", path, "is a directory");
  if (!f.open(QIODevice::ReadOnly)) fail("read", path, f.errorString());
  return f.readAll();
}

// The atomic writer replaces the target's own entry: a symlink that appears
// there after the scope check is replaced, never followed out of the scope.
void writeAll(const QString& path, const QByteArray& data) {
  try {
    atomic_file::write(path, data);
  } catch (const atomic_file::Error& e) {
    fail("write", path, QString::fromLocal8Bit(std::strerror(e.code())));
  }
}

void copyInto(const QString& from, const QString& to) {
  try {
    atomic_file::copy(from, to);
  } catch (const atomic_file::Error& e) {
    fail("copy", e.step() == atomic_file::Step::Source ? from : to, QString::fromLocal8Bit(std::strerror(e.code())));
  }
}

class FsComponent : public TableComponent {
 public:
  FsComponent() : TableComponent("fs") {
    on("read_text_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onReader(inv, p, [p] { return QJsonValue(QString::fromUtf8(readAll(p))); });
    });
    on("read_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onReader(inv, p, [p] { return QJsonValue(QString::fromLatin1(readAll(p).toBase64())); });
    });
    on("write_text_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      const QString contents = args::requireString(inv, "contents");
      onWorker(
          inv,
          [p, contents] {
            writeAll(p, contents.toUtf8());
            return QJsonValue();
          },
          laneForWrite(contents.size()));
    });
    on("write_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      const QByteArray data = QByteArray::fromBase64(args::requireString(inv, "contents").toLatin1());
      onWorker(
          inv,
          [p, data] {
            writeAll(p, data);
            return QJsonValue();
          },
          laneForWrite(data.size()));
    });
    on("exists", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onWorker(inv, [p] { return QJsonValue(QFileInfo::exists(p)); });
    });
    on("stat", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onWorker(inv, [p] {
        const QFileInfo fi(p);
        if (!fi.exists()) fail("stat", p, "No such file or directory (os error 2)");
        return QJsonValue(QJsonObject{{"size", double(fi.size())},
                                      {"mtimeMs", double(fi.lastModified().toMSecsSinceEpoch())},
                                      {"isFile", fi.isFile()},
                                      {"isDirectory", fi.isDir()}});
      });
    });
    on("read_dir", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onWorker(inv, [p] {
        QDir d(p);
        if (!d.exists()) fail("read directory", p, "no such directory");
        QJsonArray out;
        for (const QFileInfo& fi : d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
          out.append(QJsonObject{{"name", fi.fileName()},
                                 {"path", fi.absoluteFilePath()},
                                 {"isDirectory", fi.isDir()},
                                 {"isFile", fi.isFile()}});
        }
        return QJsonValue(out);
      });
    });
    on("copy_file", [](Invocation& inv) {
      const QString from = scoped(inv, "source");
      const QString to = scoped(inv, "destination");
      onWorker(
          inv,
          [from, to] {
            if (QFileInfo(from).isDir()) fail("copy", from, "is a directory");
            copyInto(from, to);
            return QJsonValue();
          },
          runtime::Lane::Long);
    });
    on("create_dir", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      const bool recursive = args::optionalBool(inv, "recursive", false);
      onWorker(inv, [p, recursive] {
        const bool ok = recursive ? QDir().mkpath(p) : QDir().mkdir(p);
        if (!ok) fail("create directory", p, QFileInfo(p).dir().exists() ? "it may exist already" : "the parent folder does not exist");
        return QJsonValue();
      });
    });
    on("remove_dir", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      const bool recursive = args::optionalBool(inv, "recursive", false);
      onWorker(
          inv,
          [p, recursive] {
            QDir d(p);
            if (!d.exists()) fail("remove directory", p, "no such directory");
            const bool ok = recursive ? d.removeRecursively() : QDir().rmdir(p);
            if (!ok) fail("remove directory", p, recursive ? "could not remove everything" : "directory not empty");
            return QJsonValue();
          },
          recursive ? runtime::Lane::Long : runtime::Lane::Short);
    });
    on("remove_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onWorker(inv, [p] {
        QFile f(p);
        if (!QFileInfo::exists(p)) fail("remove", p, "No such file or directory (os error 2)");
        if (QFileInfo(p).isDir()) fail("remove", p, "is a directory");
        if (!f.remove()) fail("remove", p, f.errorString());
        return QJsonValue();
      });
    });
    // Answers true once the file is in the desktop's trash, false when there
    // is no trash to move it to (the file is then left where it was, for the
    // page to decide).
    on("move_to_trash", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      // The trash may be on another file system: a copy, so long work.
      onWorker(
          inv,
          [p] {
            const QFileInfo info(p);
            if (!info.exists() && !info.isSymLink()) fail("move to the trash", p, "No such file or directory (os error 2)");
            if (info.isDir()) fail("move to the trash", p, "is a directory");
            QFile f(p);
            if (f.moveToTrash()) return QJsonValue(true);
            if (!QFileInfo::exists(p)) fail("move to the trash", p, f.errorString());
            return QJsonValue(false);
          },
          runtime::Lane::Long);
    });
    on("rename_file", [](Invocation& inv) {
      const QString from = scoped(inv, "oldPath");
      const QString to = scoped(inv, "newPath");
      onWorker(inv, [from, to] {
        // The names the scope checked: a name toUtf8() spells otherwise (a
        // lone surrogate becomes "?") would move another file.
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
          fail("rename", from, QString::fromLocal8Bit(strerror(errno)));
        return QJsonValue();
      });
    });
  }
};

}  // namespace

std::unique_ptr<Component> makeFsComponent() { return std::make_unique<FsComponent>(); }

}  // namespace shell
