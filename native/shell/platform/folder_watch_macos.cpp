// Folder watches on macOS: an FSEvents stream with file-level events, served
// on a serial dispatch queue of the watch's own. Plain C calls only, so the
// file needs no Objective-C.
#include <CoreServices/CoreServices.h>
#include <dispatch/dispatch.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cerrno>

#include "shell/platform/platform.h"

namespace shell::platform {

namespace {

class FsEventsWatch final : public FolderWatch {
 public:
  FsEventsWatch(QString root, bool recursive, OnChange onChange)
      : root_(std::move(root)), recursive_(recursive), onChange_(std::move(onChange)) {}
  ~FsEventsWatch() override { stop(); }

  int start() {
    queue_ = dispatch_queue_create("shell.folder-watch", DISPATCH_QUEUE_SERIAL);
    if (!queue_) return ENOMEM;
    const QByteArray native = QFile::encodeName(root_);
    CFStringRef path = CFStringCreateWithFileSystemRepresentation(kCFAllocatorDefault, native.constData());
    if (!path) return EINVAL;
    const void* values[] = {path};
    CFArrayRef paths = CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks);
    CFRelease(path);
    FSEventStreamContext context{0, this, nullptr, nullptr, nullptr};
    // The caller debounces; the stream only gathers for a moment.
    stream_ = FSEventStreamCreate(kCFAllocatorDefault, &FsEventsWatch::callback, &context, paths,
                                  kFSEventStreamEventIdSinceNow, 0.05,
                                  kFSEventStreamCreateFlagFileEvents | kFSEventStreamCreateFlagNoDefer |
                                      kFSEventStreamCreateFlagWatchRoot);
    CFRelease(paths);
    if (!stream_) return EINVAL;
    FSEventStreamSetDispatchQueue(stream_, queue_);
    if (!FSEventStreamStart(stream_)) {
      FSEventStreamInvalidate(stream_);
      FSEventStreamRelease(stream_);
      stream_ = nullptr;
      return EIO;
    }
    return 0;
  }

  void stop() override {
    if (stream_) {
      FSEventStreamStop(stream_);
      FSEventStreamInvalidate(stream_);
      FSEventStreamRelease(stream_);
      stream_ = nullptr;
    }
    if (queue_) {
      // A callback already running on the queue finishes before this returns.
      dispatch_sync_f(queue_, nullptr, [](void*) {});
      dispatch_release(queue_);
      queue_ = nullptr;
    }
  }

 private:
  static void callback(ConstFSEventStreamRef, void* info, size_t count, void* eventPaths,
                       const FSEventStreamEventFlags flags[], const FSEventStreamEventId[]) {
    auto* self = static_cast<FsEventsWatch*>(info);
    char** paths = static_cast<char**>(eventPaths);
    QStringList changed;
    for (size_t i = 0; i < count; ++i) {
      QString path = QFile::decodeName(paths[i]);
      while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
      if (flags[i] & (kFSEventStreamEventFlagMustScanSubDirs | kFSEventStreamEventFlagUserDropped |
                      kFSEventStreamEventFlagKernelDropped)) {
        // Events were dropped: what changed below is unknown, so all of it is news.
        self->everythingBelow(path, changed);
        continue;
      }
      if (!self->within(path)) continue;
      changed.append(path);
    }
    if (!changed.isEmpty()) self->onChange_(changed);
  }

  // FSEvents reports everything below the root; a watch that is not recursive
  // keeps the root and its direct entries.
  bool within(const QString& path) const {
    if (path == root_) return true;
    if (!path.startsWith(root_ + QLatin1Char('/'))) return false;
    return recursive_ || !path.mid(root_.size() + 1).contains(QLatin1Char('/'));
  }

  void everythingBelow(const QString& folder, QStringList& out) const {
    if (within(folder)) out.append(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    recursive_ ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
      const QString path = it.next();
      if (within(path)) out.append(path);
    }
  }

  const QString root_;
  const bool recursive_;
  const OnChange onChange_;
  dispatch_queue_t queue_ = nullptr;
  FSEventStreamRef stream_ = nullptr;
};

}  // namespace

std::unique_ptr<FolderWatch> watchFolder(const QString& folder, bool recursive, FolderWatch::OnChange onChange, int* err) {
  QString root = folder;
  while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
  auto w = std::make_unique<FsEventsWatch>(root, recursive, std::move(onChange));
  if (const int e = w->start()) {
    if (err) *err = e;
    return nullptr;
  }
  return w;
}

}  // namespace shell::platform
