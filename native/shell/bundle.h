#pragma once
// Serving the embedded UI bundle to the web views.
#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <memory>

namespace shell {

class FsScope;
struct AnswerRoute;

namespace bundle {

constexpr const char* kScheme = "app";
constexpr const char* kHost = "localhost";
constexpr const char* kFileScheme = "shellfs";

// The request path of a bundle URL: scheme and host removed, everything from
// the first "?" or "#" dropped, one trailing "/" removed, percent-decoded
// (invalid UTF-8 replaced). "" stands for "index.html".
QString requestPath(const QString& url);

// Picks the key to serve for a request path. keys are bundle paths with a
// leading "/". Falls back to path + ".html", path + "/index.html", then
// "index.html"; the fallback is announced through warn (once per request).
QString resolveKey(const QString& path, const std::function<bool(const QString&)>& has,
                   const std::function<void(const QString&)>& warn);

QString mimeTypeFor(const QString& key);

// The Content-Security-Policy of a bundle page: scripts, styles, images and
// requests from the bundle's own scheme and the file scheme only, nothing from
// the network. Inline styles are allowed (UI libraries commonly inject style
// elements); inline scripts only when they are the page's own, by the SHA-256
// hash of each inline script in html.
QByteArray contentSecurityPolicy(const QByteArray& html);

// html with its policy as a meta element ahead of everything it governs: right
// after the <head> tag, else right after the doctype, else at the very start.
// (The engine's request jobs cannot set response headers in this Qt version.)
QByteArray withContentSecurityPolicy(const QByteArray& html);

// Must run before the QApplication exists.
void registerSchemes();

}  // namespace bundle

// Serves ":/bundle/<key>" resources under app://localhost/.
class BundleSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  explicit BundleSchemeHandler(QString resourceRoot, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  QString root_;
};

// Streams files the file scope allows under shellfs://localhost/<path>, so
// pages can read bytes without turning them into JSON. The scope is checked
// on the main thread as the request arrives; the file is opened and read on
// the async runtime (the short lane, the long one for a large file), and the
// job is answered back on the main thread through route, unless it was
// cancelled meanwhile or the application has gone.
class FileSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  FileSchemeHandler(FsScope* scope, std::shared_ptr<AnswerRoute> route, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  FsScope* scope_;
  std::shared_ptr<AnswerRoute> route_;
};

}  // namespace shell
