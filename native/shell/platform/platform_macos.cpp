// The platform functions on macOS. Plain POSIX and Darwin C calls only, so the
// file needs no Objective-C.
#include "shell/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <libproc.h>
#include <stdio.h>
#include <malloc/malloc.h>
#include <sys/attr.h>
#include <sys/param.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/fcntl.h>
#include <unistd.h>

#include "shell/platform/posix.h"

namespace shell::platform {

namespace {
// fsync(2) on macOS leaves the data in the drive's own cache; F_FULLFSYNC asks
// the drive to write it out. File systems without it (some network and FAT
// volumes) answer an error, and fsync is then the best there is.
int fullSync(int fd) {
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return ::fsync(fd);
}
}  // namespace

QString dataHome() { return QDir::homePath() + QStringLiteral("/Library/Application Support"); }

QString cacheHome() { return QDir::homePath() + QStringLiteral("/Library/Caches"); }

// $TMPDIR is a per-user folder under /var/folders, emptied after a restart.
QString runtimeHome() { return QDir::cleanPath(QDir::tempPath()); }

ShellProgram revealProgram(const QString& name) {
  // osascript runs whatever script it is handed, so only the reveal script is
  // accepted, with the path as its one argument (never part of the script).
  ShellProgram reveal;
  reveal.name = name;
  reveal.program = QStringLiteral("osascript");
  reveal.anyArgs = false;
  for (const char* line : {"on run argv", "tell application \"Finder\"", "activate",
                           "reveal POSIX file (item 1 of argv)", "end tell", "end run"}) {
    reveal.argValidators << QStringLiteral("-e") << QRegularExpression::escape(QString::fromUtf8(line));
  }
  reveal.argValidators << QStringLiteral("/.*");
  return reveal;
}

std::optional<ShellProgram> folderOpenProgram(const QString&) { return std::nullopt; }

// The backdrop behind the page needs a compositor-backed window, which every
// macOS window is.
bool transparentWindows() { return true; }

InstallLayout installLayout(const QString& executableFolder, const QString& product) {
  (void)product;  // a bundle is the product's own by construction; its marker needs no name
  QString folder = QDir::cleanPath(executableFolder);
  if (folder.endsWith(QLatin1String("/Contents/MacOS"))) {
    folder.chop(int(sizeof("/Contents/MacOS")) - 1);
  }
  return {folder, QStringLiteral("Contents/Resources/installation")};
}

int replaceProcess(const QByteArray& program, char* const argv[]) {
  return posix::replaceProcess(program, argv, "/dev/fd");
}

// Plain reads and writes: fcopyfile(3) would save little for files of this
// size and its handling of descriptors not at offset 0 is not documented.
int copyContent(int in, int out, const Proceed& proceed) { return posix::readWriteCopy(in, out, proceed); }

int dataSync(int fd) {
  while (fullSync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int syncFolder(const QString& folder) { return posix::syncFolder(folder, fullSync); }

int fileStamp(int fd, FileStamp* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  // The modification time to the nanosecond, asked of the file system as an
  // attribute: Darwin's stat spells the field differently from Linux.
  struct attrlist request {};
  request.bitmapcount = ATTR_BIT_MAP_COUNT;
  request.commonattr = ATTR_CMN_MODTIME;
  // The answer's layout: its length, then the time as seconds and
  // nanoseconds (two 64-bit words on every 64-bit Darwin), packed to 4 bytes.
  struct {
    u_int32_t length;
    std::int64_t seconds;
    std::int64_t nanoseconds;
  } __attribute__((aligned(4), packed)) answer {};
  if (::fgetattrlist(fd, &request, &answer, sizeof answer, 0) != 0) return errno;
  *out = {std::int64_t(st.st_size), answer.seconds, answer.nanoseconds};
  return 0;
}

// macOS has no leases. libproc lists the processes that have the file open;
// each one's descriptors are then looked through for this file opened with
// write access. Processes of other users cannot be inspected without
// privileges: a refusal makes the answer Unknown, not None.
Writers writersOf(int fd) {
  char path[MAXPATHLEN];
  struct stat self {};
  if (::fcntl(fd, F_GETPATH, path) != 0 || ::fstat(fd, &self) != 0) return Writers::Unknown;
  std::vector<pid_t> pids(256);
  int bytes = 0;
  for (;;) {
    bytes = proc_listpidspath(PROC_ALL_PIDS, 0, path, PROC_LISTPIDSPATH_EXCLUDE_EVTONLY, pids.data(),
                              int(pids.size() * sizeof(pid_t)));
    if (bytes < 0) return Writers::Unknown;
    if (size_t(bytes) < pids.size() * sizeof(pid_t)) break;
    pids.resize(pids.size() * 2);
  }
  bool unknown = false;
  for (int i = 0; i < int(bytes / sizeof(pid_t)); ++i) {
    const pid_t pid = pids[size_t(i)];
    const int size = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (size <= 0) {
      unknown = true;
      continue;
    }
    std::vector<proc_fdinfo> fds(size_t(size) / sizeof(proc_fdinfo) + 16);
    const int got = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(), int(fds.size() * sizeof(proc_fdinfo)));
    if (got <= 0) {
      unknown = true;
      continue;
    }
    for (int k = 0; k < int(got / sizeof(proc_fdinfo)); ++k) {
      const proc_fdinfo& f = fds[size_t(k)];
      if (f.proc_fdtype != PROX_FDTYPE_VNODE) continue;
      vnode_fdinfowithpath info {};
      if (proc_pidfdinfo(pid, f.proc_fd, PROC_PIDFDVNODEPATHINFO, &info, sizeof info) != int(sizeof info)) continue;
      const bool same = info.pvip.vip_vi.vi_stat.vst_dev == uint32_t(self.st_dev) &&
                        info.pvip.vip_vi.vi_stat.vst_ino == uint64_t(self.st_ino);
      if (same && (info.pfi.fi_openflags & FWRITE)) return Writers::Present;
    }
  }
  return unknown ? Writers::Unknown : Writers::None;
}

int exchangeEntries(const QString& a, const QString& b) {
  if (::renamex_np(QFile::encodeName(a).constData(), QFile::encodeName(b).constData(), RENAME_SWAP) == 0) return 0;
  // HFS+ and most network volumes answer ENOTSUP; APFS swaps.
  const int err = errno;
  return err == ENOSYS || err == EINVAL || err == EOPNOTSUPP ? ENOTSUP : err;
}

int setTrashOrigin(const QString&, const QString&, const QString&) { return ENOTSUP; }

int renameNoReplace(const QString& from, const QString& to) {
  if (::renamex_np(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), RENAME_EXCL) == 0) return 0;
  const int err = errno;
  return err == ENOSYS || err == EINVAL || err == EOPNOTSUPP ? ENOTSUP : err;
}

bool peerIsThisUser(qintptr socket, QString* peer) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(int(socket), &uid, &gid) != 0) {
    if (peer) *peer = QStringLiteral("unknown (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  if (peer) *peer = QStringLiteral("uid %1").arg(uid);
  return uid == ::geteuid();
}

void randomBytes(void* buf, std::size_t n) { ::arc4random_buf(buf, n); }

// The macOS allocator maps large blocks on their own and keeps recently freed
// ones for reuse already.
void keepLargeBuffersMapped() {}

void releaseFreeMemory() { malloc_zone_pressure_relief(nullptr, 0); }

}  // namespace shell::platform
