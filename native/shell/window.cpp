#include "window.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>
#include <functional>

#include "app.h"
#include "bridge.h"
#include "bundle.h"
#include "json.h"
#include "scope.h"

namespace shell {

namespace {

QString channelLibrary() {
  static const QString src = [] {
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }();
  return src;
}

// Publishes the window label and a promise of the bridge object before any
// page script runs.
QString bootstrap(const QString& label) {
  return QStringLiteral(R"JS(
(function () {
  if (window.__SHELL__) return;
  var resolveChannel;
  var channel = new Promise(function (r) { resolveChannel = r; });
  window.__SHELL__ = { label: %1, channel: channel };
  function connect() {
    if (!(window.qt && window.qt.webChannelTransport)) { setTimeout(connect, 0); return; }
    new QWebChannel(window.qt.webChannelTransport, function (ch) { resolveChannel(ch.objects.shell); });
  }
  connect();
})();
)JS")
      .arg(QString::fromUtf8(json::quote(label)));
}

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, QString label, QString devUrl, std::function<void()> onDocument, QObject* parent)
      : QWebEnginePage(profile, parent),
        label_(std::move(label)),
        devUrl_(std::move(devUrl)),
        onDocument_(std::move(onDocument)) {}

 protected:
  // Pages stay on the bundle (or the development server); anything else,
  // such as a file dropped onto the view, must not replace the UI.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (!isMainFrame) return true;
    if (!WebWindow::isOwnPage(url, devUrl_)) return false;
    // Decided here rather than on loadStarted, which also fires for a
    // navigation refused above: that one leaves the document as it was.
    onDocument_();
    return true;
  }
  // What the page logs reaches the terminal (and test output), so a failure the
  // UI only reports to its console is still seen. console.log and
  // console.info both arrive as the info level.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int,
                                const QString&) override {
    const char* name = level == ErrorMessageLevel     ? "error"
                       : level == WarningMessageLevel ? "warning"
                                                      : "info";
    // One write per message, so lines from several windows never interleave.
    const QByteArray line = QStringLiteral("[%1] %2: %3\n").arg(label_, QLatin1String(name), message).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
  }

 private:
  QString label_;
  QString devUrl_;
  std::function<void()> onDocument_;
};

}  // namespace

bool WebWindow::isOwnPage(const QUrl& url, const QString& devUrl) {
  if (!url.isValid()) return false;
  if (url.scheme() == QLatin1String(bundle::kScheme)) return url.host() == QLatin1String(bundle::kHost);
  return !devUrl.isEmpty() && url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) == QUrl(devUrl);
}

WebWindow::WebWindow(App* app, const WindowConfig& cfg, QWebEngineProfile* profile, const QStringList& pageScripts)
    : QWidget(nullptr), app_(app), cfg_(cfg), label_(cfg.label) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(cfg.title.isEmpty() ? app->config().productName : cfg.title);
  resize(cfg.width, cfg.height);
  if (cfg.minWidth > 0 || cfg.minHeight > 0) setMinimumSize(cfg.minWidth, cfg.minHeight);
  if (cfg.maxWidth > 0 || cfg.maxHeight > 0)
    setMaximumSize(cfg.maxWidth > 0 ? cfg.maxWidth : QWIDGETSIZE_MAX, cfg.maxHeight > 0 ? cfg.maxHeight : QWIDGETSIZE_MAX);
  if (!cfg.resizable) setFixedSize(cfg.width, cfg.height);
  if (cfg.x >= 0 && cfg.y >= 0) move(cfg.x, cfg.y);
  if (!cfg.decorations) setWindowFlag(Qt::FramelessWindowHint);
  if (cfg.transparent) setAttribute(Qt::WA_TranslucentBackground);

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  view_ = new QWebEngineView(this);
  page_ = new Page(profile, label_, app->config().devUrl, [this] { emit pageLoadStarted(label_); }, view_);
  if (cfg.transparent) page_->setBackgroundColor(Qt::transparent);
  page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  view_->setPage(page_);
  view_->setAcceptDrops(true);
  // The view hands drags to a child widget it makes with the page (its focus
  // proxy); files dropped there are taken before the page sees them.
  if (cfg.fileDropEnabled) view_->installEventFilter(this);
  layout_->addWidget(view_);

  channel_ = new QWebChannel(page_);
  bridge_ = new Bridge(app, this);
  channel_->registerObject(QStringLiteral("shell"), bridge_);
  page_->setWebChannel(channel_);

  auto add = [this](const QString& name, const QString& source) {
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(source);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    page_->scripts().insert(s);
  };
  add(QStringLiteral("shell-channel"), channelLibrary());
  add(QStringLiteral("shell-bootstrap"), bootstrap(label_));
  int i = 0;
  for (const auto& src : pageScripts) add(QStringLiteral("shell-component-%1").arg(i++), src);
}

WebWindow::~WebWindow() = default;

QUrl WebWindow::pageUrl(const QString& address, const QString& devUrl) {
  QUrl url(address);
  if (url.scheme().isEmpty() || url.isRelative()) {
    QString path = address;
    if (!path.startsWith('/')) path.prepend('/');
    url = devUrl.isEmpty() ? QUrl(QStringLiteral("%1://%2%3").arg(bundle::kScheme, bundle::kHost, path)) : QUrl(devUrl + path);
  }
  return url;
}

void WebWindow::load() { view_->load(pageUrl(cfg_.url, app_->config().devUrl)); }

void WebWindow::setMenuBar(QWidget* menuBar) { layout_->setMenuBar(menuBar); }

QStringList WebWindow::droppedPaths(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return {};
  QStringList paths;
  for (const QUrl& u : mime->urls()) {
    if (!u.isLocalFile()) return {};
    const QString p = u.toLocalFile();
    if (p.isEmpty() || !QDir::isAbsolutePath(p)) return {};
    paths << p;
  }
  return paths;
}

bool WebWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == view_) {
    if (e->type() == QEvent::ChildAdded) {
      auto* child = static_cast<QChildEvent*>(e)->child();
      if (child->isWidgetType()) child->installEventFilter(this);
    }
    return QWidget::eventFilter(watched, e);
  }
  switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* d = static_cast<QDragMoveEvent*>(e);
      if (droppedPaths(d->mimeData()).isEmpty()) break;  // the page's own drags
      d->setDropAction(Qt::CopyAction);
      d->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* d = static_cast<QDropEvent*>(e);
      const QStringList paths = droppedPaths(d->mimeData());
      if (paths.isEmpty()) break;
      d->setDropAction(Qt::CopyAction);
      d->accept();
      // What the user dropped is theirs to reach from the pages.
      for (const QString& p : paths) {
        if (QFileInfo(p).isDir()) app_->fsScope().allowDirectory(p, false);
        else app_->fsScope().allowFile(p);
      }
      app_->emitAll(QLatin1String(kFileDropEvent), QJsonArray::fromStringList(paths), label_);
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, e);
}

void WebWindow::closeEvent(QCloseEvent* e) {
  app_->windowCloseRequested(this);
  QWidget::closeEvent(e);
  if (e->isAccepted()) emit closed(label_);
}

}  // namespace shell
