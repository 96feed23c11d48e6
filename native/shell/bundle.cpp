#include "bundle.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <cstdio>

#include "app.h"
#include "runtime.h"
#include "scope.h"

namespace shell::bundle {

QString requestPath(const QString& url) {
  QString rest = url;
  const int schemeEnd = rest.indexOf(QLatin1String("://"));
  if (schemeEnd >= 0) {
    rest = rest.mid(schemeEnd + 3);
    const int slash = rest.indexOf('/');
    const int q = rest.indexOf('?');
    const int h = rest.indexOf('#');
    int hostEnd = rest.size();
    for (int i : {slash, q, h})
      if (i >= 0 && i < hostEnd) hostEnd = i;
    rest = rest.mid(hostEnd);
  }
  int cut = rest.size();
  for (QChar c : {QChar('?'), QChar('#')}) {
    const int i = rest.indexOf(c);
    if (i >= 0 && i < cut) cut = i;
  }
  rest.truncate(cut);
  if (rest.startsWith('/')) rest.remove(0, 1);
  if (rest.endsWith('/')) rest.chop(1);
  return QString::fromUtf8(QByteArray::fromPercentEncoding(rest.toUtf8()));
}

QString resolveKey(const QString& path, const std::function<bool(const QString&)>& has,
                   const std::function<void(const QString&)>& warn) {
  const QString p = path.isEmpty() ? QStringLiteral("index.html") : path;
  const QString key = '/' + p;
  if (has(key)) return key;
  warn(QStringLiteral("Asset `%1` not found; fallback to %1.html").arg(p));
  for (const QString& candidate : {key + ".html", key + "/index.html", QStringLiteral("/index.html")})
    if (has(candidate)) return candidate;
  return {};
}

QString mimeTypeFor(const QString& key) {
  static const QMimeDatabase db;
  if (key.endsWith(QLatin1String(".js")) || key.endsWith(QLatin1String(".mjs"))) return QStringLiteral("text/javascript");
  if (key.endsWith(QLatin1String(".css"))) return QStringLiteral("text/css");
  if (key.endsWith(QLatin1String(".html"))) return QStringLiteral("text/html");
  if (key.endsWith(QLatin1String(".json"))) return QStringLiteral("application/json");
  if (key.endsWith(QLatin1String(".svg"))) return QStringLiteral("image/svg+xml");
  if (key.endsWith(QLatin1String(".wasm"))) return QStringLiteral("application/wasm");
  return db.mimeTypeForFile(key, QMimeDatabase::MatchExtension).name();
}

QByteArray contentSecurityPolicy(const QByteArray& html) {
  static const QRegularExpression script(QStringLiteral(R"(<script\b([^>]*)>(.*?)</script\s*>)"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression src(QStringLiteral(R"(\bsrc\s*=)"), QRegularExpression::CaseInsensitiveOption);
  QByteArray inlineScripts;
  // Matched on the text, hashed on its bytes: the engine hashes the script's
  // UTF-8 exactly as it stands between the tags.
  const QString text = QString::fromUtf8(html);
  for (auto it = script.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    if (m.captured(1).contains(src)) continue;
    const QByteArray digest = QCryptographicHash::hash(m.captured(2).toUtf8(), QCryptographicHash::Sha256);
    inlineScripts += " 'sha256-" + digest.toBase64() + "'";
  }
  const QByteArray own = QByteArray("'self' ") + kScheme + ": " + kFileScheme + ":";
  return "default-src 'none'; script-src 'self' " + QByteArray(kScheme) + ":" + inlineScripts +
         "; style-src 'self' " + kScheme + ": 'unsafe-inline'; img-src " + own + "; media-src " + own +
         "; connect-src " + own + "; font-src 'self' " + kScheme + ":; manifest-src 'self'" +
         "; base-uri 'none'; form-action 'none'; object-src 'none'; frame-src 'none'";
}

QByteArray withContentSecurityPolicy(const QByteArray& html) {
  const QByteArray meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + contentSecurityPolicy(html) + "\">";
  static const QRegularExpression head(QStringLiteral(R"(<head\b[^>]*>)"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression doctype(QStringLiteral(R"(^\s*<!doctype\b[^>]*>)"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QString text = QString::fromLatin1(html);  // one character per byte: offsets stay byte offsets
  qsizetype at = 0;
  if (const auto m = head.match(text); m.hasMatch()) at = m.capturedEnd();
  else if (const auto d = doctype.match(text); d.hasMatch()) at = d.capturedEnd();
  QByteArray out = html;
  out.insert(at, meta);
  return out;
}

void registerSchemes() {
  QWebEngineUrlScheme app(kScheme);
  app.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  app.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
               QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
  QWebEngineUrlScheme::registerScheme(app);

  QWebEngineUrlScheme files(kFileScheme);
  files.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  files.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                 QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(files);
}

}  // namespace shell::bundle

namespace shell {

BundleSchemeHandler::BundleSchemeHandler(QString resourceRoot, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), root_(std::move(resourceRoot)) {}

void BundleSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QString path = bundle::requestPath(job->requestUrl().toString(QUrl::FullyEncoded));
  const QString key = bundle::resolveKey(
      path, [this](const QString& k) { return QFile::exists(root_ + k); },
      [](const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); });
  if (key.isEmpty()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QFile f(root_ + key);
  if (!f.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  const QByteArray mime = bundle::mimeTypeFor(key).toUtf8();
  auto* buf = new QBuffer(job);
  buf->setData(mime == "text/html" ? bundle::withContentSecurityPolicy(f.readAll()) : f.readAll());
  buf->open(QIODevice::ReadOnly);
  job->reply(mime, buf);
}

FileSchemeHandler::FileSchemeHandler(FsScope* scope, std::shared_ptr<AnswerRoute> route, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), scope_(scope), route_(std::move(route)) {}

namespace {

// Files up to this size are read whole on the short lane, beside stats and
// small reads, and handed over as a buffer: the engine pulls a device in
// small slices with a thread hop each, several times slower than handing it
// the bytes. A larger file is opened on the long lane and handed over open,
// so no thread holds it whole and the main thread never copies it.
constexpr qint64 kShortRead = 4 * 1024 * 1024;

struct FileRead {
  bool found = false;
  QByteArray bytes;
  QFile* file = nullptr;  // open, owned by whoever takes the answer
};

FileRead readWhole(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return {true, f.readAll(), nullptr};
}

FileRead openLarge(const QString& path) {
  auto* f = new QFile(path);
  if (!f->open(QIODevice::ReadOnly)) {
    delete f;
    return {};
  }
  // Made on this worker; the main thread takes it from here on.
  f->moveToThread(QCoreApplication::instance()->thread());
  return {true, {}, f};
}

}  // namespace

void FileSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8()));
  const QString allowed = scope_->resolveAllowed(path);
  if (allowed.isEmpty()) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // The job is destroyed on the main thread when the page cancels the
  // request; it is looked at only there, through a guard.
  QPointer<QWebEngineUrlRequestJob> target(job);
  std::shared_ptr<AnswerRoute> route = route_;
  const auto answer = [target, route](FileRead read) {
    std::lock_guard lock(route->mu);
    if (!route->target) return;  // leaving: the process ends without it
    QMetaObject::invokeMethod(
        route->target,
        [target, read = std::move(read)] {
          if (!target) {
            delete read.file;
            return;
          }
          if (!read.found) {
            target->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
          }
          QIODevice* device = read.file;
          if (device) {
            device->setParent(target.data());
          } else {
            auto* buf = new QBuffer(target.data());
            buf->setData(read.bytes);
            buf->open(QIODevice::ReadOnly);
            device = buf;
          }
          target->reply("application/octet-stream", device);
        },
        Qt::QueuedConnection);
  };
  runtime::spawn(runtime::Lane::Short, [allowed, answer] {
    const QFileInfo info(allowed);
    // Not a regular file (a pipe, a device): it may block, so the long lane.
    if (!info.isFile() || info.size() > kShortRead)
      runtime::spawn(runtime::Lane::Long, [allowed, answer] { answer(openLarge(allowed)); });
    else
      answer(readWhole(allowed));
  });
}

}  // namespace shell
