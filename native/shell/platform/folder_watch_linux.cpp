// Folder watches on Linux: inotify, read on a thread of the watch's own.
#include <QFile>
#include <QHash>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/platform/platform.h"

namespace shell::platform {

namespace {

// Everything that changes a file's content, name or presence. IN_EXCL_UNLINK:
// a file already removed while still open reports no further writes.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool isFolder(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(QString root, bool recursive, OnChange onChange)
      : root_(std::move(root)), recursive_(recursive), onChange_(std::move(onChange)) {}
  ~InotifyWatch() override { stop(); }

  int start() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return errno;
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) return errno;
    if (const int err = arm(root_, nullptr)) return err;
    thread_ = std::thread([this] { run(); });
    return 0;
  }

  void stop() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
    fd_ = wake_ = -1;
  }

 private:
  // Watches folder and, when recursive, every folder below it. found (when
  // given) collects what the folders hold: entries made before their folder
  // was watched would otherwise never be reported.
  int arm(const QString& folder, QStringList* found) {
    const int wd = ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), kMask);
    if (wd < 0) return errno;
    folders_.insert(wd, folder);
    if (!recursive_ && found == nullptr) return 0;
    DIR* d = ::opendir(QFile::encodeName(folder).constData());
    if (!d) return 0;  // gone already, or unreadable: its watch reports what it can
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      const QString path = folder + QLatin1Char('/') + QFile::decodeName(e->d_name);
      if (found) found->append(path);
      const bool dir = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && isFolder(path));
      // A folder that cannot be watched (the system's limit on watches) is
      // left out; its siblings still are.
      if (dir && recursive_) arm(path, found);
    }
    ::closedir(d);
    return 0;
  }

  void forget(const QString& folder) {
    const QString below = folder + QLatin1Char('/');
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (it.value() == folder || it.value().startsWith(below)) {
        ::inotify_rm_watch(fd_, it.key());
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void run() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      QStringList changed;
      bool overflow = false;
      for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
          if (n < 0 && errno == EINTR) continue;
          break;
        }
        for (ssize_t off = 0; off < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
          off += ssize_t(sizeof(inotify_event) + ev->len);
          handle(*ev, changed, overflow);
        }
      }
      if (overflow) {
        // Events were dropped: what changed is unknown, so everything is news.
        changed.clear();
        changed.append(root_);
        arm(root_, &changed);
      }
      if (!changed.isEmpty()) onChange_(changed);
    }
  }

  void handle(const inotify_event& ev, QStringList& changed, bool& overflow) {
    if (ev.mask & IN_Q_OVERFLOW) {
      overflow = true;
      return;
    }
    const auto it = folders_.constFind(ev.wd);
    if (it == folders_.constEnd()) return;
    const QString folder = it.value();
    if (ev.mask & IN_IGNORED) {
      folders_.remove(ev.wd);
      if (folder == root_) changed.append(root_);
      return;
    }
    if (ev.len == 0) {
      // About a watched folder itself; below the root its parent reports it.
      if (folder == root_) changed.append(root_);
      return;
    }
    const QString path = folder + QLatin1Char('/') + QFile::decodeName(ev.name);
    changed.append(path);
    if (!(ev.mask & IN_ISDIR) || !recursive_) return;
    if (ev.mask & IN_MOVED_FROM) forget(path);
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) arm(path, &changed);
  }

  const QString root_;
  const bool recursive_;
  const OnChange onChange_;
  int fd_ = -1;
  int wake_ = -1;
  // Watch descriptor → folder. Filled before the thread starts, then the
  // thread's alone.
  QHash<int, QString> folders_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatch> watchFolder(const QString& folder, bool recursive, FolderWatch::OnChange onChange, int* err) {
  QString root = folder;
  while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
  auto w = std::make_unique<InotifyWatch>(root, recursive, std::move(onChange));
  if (const int e = w->start()) {
    if (err) *err = e;
    return nullptr;
  }
  return w;
}

}  // namespace shell::platform
