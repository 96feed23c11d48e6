#pragma once
// What the Linux and the macOS definitions of the platform functions share:
// plain POSIX, the same on both. Only the platform files include this.
#include <QByteArray>
#include <QString>

#include <functional>

namespace shell::platform::posix {

// Copies by read(2) and write(2) from the current offsets until the end of in,
// asking proceed (when given) between slices. Returns 0 or an errno value
// (ECANCELED when proceed said stop).
int readWriteCopy(int in, int out, const std::function<bool()>& proceed);

// fsync(2) of the folder through a descriptor opened on it; the
// platform-specific sync call is passed in. "Not supported" answers count as
// success.
int syncFolder(const QString& folder, int (*sync)(int fd));

// execv(2) after flushing stdio and marking every descriptor above 2 that
// the folder of open descriptors lists (/proc/self/fd, /dev/fd) close-on-exec.
// Marking, not closing: other threads may still use them until the exec.
// Returns the errno value when it fails.
int replaceProcess(const QByteArray& program, char* const argv[], const char* descriptorFolder);

}  // namespace shell::platform::posix
