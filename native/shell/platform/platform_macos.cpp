// The platform functions on macOS. Plain POSIX and Darwin C calls only, so the
// file needs no Objective-C.
#include "shell/platform/platform.h"

#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <malloc/malloc.h>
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

void randomBytes(void* buf, std::size_t n) { ::arc4random_buf(buf, n); }

// The macOS allocator maps large blocks on their own and keeps recently freed
// ones for reuse already.
void keepLargeBuffersMapped() {}

void releaseFreeMemory() { malloc_zone_pressure_relief(nullptr, 0); }

}  // namespace shell::platform
