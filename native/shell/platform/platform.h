#pragma once
// Everything that differs between the operating systems the shell runs on.
// Each function below has one definition per system: platform_linux.cpp and
// platform_macos.cpp, of which CMake compiles the one for the target (posix.cpp
// holds what both share). Code outside this folder never asks which system it
// is on; when it needs something that differs, it gains a function here.
//
// The file functions work on raw descriptors and answer errno values (0 on
// success) so that callers can say precisely what failed.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "shell/config.h"

class QSocketNotifier;

namespace shell::platform {

// The per-user folder under which applications keep their state, without a
// trailing separator. Linux: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share. macOS: ~/Library/Application Support.
QString dataHome();

// The per-user folder for caches (which cleaners may empty). Linux:
// $XDG_CACHE_HOME when absolute, else ~/.cache. macOS: ~/Library/Caches.
QString cacheHome();

// The per-user folder for files that live no longer than a session (not
// backed up, often in memory), without a trailing separator. Linux:
// $XDG_RUNTIME_DIR when absolute, else the system's temporary folder (shared:
// callers make a private folder of their own inside). macOS: the per-user
// temporary folder ($TMPDIR).
QString runtimeHome();

// Creates the folder with mode 0700, or takes an existing one only when it is
// a real folder (no link) owned by this user, putting its mode right: where
// a process keeps files other users must not read or swap.
bool makePrivateFolder(const QString& path);

// The program that shows a file selected in the system's file manager, under
// the given name, with validators that let through that one use only. The
// file's absolute path is the last argument: on Linux as a one-element list of
// file URLs (['file:///a/b']), on macOS as the plain path.
ShellProgram revealProgram(const QString& name);

// The program that opens a folder with the desktop's default handler, for a
// reveal that no file manager answered, under the given name. Its one
// argument is the folder's file URL with a trailing separator, so a regular
// file is never opened through it. Linux: xdg-open. macOS: none (the Finder
// always answers the reveal program).
std::optional<ShellProgram> folderOpenProgram(const QString& name);

// Whether windows declared transparent can show what is behind them. macOS
// always composites windows; an X11 session without a compositor would paint
// the transparent areas black, so there windows stay opaque.
bool transparentWindows();

// Where a self-update of a program applies. `folder` is what an update
// replaces: on Linux the folder that holds the executable, on macOS the
// ".app" folder when the executable lies in its Contents/MacOS (else the
// executable's folder, which then never carries the marker). `marker` is the
// file, relative to `folder`, that the installation step writes to say the
// folder is the program's own: "share/<product>/installation" on Linux,
// "Contents/Resources/installation" inside a macOS bundle.
struct InstallLayout {
  QString folder;
  QString marker;
};
InstallLayout installLayout(const QString& executableFolder, const QString& product);

// Swaps the names of two entries of one file system in a single step, so that
// at no moment does either name go missing (Linux: renameat2 with
// RENAME_EXCHANGE; macOS: renamex_np with RENAME_SWAP). Returns 0, ENOTSUP
// when the system or the file system cannot exchange (the caller then falls
// back to renames), or another errno value.
int exchangeEntries(const QString& a, const QString& b);

// Tells the desktop's trash that the file it now holds at trashedPath (where
// moving movedFrom to the trash put it) is to be restored to originalPath,
// a file in the folder above movedFrom's. Linux: rewrites the Path line of
// the file's record in the trash (info/<name>.trashinfo), absolute or
// relative to the trash's volume as it was written. macOS: the Finder keeps
// its own record, ENOTSUP. Returns 0 or an errno value; the file stays in the
// trash either way.
int setTrashOrigin(const QString& trashedPath, const QString& movedFrom, const QString& originalPath);

// Renames from to to unless to exists, in a single step, so that no file is
// ever replaced (Linux: renameat2 with RENAME_NOREPLACE; macOS: renamex_np
// with RENAME_EXCL). Returns 0, EEXIST when to exists, ENOTSUP when the system
// or the file system cannot do it in one step, or another errno value.
int renameNoReplace(const QString& from, const QString& to);

// Replaces the running process with program (an absolute path), passing argv
// (null-terminated, argv[0] included). Buffered standard output is flushed
// first, and every descriptor but the standard three is closed on the way
// (whoever opened it, with or without close-on-exec), so the new image
// inherits no socket, lock or file of this one. Returns only on failure, with
// the errno value.
int replaceProcess(const QByteArray& program, char* const argv[]);

// Copies everything from the current offset of in to the current offset of
// out, using the fastest way the file systems allow and falling back to plain
// reads and writes. Returns 0 or an errno value. proceed, when given, is asked
// between slices of at most 16 MiB; once it answers false the copy stops with
// ECANCELED, so a long copy can be given up quickly.
using Proceed = std::function<bool()>;
int copyContent(int in, int out, const Proceed& proceed = {});

// A file's size and modification time to the nanosecond, as fstat(2) of fd
// shows them (the field differs between the systems). Returns 0 or an errno
// value.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtimeSec = 0;
  std::int64_t mtimeNsec = 0;
  bool operator==(const FileStamp&) const = default;
};
int fileStamp(int fd, FileStamp* out);

