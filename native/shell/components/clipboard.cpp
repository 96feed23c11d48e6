// The system clipboard, for pages: files out as a file manager copies them,
// and whatever another program put there in.
//
//   write_files {paths: [path]}
//     puts the files on the clipboard: their URLs (text/uri-list), the list
//     GNOME's file managers and the programs that follow them read
//     ("x-special/gnome-copied-files": "copy", then one URL a line), and for
//     a single image also its own bytes under its own type (a GIF stays
//     animated) and its first frame as image/png, for programs that take
//     nothing else. Answers the formats offered once they are there.
//   read {name?}
//     answers what the clipboard holds, the first of these that fits:
//       {kind: "files", paths}  local files and folders, granted to the file
//                               scope as a drop's are;
//       {kind: "image", path, type}  image bytes, written to a file of their
//                               own in the private folder (clipboard.h) named
//                               `name` (default "image") with the extension
//                               the bytes' signature gives, whatever type
//                               they were offered under;
//       {kind: "text", text};
//       {kind: "empty"}.
//   discard {path}
//     removes an image file `read` answered, with its folder.
#include "clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "shell/app_handle.h"
#include "shell/atomic_file.h"
#include "shell/platform/platform.h"
#include "shell/runtime.h"
#include "shell/scope.h"
#include "table.h"

namespace shell {

namespace {

const QString kGnomeFiles = QStringLiteral("x-special/gnome-copied-files");
const QString kPng = QStringLiteral("image/png");
// Files up to this size are read on the short lane; a larger one would hold
// up stats and listings behind it.
constexpr qint64 kShortRead = 4 * 1024 * 1024;
// The types asked for first when the clipboard offers several: a GIF or a
// WebP may move, and PNG keeps what JPEG loses.
const char* const kPreferredTypes[] = {"image/gif", "image/webp", "image/png", "image/jpeg"};
// The stem a page may give a pasted image's file.
constexpr int kMaxStem = 100;

struct ImageKind {
  QString type;
  QString extension;
};

// What the bytes are by their signature, never by the name they came under.
std::optional<ImageKind> imageKind(const QByteArray& b) {
  if (b.startsWith("GIF87a") || b.startsWith("GIF89a")) return ImageKind{"image/gif", "gif"};
  if (b.startsWith("\x89PNG\r\n\x1a\n")) return ImageKind{"image/png", "png"};
  if (b.startsWith("\xFF\xD8\xFF")) return ImageKind{"image/jpeg", "jpg"};
  if (b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP") return ImageKind{"image/webp", "webp"};
  return std::nullopt;
}

QByteArray pngBytes(const QImage& image) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  return QImageWriter(&buffer, "png").write(image) ? out : QByteArray();
}

// The first frame, for programs that take only PNG; empty when Qt cannot
// decode the bytes.
QByteArray firstFrameAsPng(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QImage frame = reader.read();
  return frame.isNull() ? QByteArray() : pngBytes(frame);
}

// ---- write_files ----

struct Offer {
  QList<QUrl> urls;
  QString imageType;
  QByteArray imageBytes;
  QByteArray png;
};

Offer offerFor(const QStringList& paths) {
  Offer offer;
  for (const QString& p : paths) offer.urls << QUrl::fromLocalFile(p);
  if (paths.size() != 1) return offer;
  QFile f(paths.first());
  if (!f.open(QIODevice::ReadOnly)) throw CommandError(QStringLiteral("cannot read %1: %2").arg(f.fileName(), f.errorString()));
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) throw CommandError(QStringLiteral("cannot read %1: %2").arg(f.fileName(), f.errorString()));
  QString type;
  if (const auto kind = imageKind(bytes)) type = kind->type;
  else if (const QMimeType t = QMimeDatabase().mimeTypeForData(bytes); t.name().startsWith(QLatin1String("image/"))) type = t.name();
  if (type.isEmpty()) return offer;  // not an image: the file alone
  offer.imageType = type;
  offer.imageBytes = bytes;
  if (type != kPng) offer.png = firstFrameAsPng(bytes);
  return offer;
}

QMimeData* mimeFor(const Offer& offer) {
  auto* mime = new QMimeData;
  mime->setUrls(offer.urls);
  QByteArray gnome = "copy";
  for (const QUrl& u : offer.urls) gnome += '\n' + u.toEncoded();
  mime->setData(kGnomeFiles, gnome);
  if (!offer.imageType.isEmpty()) mime->setData(offer.imageType, offer.imageBytes);
  if (!offer.png.isEmpty()) mime->setData(kPng, offer.png);
  return mime;
}

// ---- the private folder ----

QString ownFolder(const QString& root) { return root + QLatin1Char('/') + QString::number(::getpid()); }

void removeStale(const QString& root) {
  for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    bool ok = false;
    const qint64 pid = name.toLongLong(&ok);
    if (!ok || pid <= 0 || pid == ::getpid()) continue;
    // Only gone processes': another instance may be importing its paste now.
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    QDir(root + QLatin1Char('/') + name).removeRecursively();
  }
}

