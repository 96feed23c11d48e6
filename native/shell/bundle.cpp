#include "bundle.h"

#include <QBuffer>
#include <QFile>
#include <QMimeDatabase>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <cstdio>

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
  auto* buf = new QBuffer(job);
  buf->setData(f.readAll());
  buf->open(QIODevice::ReadOnly);
  job->reply(bundle::mimeTypeFor(key).toUtf8(), buf);
}

FileSchemeHandler::FileSchemeHandler(FsScope* scope, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), scope_(scope) {}

void FileSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8()));
  const QString allowed = scope_->resolveAllowed(path);
  if (allowed.isEmpty()) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QFile f(allowed);
  if (!f.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // One read into memory: the engine pulls a QFile in small slices with a
  // thread hop each, several times slower than handing it a buffer.
  auto* buf = new QBuffer(job);
  buf->setData(f.readAll());
  buf->open(QIODevice::ReadOnly);
  job->reply("application/octet-stream", buf);
}

}  // namespace shell
