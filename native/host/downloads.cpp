/*
 * Fetches one image from an https address and leaves it, under a fitting name, in a private folder
 * of its own. handle() recognises the command and gives the work to spawnCommand. There download()
 * checks the address, makes the folder and streams the reply into a partial file while a sink
 * inspects the first bytes. Afterwards it either words one refusal as a shell::CommandError or
 * renames the file and answers its path. The list of extra authorities is the state downloads
 * share, kept behind a mutex and copied for each request.
 */
#include "downloads.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "commands.h"
#include "host/config.h"
#include "library/import/thumbnail.h"
#include "named_files.h"
#include "shell/net/http.h"
#include "shell/platform/platform.h"
#include "shell/runtime.h"

namespace kivara::downloads {

namespace {

using namespace std::chrono_literals;

// The connect and idle timeouts in download() use the same value, so a slow but steady transfer is
// ended by the overall deadline there.
constexpr auto kTotalLimit = 30s;
// Enough for every signature the import knows.
constexpr qsizetype kHeadBytes = 64;

// Shared by the check before the request and the one after it, so a refused redirect reads the
// same.
const QString kOnlyHttps = QStringLiteral("only https addresses are downloaded");

std::mutex trustedMu;
QList<QSslCertificate> trusted;

// Returns a copy, so the mutex is not held while a transfer runs.
QList<QSslCertificate> trustedAuthorities() {
  std::lock_guard lock(trustedMu);
  return trusted;
}

// Accepts one to eight ASCII letters or digits: "jpeg" passes, "tar-gz" and an empty text do not.
// The range test is needed because isLetterOrNumber also accepts letters of other scripts.
bool isPlainExtension(QStringView text) {
  if (text.isEmpty() || text.size() > 8) return false;
  for (QChar c : text)
    if (c.unicode() > 0x7f || !c.isLetterOrNumber()) return false;
  return true;
}

// "text/html; charset=utf-8" is "text/html" to a person.
QString mediaType(const QByteArray& contentType) {
  // A missing header gives an empty type, which notAnImage() turns into a message without
  // parentheses.
  const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
  return QString::fromLatin1(type);
}

QString notAnImage(const QByteArray& contentType) {
  const QString type = mediaType(contentType);
  return type.isEmpty() ? QStringLiteral("not an image") : QStringLiteral("not an image (%1)").arg(type);
}

// A folder of its own for each download, so the file can carry the
// address's name whatever else is downloaded at the same time.
QString makeDownloadFolder() {
  const QString own = named_files::processFolder();
  if (own.isEmpty()) throw shell::CommandError(QStringLiteral("no private folder for downloads"));
  const QString downloadsFolder = own + QStringLiteral("/downloads");
  quint64 random = 0;
  shell::platform::randomBytes(&random, sizeof random);
  // The 64-bit number is padded to 16 hex digits, so 255 becomes 00000000000000ff.
  const QString folder = downloadsFolder + QLatin1Char('/') + QStringLiteral("%1").arg(random, 16, 16, QLatin1Char('0'));
  // Outer folders come first, as each is the parent of the next. The chain stops at the first
  // failure, so no later call can overwrite errno.
  if (!shell::platform::makePrivateFolder(own) || !shell::platform::makePrivateFolder(downloadsFolder) ||
      !shell::platform::makePrivateFolder(folder))
    throw shell::CommandError(QStringLiteral("cannot make the folder %1: %2").arg(folder, errnoText(errno)));
  return folder;
}

// Blocks until the transfer has ended, then returns the path and name or throws.
QJsonValue download(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty())
    throw shell::CommandError(QStringLiteral("not a web address: %1").arg(text));
  if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) throw shell::CommandError(kOnlyHttps);

  const QString folder = makeDownloadFolder();
  // Whatever goes wrong from here on takes the folder and the partial file.
  struct Cleanup {
    QString folder;
    // Set only once the file has its final name; a throw before that unwinds through the
    // destructor and removes the folder.
    bool keep = false;
    ~Cleanup() {
      if (!keep) QDir(folder).removeRecursively();
    }
  } cleanup{folder};

  // Declared after cleanup and therefore destroyed before it: the file is closed by the time its
  // folder is removed.
  QFile partial(folder + QStringLiteral("/.download.part"));
  if (!partial.open(QIODevice::WriteOnly | QIODevice::NewOnly))
    throw shell::CommandError(QStringLiteral("cannot write into %1: %2").arg(folder, partial.errorString()));

  // The callbacks below record here what they saw, so that the code after httpGet can choose the
  // right refusal.
  QByteArray head;
  bool notImage = false;
  bool expired = false;
  const QDeadlineTimer deadline(kTotalLimit);

