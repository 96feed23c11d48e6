#include "shell/platform/posix.h"

#include "shell/platform/platform.h"

#include <QFile>
#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace shell::platform::posix {

int readWriteCopy(int in, int out, const std::function<bool()>& proceed) {
  std::array<char, 1 << 16> buffer;
  for (unsigned chunk = 0;; ++chunk) {
    // 256 reads of 64 KiB: one check per 16 MiB.
    if (proceed && chunk % 256 == 0 && !proceed()) return ECANCELED;
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

int syncFolder(const QString& folder, int (*sync)(int fd)) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  while (sync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems (several FUSE ones, some network mounts) cannot sync a
    // folder at all; there is nothing more to make durable by this call.
    if (errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP) err = errno;
    break;
  }
  ::close(fd);
  return err;
}

int replaceProcess(const QByteArray& program, char* const argv[], const char* descriptorFolder) {
  std::fflush(nullptr);
  if (DIR* d = ::opendir(descriptorFolder)) {
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end || fd <= 2 || fd == own) continue;
      const int flags = ::fcntl(int(fd), F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(d);
  }
  ::execv(program.constData(), argv);
  return errno;
}

}  // namespace shell::platform::posix

namespace shell::platform {

Writers writersOf(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Writers::Unknown;
  const Writers w = writersOf(fd);
  ::close(fd);
  return w;
}

}  // namespace shell::platform

// Signal handling is the same on both systems, so the watch is defined once
// here. The handler only writes a byte to a pipe; the event loop reads it.
namespace shell::platform {

namespace {
int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(terminationPipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

TerminationWatch::TerminationWatch(std::function<void()> onRequest) {
  // The pipe is never closed: a handler running on another thread at the
  // moment a watch ends must not write into a reused descriptor. It is opened
  // once per process and closed on exec. (pipe2 does not exist on macOS.)
  static const bool piped = [] {
    if (::pipe(terminationPipe) != 0) return false;
    for (int fd : terminationPipe) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
  }();
  if (!piped) return;
  notifier_ = std::make_unique<QSocketNotifier>(terminationPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [onRequest = std::move(onRequest)] {
    char buf[64];
    while (::read(terminationPipe[0], buf, sizeof buf) > 0) {
    }
    onRequest();
  });
  struct sigaction sa {};
  sa.sa_handler = &onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT}) ::sigaction(sig, &sa, nullptr);
}

TerminationWatch::~TerminationWatch() {
  for (int sig : {SIGTERM, SIGINT}) std::signal(sig, SIG_DFL);
}

bool makePrivateFolder(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  if (::mkdir(p.constData(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  return (st.st_mode & 0777) == 0700 || ::chmod(p.constData(), 0700) == 0;
}

}  // namespace shell::platform