// Whether some process has a file open for writing, asked through fd, a
// descriptor of the file open read-only. A file still being written must not
// be taken as finished however long it has been quiet. Linux: a read lease
// (F_SETLEASE), which the kernel grants only while nobody holds the file open
// for writing, released at once; a lease break in that moment signals no one,
// since the descriptor has no owner. macOS: the open files of every process
// (libproc) are searched for the file with write access. Unknown when the
// system will not say: a lease on someone else's file without CAP_LEASE, a
// file system without leases, processes we may not inspect.
enum class Writers { None, Present, Unknown };
Writers writersOf(int fd);

// writersOf for a path (opened read-only and without blocking, then closed);
// Unknown when it cannot be opened.
Writers writersOf(const QString& path);

// Makes the file's data (and the metadata needed to read it back) durable:
// on return it survives a power cut. Returns 0 or an errno value.
int dataSync(int fd);

// Makes the entries of a folder durable, so a file just renamed into it
// survives a power cut under its new name. Returns 0 or an errno value; file
// systems that cannot sync a folder answer 0.
int syncFolder(const QString& folder);

// While it lives, the system's requests to end the process (SIGTERM, and
// SIGINT from Ctrl+C) call onRequest from the event loop of the thread that
// made the watch, so the application can leave the way its quit item does.
// Once it is gone, such a request ends the process at once, in case the
// orderly exit itself hangs.
class TerminationWatch {
 public:
  explicit TerminationWatch(std::function<void()> onRequest);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

// Reports changes to the files and folders below a folder as the system sees
// them, without delay or merging (the caller debounces). Each change is the
// absolute path of what changed, built from the folder given (created,
// written, renamed, removed, attributes changed); the folder itself is
// reported when it goes away. Recursive: folders that appear later are
// watched as well, and what they already hold when the watch reaches them is
// reported too, so a file written into a folder just made is not missed.
// Symbolic links are reported but never followed. When the system drops
// events (its queue overflowed), everything below the folder is reported once.
// onChange runs on a thread of the watch's own.
class FolderWatch {
 public:
  using OnChange = std::function<void(const QStringList& paths)>;
  virtual ~FolderWatch() = default;
  // Stops reporting; onChange is not running and will not run once this returns.
  virtual void stop() = 0;
};
// Starts watching folder (absolute, existing). Returns nullptr and sets *err to
// an errno value when the folder cannot be watched.
std::unique_ptr<FolderWatch> watchFolder(const QString& folder, bool recursive, FolderWatch::OnChange onChange, int* err);

// Whether the process at the other end of a connected local (AF_UNIX)
// socket runs as this user, by the system's own record of the peer (Linux:
// SO_PEERCRED; macOS: getpeereid), never by what the peer says. False when
// the system will not say. `peer`, when given, gets the peer's user id for a
// log line.
bool peerIsThisUser(qintptr socket, QString* peer = nullptr);

// Fills buf with n bytes from the system's secure random source. Never fails.
void randomBytes(void* buf, std::size_t n);

// Process-wide: keeps large buffers (decoded images, tens of MB) mapped between
// uses instead of returning them to the system after each, which would make
// every use pay for fresh pages. For a program's start, before threads exist.
// Where the allocator already does well by such buffers, nothing.
void keepLargeBuffersMapped();

// Hands memory the process has freed back to the system, for when a burst of
// large buffers is over (keepLargeBuffersMapped holds on to them otherwise).
void releaseFreeMemory();

}  // namespace shell::platform
