#include "library/import/import.h"

#include "library/import/detail.h"
#include "library/import/thumbnail.h"
#include "shell/runtime.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivara::library {

namespace {

// Off by default: a missing thumbnail is an expected outcome, not news.
Q_LOGGING_CATEGORY(lcImport, "kivara.import", QtWarningMsg)

bool isCased(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
      return true;
    default:
      return QChar::isLower(c) || QChar::isUpper(c);
  }
}

bool isCaseIgnorable(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
      return true;
    default:
      break;
  }
  // Word_Break MidLetter, MidNumLet and Single_Quote.
  switch (c) {
    case U'\'': case U'.': case U':': case 0x00B7: case 0x0387: case 0x05F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52:
    case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Qt lower-cases with the full (multi-character) mappings but ignores the one
// context-dependent rule of Unicode's default casing: a capital sigma that ends a
// word becomes the final form.
QString toLowerFull(const QString& text) {
  const QList<uint> cps = text.toUcs4();
  auto casedAfterIgnorables = [&](qsizetype from, int step) {
    for (qsizetype i = from; i >= 0 && i < cps.size(); i += step) {
      if (!isCaseIgnorable(cps[i])) return isCased(cps[i]);
    }
    return false;
  };
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == 0x03A3 && casedAfterIgnorables(i - 1, -1) && !casedAfterIgnorables(i + 1, +1)) {
      out += QChar(0x03C2);
    } else {
      out += QString::fromUcs4(&c, 1).toLower();
    }
  }
  return out;
}

QString jsonStringContent(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar ch : text) {
    switch (ch.unicode()) {
      case '"': out += QLatin1String("\\\""); break;
      case '\\': out += QLatin1String("\\\\"); break;
      case '\b': out += QLatin1String("\\b"); break;
      case '\f': out += QLatin1String("\\f"); break;
      case '\n': out += QLatin1String("\\n"); break;
      case '\r': out += QLatin1String("\\r"); break;
      case '\t': out += QLatin1String("\\t"); break;
      default:
        if (ch.unicode() < 0x20) {
          out += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
        } else {
          out += ch;
        }
    }
  }
  return out;
}

QString joinPath(const QString& dir, const QString& name) {
  if (dir.isEmpty() || dir.endsWith(QLatin1Char('/'))) return dir + name;
  return dir + QLatin1Char('/') + name;
}

QString quoted(const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // close() can report a late write error (NFS, quota); a copy must not ignore it.
  int release_close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Returns 0 or an errno value; ECANCELED when the application is leaving.
int copyContent(int in, int out) {
  bool useCopyRange = true;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    // Checked between slices small enough that a large file is given up
    // within a fraction of a second when the application quits.
    if (shell::runtime::shuttingDown()) return ECANCELED;
    if (useCopyRange) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 24, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      // Not every file system pair supports it; plain reads and writes always do.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
        useCopyRange = false;
        continue;
      }
      return errno;
    }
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