// The bytes under root/<pid>/<random>/<stem>.<extension>: a folder per paste
// keeps the name the page chose free of numbers.
QString writePasted(const QString& root, const QByteArray& bytes, const QString& stem, const QString& extension) {
  const QString own = ownFolder(root);
  quint64 random = 0;
  platform::randomBytes(&random, sizeof random);
  const QString folder = own + QStringLiteral("/%1").arg(random, 16, 16, QLatin1Char('0'));
  if (!shell::platform::makePrivateFolder(own) || !shell::platform::makePrivateFolder(folder))
    throw CommandError(QStringLiteral("cannot make the folder %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
  const QString path = folder + QLatin1Char('/') + stem + QLatin1Char('.') + extension;
  try {
    atomic_file::write(path, bytes, 0600);
  } catch (const atomic_file::Error& e) {
    QDir(folder).removeRecursively();
    throw CommandError(QStringLiteral("cannot write %1: %2").arg(path, QString::fromUtf8(e.what())));
  }
  return path;
}

// ---- read ----

QString stemArgument(const Invocation& inv) {
  const QString stem = args::optionalString(inv, QStringLiteral("name"), QStringLiteral("image"));
  bool plain = !stem.isEmpty() && stem.size() <= kMaxStem && !stem.startsWith(QLatin1Char('.'));
  for (QChar c : stem) plain = plain && c.unicode() >= 0x20 && c.unicode() != 0x7f && c != QLatin1Char('/');
  if (!plain) throw CommandError(QStringLiteral("invalid args `name` for command `%1`: not a plain file name").arg(inv.command));
  return stem;
}

// Local files as URLs, or as the GNOME list alone (some file managers); none
// when any of them is not a local absolute path.
QStringList localPaths(const QMimeData& mime) {
  QList<QUrl> urls = mime.urls();
  if (urls.isEmpty() && mime.hasFormat(kGnomeFiles)) {
    const QList<QByteArray> lines = mime.data(kGnomeFiles).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
      if (!lines[i].trimmed().isEmpty()) urls << QUrl::fromEncoded(lines[i].trimmed());
  }
  QStringList paths;
  for (const QUrl& u : urls) {
    if (!u.isLocalFile()) return {};
    const QString p = u.toLocalFile();
    if (p.isEmpty() || !QDir::isAbsolutePath(p) || p.contains(QChar(0))) return {};
    paths << p;
  }
  return paths;
}

struct Bytes {
  QByteArray data;
  ImageKind kind;
};

std::optional<Bytes> imageBytes(const QMimeData& mime) {
  QStringList types;
  for (const char* t : kPreferredTypes) types << QLatin1String(t);
  for (const QString& t : mime.formats())
    if (t.startsWith(QLatin1String("image/")) && !types.contains(t)) types << t;
  for (const QString& t : types) {
    if (!mime.hasFormat(t)) continue;
    const QByteArray data = mime.data(t);
    if (const auto kind = imageKind(data)) return Bytes{data, *kind};
  }
  // An image of another kind (BMP, TIFF, ...) that Qt decodes: as PNG.
  if (mime.hasImage()) {
    const QByteArray png = pngBytes(qvariant_cast<QImage>(mime.imageData()));
    if (!png.isEmpty()) return Bytes{png, ImageKind{kPng, QStringLiteral("png")}};
  }
  return std::nullopt;
}

void spawnSized(qint64 size, std::function<void()> task) {
  runtime::spawn(size > kShortRead ? runtime::Lane::Long : runtime::Lane::Short, std::move(task));
}

class ClipboardComponent : public TableComponent {
 public:
  ClipboardComponent() : TableComponent("clipboard") {
    on("write_files", [](Invocation& inv) {
      const QJsonValue list = args::optionalValue(inv, QStringLiteral("paths"));
      if (!list.isArray()) throw CommandError(QStringLiteral("invalid args `paths` for command `%1`: expected a list of paths").arg(inv.command));
      QStringList paths;
      for (const QJsonValue& v : list.toArray()) {
        if (!v.isString()) throw CommandError(QStringLiteral("invalid args `paths` for command `%1`: every item must be a path").arg(inv.command));
        args::checkPath(v.toString(), QStringLiteral("paths"), inv.command);
        paths << inv.app->fsScope().requireAllowed(v.toString());
      }
      if (paths.isEmpty()) throw CommandError(QStringLiteral("nothing to copy"));
      for (const QString& p : paths)
        if (!QFileInfo(p).isFile()) throw CommandError(QStringLiteral("%1 is not a file").arg(p));
      const ReplyPtr reply = inv.reply;
      // The bytes are read and the frame encoded off the main thread; the
      // clipboard itself is the main thread's.
      spawnSized(paths.size() == 1 ? QFileInfo(paths.first()).size() : 0, [reply, paths] {
        Offer offer;
        try {
          offer = offerFor(paths);
        } catch (const CommandError& e) {
          reply->reject(e.text());
          return;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [reply, offer] {
              QMimeData* mime = mimeFor(offer);
              const QStringList formats = mime->formats();
              QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
              reply->resolve(QJsonArray::fromStringList(formats));
            },
            Qt::QueuedConnection);
      });
    });

    on("read", [](Invocation& inv) {
      const QString stem = stemArgument(inv);
      const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
      if (!mime) {
        inv.reply->resolve(QJsonObject{{"kind", "empty"}});
        return;
      }
      if (const QStringList paths = localPaths(*mime); !paths.isEmpty()) {
        // What the person pasted is theirs to reach from the pages, as a drop is.
        FsScope& scope = inv.app->fsScope();
        for (const QString& p : paths) {
          if (scope.isAllowed(p)) continue;
          if (QFileInfo(p).isDir()) scope.allowDirectory(p, false);
          else scope.allowFile(p);
        }
        inv.reply->resolve(QJsonObject{{"kind", "files"}, {"paths", QJsonArray::fromStringList(paths)}});
        return;
      }
      if (auto bytes = imageBytes(*mime)) {
        const QString root = clipboard::pastedRoot(inv.app->config().identifier);
        if (root.isEmpty()) throw CommandError(QStringLiteral("no private folder for pasted images"));
        const ReplyPtr reply = inv.reply;
        spawnSized(bytes->data.size(), [reply, root, stem, pasted = std::move(*bytes)] {
          try {
            const QString path = writePasted(root, pasted.data, stem, pasted.kind.extension);
            reply->resolve(QJsonObject{{"kind", "image"}, {"path", path}, {"type", pasted.kind.type}});
          } catch (const CommandError& e) {
            reply->reject(e.text());
          }
        });
        return;
      }
      if (mime->hasText() && !mime->text().isEmpty()) {
        inv.reply->resolve(QJsonObject{{"kind", "text"}, {"text", mime->text()}});
        return;
      }
      // Addresses offered only as URLs (a browser's copied link, say).
      if (mime->hasUrls()) {
        QStringList urls;
        for (const QUrl& u : mime->urls()) urls << u.toString();
        inv.reply->resolve(QJsonObject{{"kind", "text"}, {"text", urls.join(QLatin1Char('\n'))}});
        return;
      }
      inv.reply->resolve(QJsonObject{{"kind", "empty"}});
    });

    on("discard", [](Invocation& inv) {
      const QString path = args::requirePath(inv, QStringLiteral("path"));
      const QString root = clipboard::pastedRoot(inv.app->config().identifier);
      const QFileInfo file(path);
      const QString folder = file.absolutePath();
      // Only a file read answered: <root>/<pid>/<paste>/<name>.
      if (root.isEmpty() || !file.isAbsolute() || QDir::cleanPath(path) != path || QFileInfo(folder).absolutePath() != ownFolder(root) ||
          file.fileName().startsWith(QLatin1Char('.')))
        throw CommandError(QStringLiteral("not a pasted image: %1").arg(path));
      const ReplyPtr reply = inv.reply;
      runtime::spawn(runtime::Lane::Short, [reply, folder] {
        QDir(folder).removeRecursively();
        reply->resolve(QJsonValue());
      });
    });
  }

  void initialize(AppHandle& app, const QJsonValue&) override {
    const QString root = clipboard::pastedRoot(app.config().identifier);
    if (!root.isEmpty()) runtime::spawn(runtime::Lane::Short, [root] { removeStale(root); });
  }

  void onExit(AppHandle& app) override {
    const QString root = clipboard::pastedRoot(app.config().identifier);
    if (!root.isEmpty()) QDir(ownFolder(root)).removeRecursively();
  }
};

}  // namespace

namespace clipboard {

QString pastedRoot(const QString& identifier) {
  const QString home = platform::runtimeHome();
  QDir().mkpath(home);
  // The runtime location may be the temporary folder every user shares: one
  // private folder per user, refused when someone else made it.
  const QString path = home + QLatin1Char('/') + identifier + QStringLiteral("-pasted-") + QString::number(::getuid());
  if (identifier.isEmpty() || identifier.contains(QLatin1Char('/')) || !shell::platform::makePrivateFolder(path)) return {};
  return QFileInfo(path).canonicalFilePath();
}

}  // namespace clipboard

std::unique_ptr<Component> makeClipboardComponent() { return std::make_unique<ClipboardComponent>(); }

}  // namespace shell
