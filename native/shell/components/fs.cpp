// File access for pages. Every path is checked against the file scope.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/app_handle.h"
#include "shell/runtime.h"
#include "shell/scope.h"
#include "table.h"

namespace shell {

namespace {

QString scoped(Invocation& inv, const QString& key) {
  const QString path = args::requirePath(inv, key);
  const QString allowed = inv.app->fsScope().resolveAllowed(path);
  if (allowed.isEmpty()) throw CommandError(QStringLiteral("path not allowed on the configured scope: %1").arg(path));
  return allowed;
}

// File work runs on the async runtime so a slow disk never stalls the window.
void onWorker(Invocation& inv, std::function<QJsonValue()> work) {
  auto reply = inv.reply;
  runtime::spawn([reply, work = std::move(work)] {
    try {
      reply->resolve(work());
    } catch (const CommandError& e) {
      reply->reject(e.text());
    } catch (const std::exception& e) {
      reply->reject(QString::fromUtf8(e.what()));
    }
  });
}

[[noreturn]] void fail(const QString& what, const QString& path, const QString& why) {
  throw CommandError(QStringLiteral("failed to %1 %2: %3").arg(what, path, why));
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (QFileInfo(path).isDir()) fail("read", path, "is a directory");
  if (!f.open(QIODevice::ReadOnly)) fail("read", path, f.errorString());
  return f.readAll();
}

// Written beside the target under a fresh name, synced and renamed over it:
// a crash mid-write never leaves a truncated file, and two writers to one
// target never share a temporary. The rename replaces the target's own entry,
// so a symlink that appears there after the scope check is replaced, never
// followed out of the scope (QSaveFile would write through it).
void placeAtomically(const QString& path, const char* what, const std::function<bool(int fd)>& fill) {
  const QString dir = QFileInfo(path).path();
  const QString tmp = QStringLiteral("%1/.%2.%3.part")
                          .arg(dir, QFileInfo(path).fileName())
                          .arg(QRandomGenerator::global()->generate64(), 16, 16, QChar('0'));
  const QByteArray nativeTmp = QFile::encodeName(tmp);
  const int fd = ::open(nativeTmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) fail(what, path, QString::fromLocal8Bit(strerror(errno)));
  // A replaced file keeps its permission bits.
  struct stat st;
  if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  int why = 0;
  if (!fill(fd)) why = errno ? errno : EIO;
  else if (::fsync(fd) != 0) why = errno;
  ::close(fd);
  if (!why && ::rename(nativeTmp.constData(), QFile::encodeName(path).constData()) != 0) why = errno;
  if (why) {
    ::unlink(nativeTmp.constData());
    fail(what, path, QString::fromLocal8Bit(strerror(why)));
  }
  const int dfd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

bool writeFd(int fd, const char* data, qint64 size) {
  errno = 0;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size_t(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

void writeAll(const QString& path, const QByteArray& data) {
  placeAtomically(path, "write", [&](int fd) { return writeFd(fd, data.constData(), data.size()); });
}

void copyInto(const QString& from, const QString& to) {
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly)) fail("copy", from, in.errorString());
  placeAtomically(to, "copy", [&](int fd) {
    // The copy carries the source's permission bits, as QFile::copy did.
    struct stat st;
    if (::fstat(in.handle(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (;;) {
      const qint64 n = in.read(buf.data(), buf.size());
      if (n < 0) {
        errno = EIO;
        return false;
      }
      if (n == 0) return true;
      if (!writeFd(fd, buf.constData(), n)) return false;
    }
  });
}

class FsComponent : public TableComponent {
 public:
  FsComponent() : TableComponent("fs") {
    on("read_text_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onWorker(inv, [p] { return QJsonValue(QString::fromUtf8(readAll(p))); });
    });
    on("read_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onWorker(inv, [p] { return QJsonValue(QString::fromLatin1(readAll(p).toBase64())); });
    });
    on("write_text_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      const QString contents = args::requireString(inv, "contents");
      onWorker(inv, [p, contents] {
        writeAll(p, contents.toUtf8());
        return QJsonValue();
      });
    });
    on("write_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      const QByteArray data = QByteArray::fromBase64(args::requireString(inv, "contents").toLatin1());
      onWorker(inv, [p, data] {
        writeAll(p, data);
        return QJsonValue();
      });
    });
    on("exists", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      inv.reply->resolve(QFileInfo::exists(p));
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
      onWorker(inv, [from, to] {
        if (QFileInfo(from).isDir()) fail("copy", from, "is a directory");
        copyInto(from, to);
        return QJsonValue();
      });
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
      onWorker(inv, [p, recursive] {
        QDir d(p);
        if (!d.exists()) fail("remove directory", p, "no such directory");
        const bool ok = recursive ? d.removeRecursively() : QDir().rmdir(p);
        if (!ok) fail("remove directory", p, recursive ? "could not remove everything" : "directory not empty");
        return QJsonValue();
      });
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
    on("rename_file", [](Invocation& inv) {
      const QString from = scoped(inv, "oldPath");
      const QString to = scoped(inv, "newPath");
      onWorker(inv, [from, to] {
        if (::rename(from.toUtf8().constData(), to.toUtf8().constData()) != 0)
          fail("rename", from, QString::fromLocal8Bit(strerror(errno)));
        return QJsonValue();
      });
    });
  }
};

}  // namespace

std::unique_ptr<Component> makeFsComponent() { return std::make_unique<FsComponent>(); }

}  // namespace shell
