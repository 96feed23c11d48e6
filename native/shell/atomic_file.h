#pragma once
// The one way files are replaced: every state file, copy, library file and
// thumbnail goes through here. The new content is written to a hidden file with
// a random name in the target's folder, made durable, renamed over the target
// and the folder synced. Readers see the old file or the new one whole, never a
// mix; a crash or a failure leaves the old file (a failure also removes the
// temporary file); two writers to one target never share a temporary file, and
// the last rename wins.
//
// A target that is a symbolic link is replaced by the new file, never followed:
// a write never lands outside the folder it names.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>
#include <stdexcept>

namespace shell::atomic_file {

// Where a replacement failed; callers turn these into their own messages.
enum class Step {
  Source,      // opening or reading the source of a copy (path(): the source)
  Create,      // creating the temporary file: folder missing, not a folder, read-only
  Write,       // writing the content into the temporary file, or setting its mode
  Sync,        // making the content durable
  Rename,      // putting it in place (the target may be a folder, for example)
  SyncFolder,  // making the rename durable; the target already holds the new content
};

class Error : public std::runtime_error {
 public:
  Error(Step step, int code, QString path, const QString& message);
  Step step() const { return step_; }
  // The errno value.
  int code() const { return code_; }
  // The file or folder the failing step was about.
  const QString& path() const { return path_; }

 private:
  Step step_;
  int code_;
  QString path_;
};

// Permission bits of the new file. keepMode: those of the file being replaced
// when there is one, else what a newly created file gets (0666 less the umask).
constexpr int keepMode = -1;

// Replaces target with data.
void write(const QString& target, QByteArrayView data, int mode = keepMode);

// Replaces target with a copy of source, permission bits included. A source
// that is not a regular file (a folder, a FIFO, a device) is refused.
void copy(const QString& source, const QString& target);

// Replaces target with what sourceFd reads from its current offset on.
void copyFrom(int sourceFd, const QString& target, int mode = keepMode);

// Replaces target with what fill writes, through fd or by opening tempPath
// itself (for writers that only take a path). An exception from fill removes the
// temporary file and propagates unchanged.
using Fill = std::function<void(int fd, const QString& tempPath)>;
void replace(const QString& target, const Fill& fill, int mode = keepMode);

// The platform calls that make a replacement durable (platform.h): the sync of
// the new content before the rename and the folder's after it. A test puts in
// calls that fail as a disk can, to see what a failure at that step leaves;
// the application keeps the platform's own. Returns the calls in use before.
struct Durability {
  int (*dataSync)(int fd);
  int (*syncFolder)(const QString& folder);
};
Durability setDurability(Durability calls);

// Whether a file name is one of the temporary names used above, for a clean-up
// of those a crash left behind (".<target name>.<random>.part").
bool isTemporaryName(QStringView fileName);

}  // namespace shell::atomic_file
