#include "shell/platform/posix.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstdio>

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

int replaceProcess(const QByteArray& program, char* const argv[]) {
  std::fflush(nullptr);
  ::execv(program.constData(), argv);
  return errno;
}

}  // namespace shell::platform::posix