  shell::net::HttpRequest rq;
  rq.url = url;
  rq.accept = "image/*,*/*;q=0.5";
  rq.userAgent = QByteArray("kivara/") + builtVersion();
  rq.plainHttpToLoopback = false;
  rq.extraCaCertificates = trustedAuthorities();
  rq.maxBytes = kMaxImageBytes;
  rq.connectTimeout = kTotalLimit;
  rq.idleTimeout = kTotalLimit;
  rq.cancelled = [&] {
    // Remembered apart from the shutdown case: both cancel the transfer, but they are reported in
    // different words.
    if (deadline.hasExpired()) expired = true;
    return expired || shell::runtime::shuttingDown();
  };
  rq.sink = [&](const QByteArray& chunk, QString* error) {
    // Told apart as soon as the signature has arrived: a page of HTML is not
    // downloaded to its end to be refused.
    if (head.size() < kHeadBytes) {
      // Takes only what is still lacking: with 40 bytes held, a chunk of 1000 adds 24. The whole
      // chunk is still written to the file below.
      head += chunk.left(kHeadBytes - head.size());
      // A reply shorter than 64 bytes is never judged here; extensionFor() does that after the
      // transfer.
      if (head.size() >= kHeadBytes && !library::looksLikeImage(std::string_view(head.constData(), size_t(head.size())))) {
        notImage = true;
        *error = QStringLiteral("not an image");
        return false;
      }
    }
    // A short count is a failure as much as -1 is, since the file would lack bytes.
    if (partial.write(chunk) == chunk.size()) return true;
    *error = QStringLiteral("cannot write into %1: %2").arg(folder, partial.errorString());
    return false;
  };
  const shell::net::HttpResponse r = shell::net::httpGet(rq);
  partial.close();

  // The specific causes are tested before r.failed, so that an expired deadline or a wrong kind of
  // content gets its own words instead of r.error.
  if (r.refusedUrl.isValid()) {
    throw shell::CommandError(r.refusedUrl == url ? kOnlyHttps
                                                  : kOnlyHttps + QStringLiteral(" (redirected to %1)").arg(r.refusedUrl.toDisplayString()));
  }
  if (expired) throw shell::CommandError(QStringLiteral("took longer than %1 s").arg(std::chrono::seconds(kTotalLimit).count()));
  if (r.tooLarge) throw shell::CommandError(QStringLiteral("larger than %1 MiB").arg(kMaxImageBytes / (1024 * 1024)));
  if (notImage) throw shell::CommandError(notAnImage(r.contentType));
  if (r.failed) {
    if (shell::runtime::shuttingDown()) throw shell::CommandError(QStringLiteral("the application is leaving"));
    throw shell::CommandError(r.error);
  }
  if (r.status < 200 || r.status > 299) {
    throw shell::CommandError(QStringLiteral("the server answered %1").arg(r.reason.isEmpty() ? QString::number(r.status)
                                                                                            : QString::number(r.status) + QLatin1Char(' ') + r.reason));
  }

  // Taken from the address that was asked for, even when a redirect led elsewhere.
  const QString name = suggestedName(url);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // "photo.JPEG" gives "jpeg". A dot at the very start does not count, so ".png" gives no
  // extension.
  const QString given = dot > 0 && isPlainExtension(QStringView(name).mid(dot + 1)) ? name.mid(dot + 1).toLower() : QString();
  const QString extension = extensionFor(std::string_view(head.constData(), size_t(head.size())), given);
  if (extension.isEmpty()) throw shell::CommandError(notAnImage(r.contentType));

  const QString target = folder + QLatin1Char('/') + named_files::safeFileName(name, extension, QStringLiteral("image"));
  // Both names lie in the same folder, so the finished file appears under its name in one step.
  if (::rename(QFile::encodeName(partial.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
    throw shell::CommandError(QStringLiteral("cannot name %1: %2").arg(target, errnoText(errno)));
  cleanup.keep = true;
  return QJsonObject{{"path", target}, {"name", QFileInfo(target).fileName()}};
}

}  // namespace

// "/a/b%20c.png/" gives "b c.png", and "/" gives an empty text. Decoding comes before the split,
// so an encoded slash separates segments too.
QString suggestedName(const QUrl& url) {
  QString path = url.path(QUrl::FullyDecoded);
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The content outranks the address: PNG bytes from "x.jpg" become "png".
QString extensionFor(std::string_view head, const QString& fallback) {
  const char* decoder = library::decoderByContent(head);
  if (!decoder) return {};
  const std::string_view d(decoder);
  // The kinds people name, as they name them; the rarer ones keep the
  // address's extension when it has one.
  if (d == "gifload") return QStringLiteral("gif");
  if (d == "pngload") return QStringLiteral("png");
  // "jpeg" is kept as an equally common spelling; any other extension becomes "jpg".
  if (d == "jpegload") return fallback == QLatin1String("jpeg") ? fallback : QStringLiteral("jpg");
  if (d == "webpload") return QStringLiteral("webp");
  // From here on the address wins: TIFF bytes named "scan.dng" keep "dng", and the names below
  // serve addresses without a usable extension.
  if (!fallback.isEmpty()) return fallback;
  if (d == "tiffload") return QStringLiteral("tiff");
  if (d == "heifload") return QStringLiteral("heic");
  if (d == "jxlload") return QStringLiteral("jxl");
  if (d == "jp2kload") return QStringLiteral("jp2");
  if (d == "ppmload") return QStringLiteral("ppm");
  if (d == "radload") return QStringLiteral("hdr");
  if (d == "openexrload") return QStringLiteral("exr");
  // Must not be empty, because download() takes an empty extension to mean that the bytes are no
  // image.
  return QStringLiteral("img");
}

// Replaces the whole list; a download already under way keeps the copy it took.
void trustAuthorities(const QList<QSslCertificate>& certificates) {
  std::lock_guard lock(trustedMu);
  trusted = certificates;
}

bool handle(shell::Invocation& inv) {
  if (inv.command != QLatin1String("download_image")) return false;
  const QString url = shell::args::requireString(inv, QStringLiteral("url"));
  // The lambda holds its own copy of url, so it does not depend on this call's locals.
  spawnCommand(inv, [url](const QJsonObject&, const QString&) -> QJsonValue { return download(url); });
  return true;
}

}  // namespace kivara::downloads
