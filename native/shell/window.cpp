#include "window.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QWebEngineContextMenuRequest>
#include <QTimer>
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
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "address_drop.h"
#include "app.h"
#include "bridge.h"
#include "bundle.h"
#include "json.h"
#include "runtime.h"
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
    // The channel outlives documents: a signal sent just before a reload can
    // reach the new document before its objects exist. Until the answer to
    // its own init, a document has connected to nothing, so a signal or a
    // property update then was meant for the one it replaced.
    var raw = window.qt.webChannelTransport;
    var ready = false;
    var transport = {
      send: function (message) { raw.send(message); },
      set onmessage(handle) {
        raw.onmessage = function (message) {
          if (!ready) {
            var data = message.data;
            if (typeof data === "string") { try { data = JSON.parse(data); } catch (e) { data = null; } }
            if (data && (data.type === 1 || data.type === 2)) return;
          }
          handle(message);
        };
      }
    };
    new QWebChannel(transport, function (ch) { ready = true; resolveChannel(ch.objects.shell); });
  }
  connect();
})();
)JS")
      .arg(QString::fromUtf8(json::quote(label)));
}

// What a window shows once its page's renderer has stopped twice: the
// shell's own words, with a link back to the window's page. No script.
QString rendererGoneHtml(const QString& product, const QUrl& page) {
  return QStringLiteral(R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>%1</title>
<style>
  :root { color-scheme: light dark; }
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; padding: 32px; box-sizing: border-box;
         font: 14px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; -webkit-font-smoothing: antialiased;
         background: hsl(220 16% 96%); color: hsl(222 20% 16%); }
  main { max-width: 36rem; display: flex; flex-direction: column; gap: 16px; }
  h1 { font-size: 18px; font-weight: 600; margin: 0; }
  p { margin: 0; }
  a { align-self: flex-start; display: inline-flex; align-items: center; height: 24px; padding: 0 8px; border-radius: 6px;
      font-weight: 500; text-decoration: none; background: rgb(15 23 42); color: rgb(248 250 252); }
  a:hover { opacity: .9; }
  @media (prefers-color-scheme: dark) {
    body { background: hsl(220 16% 16%); color: hsl(222 20% 96%); }
    a { background: rgb(248 250 252); color: rgb(15 23 42); }
  }
</style></head>
<body><main role="alert">
  <h1>This window stopped unexpectedly</h1>
  <p>Its page stopped working and was loaded again, then stopped once more. Nothing more is done by itself; load it again when you are ready, or close the window.</p>
  <a href="%2">Load Again</a>
</main></body></html>)HTML")
      .arg(product.toHtmlEscaped(), page.toString(QUrl::FullyEncoded).toHtmlEscaped());
}

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, QString label, QString devUrl, std::function<void()> onDocument, QObject* parent)
      : QWebEnginePage(profile, parent),
        label_(std::move(label)),
        devUrl_(std::move(devUrl)),
        onDocument_(std::move(onDocument)) {}

  // The next navigation may be the shell's own notice (setHtml loads a data: address).
  void allowNotice() { noticeAllowed_ = true; }

 protected:
  // Pages stay on the bundle (or the development server); anything else,
  // such as a file dropped onto the view, must not replace the UI.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (!isMainFrame) return true;
    // The shell's own notice (setHtml loads a data: address) replaces the
    // document as a navigation of the page's own would.
    const bool notice = url.scheme() == QLatin1String("data") && std::exchange(noticeAllowed_, false);
    if (!notice && !WebWindow::isOwnPage(url, devUrl_)) return false;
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
  bool noticeAllowed_ = false;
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
  auto* page = new Page(profile, label_, app->config().devUrl, [this] {
    if (bridge_) bridge_->documentChanged();
    emit pageLoadStarted(label_);
  }, view_);
  page_ = page;
  // A renderer that crashed (or was killed) leaves a blank view: the page is
  // loaded again once; if it goes again, the window says so instead.
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this, page](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            const bool again = ++renderersGone_ > 1;
            const char* how = status == QWebEnginePage::CrashedTerminationStatus  ? "crashed"
                              : status == QWebEnginePage::KilledTerminationStatus ? "was killed"
                              : status == QWebEnginePage::AbnormalTerminationStatus ? "ended abnormally"
                                                                                    : "ended";
            const QByteArray line = QStringLiteral("the page of window %1 %2 (code %3); %4\n")
                                        .arg(label_, QLatin1String(how))
                                        .arg(code)
                                        .arg(again ? QStringLiteral("showing a notice") : QStringLiteral("loading it again"))
                                        .toUtf8();
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
            // Not from within the signal: the page is still tearing its renderer down.
            QTimer::singleShot(0, this, [this, page, again] {
              if (!again) {
                load();
                return;
              }
              page->allowNotice();
              page->setHtml(rendererGoneHtml(app_->config().productName, pageUrl(cfg_.url, app_->config().devUrl)), QUrl());
            });
          });
  if (cfg.transparent) page_->setBackgroundColor(Qt::transparent);
  page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  view_->setPage(page_);
  // The engine's own menu offers Back, Reload and View Source: Reload starts
  // the application's page over and loses its state. Only a development run
  // keeps it (Reload, Inspect); otherwise a text field gets the edit menu
  // people expect there, and anything else the page did not take shows none.
  if (!app->config().developerMenu) {
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showEditMenu(at); });
  }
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

