#include "atomic_file.h"

#include <QFile>

#include <atomic>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace shell::atomic_file {

Error::Error(Step step, int code, QString path, const QString& message)
    : std::runtime_error(message.toStdString()), step_(step), code_(code), path_(std::move(path)) {}

namespace {

constexpr int kRandomBytes = 8;  // 16 hex digits in the name
constexpr QLatin1String kSuffix(".part");
// Leaves room in a 255-byte file name for the dots, the random part and the
// suffix.
constexpr qsizetype kMaxNameBytes = 200;

QString quoted(const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

[[noreturn]] void fail(Step step, int code, const QString& path, const QString& what) {
  throw Error(step, code, path, what + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(code)));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // close(2) can report a late write error (NFS, quota); a write must not
  // ignore it. Returns 0 or an errno value.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The target's file name, shortened so that the temporary name stays a valid
// file name; cut between characters, never inside one.
QString shortName(QString name) {
  while (QFile::encodeName(name).size() > kMaxNameBytes) {
    name.chop(name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1);
  }
  return name;
}

QString randomHex() {
  unsigned char bytes[kRandomBytes];
  platform::randomBytes(bytes, sizeof bytes);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

std::atomic<int (*)(int)> dataSyncCall{&platform::dataSync};
std::atomic<int (*)(const QString&)> syncFolderCall{&platform::syncFolder};

int writeAll(int fd, QByteArrayView data) {
  const char* p = data.data();
  for (qsizetype done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, p + done, size_t(data.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += n;
  }
  return 0;
}

}  // namespace

void replace(const QString& target, const Fill& fill, int mode) {
  const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
  const QString prefix = target.left(slash + 1);
  const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : target.left(slash);
  const QString stem = QLatin1Char('.') + shortName(target.mid(slash + 1)) + QLatin1Char('.');
  const QByteArray targetName = QFile::encodeName(target);

  // O_EXCL with a random name: the file is ours alone, even when another
  // writer is replacing the same target at the same moment.
  QString temp;
  QByteArray tempName;
  Fd fd;
  for (int attempt = 0;; ++attempt) {
    temp = prefix + stem + randomHex() + kSuffix;
    tempName = QFile::encodeName(temp);
    fd.reset(::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() >= 0) break;
    if (errno == EINTR || (errno == EEXIST && attempt < 8)) continue;
    fail(Step::Create, errno, folder, QLatin1String("cannot create a file in ") + quoted(folder));
  }

  int finalMode = mode & 0777;
  bool removeTemp = true;
  try {
    struct stat st {};
    if (mode == keepMode) {
      if (::lstat(targetName.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        finalMode = int(st.st_mode & 0777);
      } else if (::fstat(fd.get(), &st) == 0) {
        finalMode = int(st.st_mode & 0777);  // 0666 less the umask
      } else {
        finalMode = 0600;
      }
    }
    // Private while it fills: the content may come from a file others may not
    // read, and the final bits may not let the owner write.
    if (::fchmod(fd.get(), 0600) != 0) fail(Step::Write, errno, temp, QLatin1String("cannot write ") + quoted(temp));

    fill(fd.get(), temp);

    if (::fchmod(fd.get(), mode_t(finalMode)) != 0)
      fail(Step::Write, errno, target, QLatin1String("cannot set the permissions of ") + quoted(target));
    // The rename publishes the file; its content must be on the disk first or a
    // crash could leave an empty file under the final name.
    if (const int err = dataSyncCall.load()(fd.get())) fail(Step::Sync, err, target, QLatin1String("cannot sync ") + quoted(target));
    if (const int err = fd.close()) fail(Step::Write, err, target, QLatin1String("cannot write ") + quoted(target));
    if (::rename(tempName.constData(), targetName.constData()) != 0)
      fail(Step::Rename, errno, target, QLatin1String("cannot replace ") + quoted(target));
    removeTemp = false;
  } catch (...) {
    if (removeTemp) ::unlink(tempName.constData());
    throw;
  }

  if (const int err = syncFolderCall.load()(folder))
    fail(Step::SyncFolder, err, folder, QLatin1String("cannot sync the folder ") + quoted(folder));
}

void write(const QString& target, QByteArrayView data, int mode) {
  replace(
      target,
      [&](int fd, const QString&) {
        if (const int err = writeAll(fd, data)) fail(Step::Write, err, target, QLatin1String("cannot write ") + quoted(target));
      },
      mode);
}

void copyFrom(int sourceFd, const QString& target, int mode) {
  replace(
      target,
      [&](int fd, const QString&) {
        if (const int err = platform::copyContent(sourceFd, fd))
          fail(Step::Write, err, target, QLatin1String("cannot copy into ") + quoted(target));
      },
      mode);
}

void copy(const QString& source, const QString& target) {
  // O_NONBLOCK: a FIFO given as the source is refused below instead of
  // blocking the open until a writer comes.
  Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) fail(Step::Source, errno, source, QLatin1String("cannot open ") + quoted(source));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) fail(Step::Source, errno, source, QLatin1String("cannot read ") + quoted(source));
  if (S_ISDIR(st.st_mode)) throw Error(Step::Source, EISDIR, source, quoted(source) + QLatin1String(" is a folder, not a file"));
  if (!S_ISREG(st.st_mode)) throw Error(Step::Source, EINVAL, source, quoted(source) + QLatin1String(" is not a regular file"));
  replace(
      target,
      [&](int fd, const QString&) {
        if (const int err = platform::copyContent(in.get(), fd))
          fail(Step::Write, err, target, QLatin1String("copying ") + quoted(source) + QLatin1String(" to ") + quoted(target) + QLatin1String(" failed"));
      },
      int(st.st_mode & 0777));
}

Durability setDurability(Durability calls) {
  return {dataSyncCall.exchange(calls.dataSync ? calls.dataSync : &platform::dataSync),
          syncFolderCall.exchange(calls.syncFolder ? calls.syncFolder : &platform::syncFolder)};
}

bool isTemporaryName(QStringView name) {
  // "." + target name + "." + random hex + ".part"
  constexpr qsizetype hexLen = 2 * kRandomBytes;
  const qsizetype tail = 1 + hexLen + kSuffix.size();
  if (name.size() < 1 + tail || !name.startsWith(QLatin1Char('.')) || !name.endsWith(kSuffix)) return false;
  const QStringView hex = name.sliced(name.size() - kSuffix.size() - hexLen, hexLen);
  if (name.at(name.size() - tail) != QLatin1Char('.')) return false;
  for (const QChar c : hex) {
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) return false;
  }
  return true;
}

}  // namespace shell::atomic_file