// Copies content and permission bits under a hidden temporary name in the target
// folder, then renames: the library file either appears whole or not at all.
void copyIntoLibrary(const QString& source, const QString& libDir, const QString& target) {
  const QByteArray sourceName = QFile::encodeName(source);
  // O_NONBLOCK so that a FIFO given as the source fails below instead of hanging.
  Fd in(::open(sourceName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) {
    const int err = errno;
    if (err == ENOENT) throw ImportError(("source file does not exist: " + quoted(source)).toStdString());
    throw ImportError(("cannot open " + quoted(source) + ": " + errnoText(err)).toStdString());
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    throw ImportError(("cannot read " + quoted(source) + ": " + errnoText(errno)).toStdString());
  }
  if (S_ISDIR(st.st_mode)) {
    throw ImportError(("source is a folder, not a file: " + quoted(source)).toStdString());
  }
  if (!S_ISREG(st.st_mode)) {
    throw ImportError(("source is not a regular file: " + quoted(source)).toStdString());
  }

  const QString fileName = target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
  const QString partial = joinPath(libDir, QLatin1Char('.') + fileName + QLatin1String(".part"));
  const QByteArray partialName = QFile::encodeName(partial);
  Fd out(::open(partialName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    const int err = errno;
    if (err == ENOENT) throw ImportError(("library folder does not exist: " + quoted(libDir)).toStdString());
    if (err == ENOTDIR) throw ImportError(("library folder is not a folder: " + quoted(libDir)).toStdString());
    throw ImportError(("cannot create a file in " + quoted(libDir) + ": " + errnoText(err)).toStdString());
  }

  auto fail = [&](int err) -> void {
    ::unlink(partialName.constData());
    throw ImportError(("copying " + quoted(source) + " to " + quoted(target) + " failed: " + errnoText(err))
                          .toStdString());
  };
  if (const int err = copyContent(in.get(), out.get())) fail(err);
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) fail(errno);
  // The rename publishes the file; its content must reach the disk first or a
  // crash could leave an empty file under the final name.
  if (::fdatasync(out.get()) != 0) fail(errno);
  if (out.release_close() != 0) fail(errno);
  const QByteArray targetName = QFile::encodeName(target);
  if (::rename(partialName.constData(), targetName.constData()) != 0) fail(errno);
  // The name itself lives in the folder: until the folder is synced, a power
  // cut can lose the renamed entry although its content is on disk.
  if (const int err = detail::syncFolder(libDir)) {
    ::unlink(targetName.constData());
    throw ImportError(("copying " + quoted(source) + " to " + quoted(target) + " failed: " + errnoText(err))
                          .toStdString());
  }
}

}  // namespace

int detail::syncFolder(const QString& dir) {
  const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync a folder at all; their renames are as
    // durable as they get.
    if (errno != EINVAL && errno != EROFS) err = errno;
    break;
  }
  ::close(fd);
  return err;
}

std::optional<QString> extensionOf(const QString& path) {
  QStringView name = path;
  while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
  name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
  if (name == QLatin1String(".") || name == QLatin1String("..")) return std::nullopt;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return std::nullopt;
  return toLowerFull(name.mid(dot + 1).toString());
}

QString newUuid() {
  std::array<unsigned char, 16> b{};
  size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += size_t(n);
  }
  if (got < b.size()) {
    // getrandom(2) missing (old kernel, seccomp): Qt's system generator reads the
    // same kernel source by another way.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(b.data()), b.size() / 4);
  }
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  QString out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += QLatin1Char('-');
    out += QLatin1Char(hex[b[i] >> 4]);
    out += QLatin1Char(hex[b[i] & 0x0F]);
  }
  return out;
}

QString importFile(const QString& path, const QString& appDir) {
  const ImageWork work;
  const QString uuid = newUuid();
  if (!path.isValidUtf16()) throw ImportError("cannot import: the path is not valid text");
  const std::optional<QString> ext = extensionOf(path);
  if (!ext) {
    throw ImportError(("cannot import " + quoted(path) + ": the file name has no extension").toStdString());
  }

  const QString libDir = joinPath(appDir, QStringLiteral("lib"));
  const QString libraryFile = joinPath(libDir, uuid + QLatin1Char('.') + *ext);
  copyIntoLibrary(path, libDir, libraryFile);

  const QString thumbnail = joinPath(joinPath(appDir, QStringLiteral("thumbs")), uuid + QLatin1String(".jpg"));
  try {
    createThumbnail(libraryFile, thumbnail);
  } catch (const std::exception& e) {
    // The entry stays without a thumbnail; library repair deals with it later.
    qCInfo(lcImport) << "no thumbnail for" << libraryFile << ":" << e.what();
  }

  return QLatin1String("{ \"uuid\": \"") + jsonStringContent(uuid) + QLatin1String("\", \"extension\": \"") +
         jsonStringContent(*ext) + QLatin1String("\" }");
}

}  // namespace kivara::library