void WebWindow::showEditMenu(const QPoint& at) {
  const QWebEngineContextMenuRequest* request = view_->lastContextMenuRequest();
  if (!request || !request->isContentEditable()) return;
  using F = QWebEngineContextMenuRequest;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const F::EditFlags can = request->editFlags();
  for (const auto& [title, flag, action] : {std::tuple{"Cut", F::CanCut, QWebEnginePage::Cut},
                                            {"Copy", F::CanCopy, QWebEnginePage::Copy},
                                            {"Paste", F::CanPaste, QWebEnginePage::Paste},
                                            {"", F::CanSelectAll, QWebEnginePage::NoWebAction},
                                            {"Select All", F::CanSelectAll, QWebEnginePage::SelectAll}}) {
    if (action == QWebEnginePage::NoWebAction) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(QLatin1String(title));
    a->setEnabled(can.testFlag(flag));
    const QWebEnginePage::WebAction edit = action;
    connect(a, &QAction::triggered, view_, [view = view_, edit] { view->triggerPageAction(edit); });
  }
  menu->popup(view_->mapToGlobal(at));
}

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
      // The page's own drags (a source in this process) stay the page's.
      if (droppedPaths(d->mimeData()).isEmpty() && (d->source() || !offersAddresses(d->mimeData()))) break;
      d->setDropAction(Qt::CopyAction);
      d->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* d = static_cast<QDropEvent*>(e);
      const QStringList paths = droppedPaths(d->mimeData());
      if (paths.isEmpty()) {
        std::optional<AddressDrop> addresses = d->source() ? std::nullopt : droppedAddresses(d->mimeData());
        if (!addresses) break;
        d->setDropAction(Qt::CopyAction);
        d->accept();
        reportAddressDrop(std::move(*addresses));
        return true;
      }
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

void WebWindow::reportAddressDrop(AddressDrop drop) {
  const QString folder = app_->config().droppedBytesFolder;
  const auto report = [](App* app, const QString& label, const QStringList& urls, const QString& file) {
    app->emitAll(QLatin1String(kAddressDropEvent),
                 QJsonObject{{"urls", QJsonArray::fromStringList(urls)}, {"file", file.isEmpty() ? QJsonValue() : QJsonValue(file)}},
                 label);
  };
  if (drop.bytes.isEmpty() || folder.isEmpty()) {
    report(app_, label_, drop.urls, {});
    return;
  }
  // Answered on the main thread through the application's route, and only
  // while this window (so the App) still exists.
  QPointer<WebWindow> self(this);
  std::shared_ptr<AnswerRoute> route = app_->answerRoute();
  runtime::spawn(runtime::Lane::Long, [self, route, folder, report, drop = std::move(drop)] {
    QString file;
    try {
      file = keepDroppedBytes(folder, drop);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dropped image not kept: %s\n", e.what());
    }
    std::lock_guard lock(route->mu);
    if (!route->target) return;
    QMetaObject::invokeMethod(
        route->target,
        [self, report, urls = drop.urls, file] {
          if (self) report(self->app_, self->label_, urls, file);
        },
        Qt::QueuedConnection);
  });
}

void WebWindow::closeEvent(QCloseEvent* e) {
  app_->windowCloseRequested(this);
  QWidget::closeEvent(e);
  if (e->isAccepted()) emit closed(label_);
}

}  // namespace shell
