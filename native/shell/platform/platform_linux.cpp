// The platform functions on Linux.
#include "shell/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>

#include <stdio.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "shell/atomic_file.h"
#include "shell/platform/posix.h"

namespace shell::platform {

namespace {
// $name when it holds an absolute path (the XDG base directory rules ignore a
// relative one), else the fallback under the home folder.
QString xdgFolder(const char* name, const char* fallback) {
  const QString base = qEnvironmentVariable(name);
  if (!base.isEmpty() && QDir::isAbsolutePath(base)) return QDir::cleanPath(base);
  return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback));
}
}  // namespace

QString dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

QString cacheHome() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

QString runtimeHome() {
  const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(dir)) return QDir::cleanPath(dir);
  return QDir::cleanPath(QDir::tempPath());
}

ShellProgram revealProgram(const QString& name) {
  // The file manager's D-Bus interface selects a file in its folder. gdbus
  // could call any method on the session bus, so only this one call, with one
  // file URL, is let through.
  ShellProgram reveal;
  reveal.name = name;
  reveal.program = QStringLiteral("gdbus");
  reveal.anyArgs = false;
  reveal.argValidators = {
      "call", "--session", "--dest", "org\\.freedesktop\\.FileManager1", "--object-path",
      "/org/freedesktop/FileManager1", "--method", "org\\.freedesktop\\.FileManager1\\.ShowItems",
      "\\['file://[^']+'\\]", "''"};
  return reveal;
}

std::optional<ShellProgram> folderOpenProgram(const QString& name) {
  // xdg-open hands a URL to the desktop's default handler for its type; a
  // folder URL (absolute, no query or fragment, ending in a separator) opens
  // the file manager the desktop prefers. A trailing separator after a
  // regular file's name does not resolve, so no file is ever launched.
  ShellProgram open;
  open.name = name;
  open.program = QStringLiteral("xdg-open");
  open.anyArgs = false;
  open.argValidators = {"file://(/[^/?#\\s]+)*/"};
  return open;
}

bool transparentWindows() { return false; }

InstallLayout installLayout(const QString& executableFolder, const QString& product) {
  return {executableFolder, QStringLiteral("share/") + product + QStringLiteral("/installation")};
}

int replaceProcess(const QByteArray& program, char* const argv[]) {
  return posix::replaceProcess(program, argv, "/proc/self/fd");
}

int copyContent(int in, int out, const Proceed& proceed) {
  for (;;) {
    if (proceed && !proceed()) return ECANCELED;
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 24, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // Not every pair of file systems supports it (EXDEV: between two of them,
    // as from a USB stick or tmpfs); plain reads and writes always work. What
    // was copied so far stays, and the offsets have moved past it.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      return posix::readWriteCopy(in, out, proceed);
    }
    return errno;
  }
}

int dataSync(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int syncFolder(const QString& folder) { return posix::syncFolder(folder, ::fsync); }

int fileStamp(int fd, FileStamp* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  *out = {std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec)};
  return 0;
}

Writers writersOf(int fd) {
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return Writers::None;
  }
  // EAGAIN: someone has it open for writing (or maps it writable). EACCES: a
  // file of another user and no CAP_LEASE; EINVAL: a file system without
  // leases (NFS, most FUSE ones). Then only the file's size and time tell.
  if (errno == EAGAIN || errno == EBUSY) return Writers::Present;
  return Writers::Unknown;
}

int exchangeEntries(const QString& a, const QString& b) {
  if (::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                  RENAME_EXCHANGE) == 0) {
    return 0;
  }
  // Kernels before 3.15 lack the call; file systems without the operation
  // (some FUSE and network ones) refuse the flag.
  const int err = errno;
  return err == ENOSYS || err == EINVAL || err == EOPNOTSUPP ? ENOTSUP : err;
}

int setTrashOrigin(const QString& trashedPath, const QString& movedFrom, const QString& originalPath) {
  // <trash>/files/<name> has its record in <trash>/info/<name>.trashinfo.
  const QFileInfo trashed(trashedPath);
  const QString info = trashed.dir().absolutePath() + QStringLiteral("/../info/") + trashed.fileName() + QStringLiteral(".trashinfo");
  QFile f(info);
  if (!f.open(QIODevice::ReadOnly)) return f.error() == QFileDevice::OpenError && !f.exists() ? ENOENT : EIO;
  QList<QByteArray> lines = f.readAll().split('\n');
  f.close();
  for (QByteArray& line : lines) {
    if (!line.startsWith("Path=")) continue;
    const QString was = QUrl::fromPercentEncoding(line.mid(5));
    QString now;
    if (was.startsWith(QLatin1Char('/'))) {
      now = originalPath;
    } else {
      // Relative to the top of the volume, whose trash it is.
      if (!movedFrom.endsWith(QLatin1Char('/') + was)) return EINVAL;
      const QString top = movedFrom.left(movedFrom.size() - was.size());
      if (!originalPath.startsWith(top)) return EINVAL;
      now = originalPath.mid(top.size());
    }
    line = "Path=" + QUrl::toPercentEncoding(now, "/");
    try {
      atomic_file::write(info, lines.join('\n'));
    } catch (const atomic_file::Error& e) {
      return e.code() ? e.code() : EIO;
    }
    return 0;
  }
  return EINVAL;
}

int renameNoReplace(const QString& from, const QString& to) {
  if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  const int err = errno;
  return err == ENOSYS || err == EINVAL || err == EOPNOTSUPP ? ENOTSUP : err;
}

bool peerIsThisUser(qintptr socket, QString* peer) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (::getsockopt(int(socket), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) {
    if (peer) *peer = QStringLiteral("unknown (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  if (peer) *peer = QStringLiteral("uid %1, pid %2").arg(cred.uid).arg(cred.pid);
  return cred.uid == ::geteuid();
}

void randomBytes(void* buf, std::size_t n) {
  auto* out = static_cast<unsigned char*>(buf);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += std::size_t(r);
  }
  // getrandom(2) missing (old kernel, seccomp filter): Qt's system generator
  // reads the same kernel source another way.
  while (got < n) {
    const quint32 v = QRandomGenerator::system()->generate();
    const std::size_t k = std::min(n - got, sizeof v);
    std::memcpy(out + got, &v, k);
    got += k;
  }
}

// glibc returns every buffer above its mmap threshold to the system on free and
// maps it afresh on the next use; an image pipeline allocating buffers of tens
// of MB ran about a third slower for it. Other C libraries: left as they are.
void keepLargeBuffersMapped() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace shell::platform
