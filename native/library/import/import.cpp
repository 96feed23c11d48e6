#include "library/import/import.h"

#include "library/import/detail.h"
#include "library/import/facts.h"
#include "library/import/thumbnail.h"
#include "library/layout.h"
#include "shell/atomic_file.h"
#include "shell/json.h"
#include "shell/platform/platform.h"
#include "shell/runtime.h"

#include <QFile>
#include <QLoggingCategory>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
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

QString quoted(const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// O_NONBLOCK so that a FIFO given as the source fails below instead of hanging.
class Source {
 public:
  explicit Source(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~Source() {
    if (fd_ >= 0) ::close(fd_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A text, a PDF or an archive is no library entry: refused before anything
// lands in lib/. Judged by the first bytes alone, so a damaged image of a
// known kind is still taken, and so is an empty file (nothing to judge, by
// the size the descriptor shows).
void refuseWhatIsNoImage(int fd, off_t size) {
  if (size <= 0) return;
  char head[64];
  ssize_t n;
  do {
    n = ::pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw ImportError(("cannot be read: " + errnoText(errno)).toStdString());
  if (n > 0 && !looksLikeImage(std::string_view(head, std::size_t(n)))) throw ImportError("not an image");
}

// Copies content and permission bits through the atomic writer: the library
// file appears whole under its name or not at all, and a copy given up when
// the application quits leaves nothing behind.
void copyIntoLibrary(const QString& source, const QString& libDir, const QString& target, const ImportOptions& options,
                     const QString& uuid, const QString& ext) {
  Source in(source);
  if (in.get() < 0) {
    const int err = errno;
    // Names that are not UTF-8 reach the application with U+FFFD in place of
    // their bad bytes and so name no file.
    if (err == ENOENT && source.contains(QChar::ReplacementCharacter))
      throw ImportError("not found: its name is not valid UTF-8");
    if (err == ENOENT) throw ImportError("not found");
    throw ImportError(("cannot be read: " + errnoText(err)).toStdString());
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    throw ImportError(("cannot be read: " + errnoText(errno)).toStdString());
  }
  if (S_ISDIR(st.st_mode)) {
    throw ImportError("is a folder");
  }
  if (!S_ISREG(st.st_mode)) {
    throw ImportError("not a regular file");
  }
  if (options.refuseHeldOpen && shell::platform::writersOf(in.get()) == shell::platform::Writers::Present) throw HeldOpen();
  refuseWhatIsNoImage(in.get(), st.st_size);
  SourceStamp stamp;
  if (const int err = shell::platform::fileStamp(in.get(), &stamp)) throw ImportError(("cannot be read: " + errnoText(err)).toStdString());
  if (options.beforeCopy) options.beforeCopy(uuid, ext, stamp);

  const auto copyFailed = [&](int err) {
    return ImportError(("the copy into " + quoted(target) + " failed: " + errnoText(err)).toStdString());
  };
  namespace af = shell::atomic_file;
  try {
    af::replace(
        target,
        [&](int fd, const QString&) {
          // Checked between slices small enough that a large file is given up
          // within a fraction of a second when the application quits.
          if (const int err = shell::platform::copyContent(in.get(), fd, [] { return !shell::runtime::shuttingDown(); }))
            throw copyFailed(err);
          // A file still being written (saved into the inbox, say) would give
          // a truncated copy; the caller may delete the source once this
          // answers, so a copy whose size is not the source's is refused.
          struct stat copied {};
          SourceStamp after;
          if (::fstat(fd, &copied) != 0) throw copyFailed(errno);
          if (const int err = shell::platform::fileStamp(in.get(), &after)) throw copyFailed(err);
          if (copied.st_size != st.st_size || after != stamp)
            throw ImportError(("the file changed while it was being copied: " + quoted(source)).toStdString());
        },
        int(st.st_mode & 0777));
  } catch (const af::Error& e) {
    switch (e.step()) {
      case af::Step::Create:
        if (e.code() == ENOENT) throw ImportError(("library folder does not exist: " + quoted(libDir)).toStdString());
        if (e.code() == ENOTDIR) throw ImportError(("library folder is not a folder: " + quoted(libDir)).toStdString());
        throw ImportError(("cannot create a file in " + quoted(libDir) + ": " + errnoText(e.code())).toStdString());
      case af::Step::SyncFolder:
        // The name may not survive a power cut; an entry must not point at it.
        ::unlink(QFile::encodeName(target).constData());
        throw copyFailed(e.code());
      default:
        throw copyFailed(e.code());
    }
  }
}

}  // namespace

std::optional<QString> extensionOf(const QString& path) {
  QStringView name = path;
  while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
  name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
  if (name == QLatin1String(".") || name == QLatin1String("..")) return std::nullopt;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return std::nullopt;
  return toLowerFull(name.mid(dot + 1).toString());
}

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString importFile(const QString& path, const QString& appDir, const ImportOptions& options) {
  const ImageWork work;
  const QString uuid = newUuid();
  if (!path.isValidUtf16()) throw ImportError("the path is not valid text");
  // A folder is named as such whatever its name looks like ("photos",
  // "x.gif"): the person dropped it, and "no extension" would puzzle them.
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)) throw ImportError("is a folder");
  const std::optional<QString> ext = extensionOf(path);
  if (!ext) throw ImportError("no extension");

  const QString libraryFile = layout::libraryFile(appDir, uuid, *ext);
  copyIntoLibrary(path, layout::libraryFolder(appDir), libraryFile, options, uuid, *ext);

  const QString thumbnail = layout::thumbnailFile(appDir, uuid);
  QString noThumbnail;
  bool made = false;
  try {
    createThumbnail(libraryFile, thumbnail);
    made = true;
  } catch (const ThumbnailError& e) {
    // The entry stays without a thumbnail; repair makes it once the file decodes.
    qCInfo(lcImport) << "no thumbnail for" << libraryFile << ":" << e.what();
    noThumbnail = e.reason();
  } catch (const std::exception& e) {
    qCInfo(lcImport) << "no thumbnail for" << libraryFile << ":" << e.what();
    noThumbnail = QStringLiteral("the thumbnail could not be made");
  }

  // Read from the library file, so they describe exactly the bytes kept.
  QString facts;
  try {
    facts = factsJson(factsOf(libraryFile), displayName(path));
  } catch (const FactsError& e) {
    qCInfo(lcImport) << "no facts for" << libraryFile << ":" << e.what();
  }

  QString answer = QLatin1String("{ \"uuid\": ") + QString::fromUtf8(shell::json::quote(uuid)) +
                   QLatin1String(", \"extension\": ") + QString::fromUtf8(shell::json::quote(*ext));
  // Which thumbnailer made it, for the entry's facts.
  if (made) answer += QLatin1String(", \"thumbnailGeneration\": ") + QString::number(kThumbnailGeneration);
  // Only when there is something to say, so the usual answer keeps its form.
  if (!noThumbnail.isEmpty())
    answer += QLatin1String(", \"noThumbnail\": ") + QString::fromUtf8(shell::json::quote(noThumbnail));
  if (!facts.isEmpty()) answer += QLatin1String(", \"facts\": ") + facts;
  return answer + QLatin1String(" }");
}

}  // namespace kivara::library
