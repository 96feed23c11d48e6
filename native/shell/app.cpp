#include "app.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QJsonObject>
#include <QKeySequence>
#include <QLocalServer>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bridge.h"
#include "bundle.h"
#include "json.h"
#include "paths.h"
#include "platform/platform.h"
#include "platform/window_chrome.h"
#include "runtime.h"
#include "single_instance.h"
#include "window.h"

namespace shell {

namespace {
// Core facilities are gated by the configuration; components an application
// registers itself are not.
const QSet<QString>& gatedComponents() {
  static const QSet<QString> s{"event", "fs", "path", "window", "process", "app", "dialog", "shell",
                               "http", "notification", "os", "clipboard", "global-shortcut"};
  return s;
}

// How long running work may take once the application leaves its loop. Long
// work watches the runtime's shutdown flag and stops cleanly before then.
constexpr std::chrono::seconds kShutdownGrace{5};

QStringList expandPatterns(const QStringList& patterns, const QString& data, const QString& config) {
  QStringList out;
  for (QString p : patterns) {
    p.replace(QLatin1String("$APPDATA"), data);
    p.replace(QLatin1String("$APPCONFIG"), config);
    out << p;
  }
  return out;
}

// For the calls the threading contract (app_handle.h) keeps on the main thread.
[[maybe_unused]] bool onMainThreadNow() { return QThread::currentThread() == qApp->thread(); }
// Replaces the process image with a new instance of this program; returns
// only when that failed, having said so.
void relaunchInPlace(const QByteArray& self, char** argv) {
  const int err = platform::replaceProcess(self, argv);
  std::fprintf(stderr, "relaunch failed: %s\n", std::strerror(err));
}

}  // namespace

App::App(ShellConfig config, QString bundleRoot)
    : config_(std::move(config)),
      bundleRoot_(std::move(bundleRoot)),
      scope_(expandPatterns(config_.fsAllow, paths::appDataDir(config_.identifier),
                            paths::appConfigDir(config_.identifier)),
             expandPatterns(config_.fsDeny, paths::appDataDir(config_.identifier),
                            paths::appConfigDir(config_.identifier))) {
  answers_->target = qApp;
  // One profile for every window, so pages share local storage.
  profile_ = new QWebEngineProfile(QStringLiteral("shell"), qApp);
  // What pages keep (local storage, such as the theme choice) is the user's
  // state, not a cache that cleaners may empty; only the HTTP cache goes there.
  const QString storage = paths::appDataDir(config_.identifier) + QStringLiteral("/webview");
  const QString earlier = paths::cacheDir(config_.identifier) + QStringLiteral("/webview");
  // Storage kept in the cache folder by earlier versions moves over once, so
  // what pages stored there survives. Across file systems the rename fails and
  // the pages start afresh, as after a cache cleaner.
  if (!QFileInfo::exists(storage) && QFileInfo(earlier).isDir()) {
    QDir().mkpath(paths::appDataDir(config_.identifier));
    QDir().rename(earlier, storage);
  }
  profile_->setPersistentStoragePath(storage);
  profile_->setCachePath(paths::cacheDir(config_.identifier) + QStringLiteral("/webview-cache"));
  profile_->installUrlSchemeHandler(bundle::kScheme, new BundleSchemeHandler(bundleRoot_, profile_));
  profile_->installUrlSchemeHandler(bundle::kFileScheme, new FileSchemeHandler(&scope_, answers_, profile_));
}

App::~App() {
  std::lock_guard lock(answers_->mu);
  answers_->target = nullptr;
}

QString App::appDataDir() const { return paths::appDataDir(config_.identifier); }
QString App::appConfigDir() const { return paths::appConfigDir(config_.identifier); }

// Events may be emitted from worker threads; windows and their channels
// belong to the main thread, so delivery always happens there.
static void onMainThread(std::function<void()> f) {
  if (QThread::currentThread() == qApp->thread()) f();
  else QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
}

void App::emitAll(const QString& event, const QJsonValue& payload, const QString& sourceLabel) {
  const QString text = QString::fromUtf8(json::compact(payload));
  onMainThread([this, event, sourceLabel, text] {
    for (const auto& label : windowOrder_)
      if (auto w = windows_.value(label)) emit w->bridge()->event(event, sourceLabel, text);
  });
}

void App::emitTo(const QString& label, const QString& event, const QJsonValue& payload) {
  const QString text = QString::fromUtf8(json::compact(payload));
  onMainThread([this, label, event, text] {
    if (auto w = windows_.value(label)) emit w->bridge()->event(event, label, text);
  });
}

WebWindow* App::window(const QString& label) const {
  Q_ASSERT(onMainThreadNow());
  return windows_.value(label).data();
}

QStringList App::windowLabels() const {
  Q_ASSERT(onMainThreadNow());
  QStringList out;
  for (const auto& l : windowOrder_)
    if (windows_.value(l)) out << l;
  return out;
}

std::vector<std::shared_ptr<Component>> App::registered() const {
  std::lock_guard lock(registryMu_);
  return components_;
}

QStringList App::pageScripts() const {
  QStringList scripts;
  std::lock_guard lock(registryMu_);
  for (const auto& c : components_) scripts += c->pageScripts();
  return scripts;
}

WebWindow* App::createWindow(const WindowConfig& cfg, QString* error) {
  Q_ASSERT(onMainThreadNow());
  const QString refusal = cfg.label.isEmpty()       ? QStringLiteral("a window needs a label")
                          : windows_.value(cfg.label) ? QStringLiteral("a window with the label `%1` already exists").arg(cfg.label)
                                                      : QString();
  if (!refusal.isEmpty()) {
    if (error) *error = refusal;
    return nullptr;
  }
  auto* w = new WebWindow(this, cfg, profile_, pageScripts());
  windows_.insert(cfg.label, w);
  windowOrder_.removeAll(cfg.label);
  windowOrder_ << cfg.label;
  QObject::connect(w, &WebWindow::closed, [this](const QString& label) { windowClosed(label); });
  QObject::connect(w, &WebWindow::pageLoadStarted, [this](const QString& label) {
    for (const auto& c : registered()) c->onPageLoadStarted(*this, label);
  });
  if (!menu_.isEmpty()) {
    if (!platform::sharedMenuBar()) w->setMenuBar(buildMenuBar(cfg.label));
    else if (!sharedMenuBar_) sharedMenuBar_ = buildMenuBar(QString());
  }
  platform::styleWindow(w, cfg);
  w->load();
  // Before the first show, so a window restored elsewhere never flashes at
  // its configured place first.
  for (const auto& c : registered()) c->onWindowCreated(*this, cfg.label, *w);
  // After the saved state, which an owned window's place overrides: it
  // opens centred on its owner (kept on the owner's screen) and the window
  // system keeps it above the owner. The native windows exist from here on,
  // so the system knows the owner before the first show.
  if (WebWindow* owner = cfg.parent.isEmpty() ? nullptr : windows_.value(cfg.parent)) {
    w->winId();
    owner->winId();
    if (w->windowHandle() && owner->windowHandle()) w->windowHandle()->setTransientParent(owner->windowHandle());
    QPoint at = owner->frameGeometry().center() - QPoint(w->width() / 2, w->height() / 2);
    if (QScreen* s = owner->screen()) {
      const QRect room = s->availableGeometry();
      at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - w->width())));
      at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - w->height())));
    }
    w->move(at);
  }
  if (cfg.visible) {
    if (cfg.fullscreen) w->showFullScreen();
    else if (cfg.maximized) w->showMaximized();
    else w->show();
    if (cfg.focus) {
      w->raise();
      w->activateWindow();
    }
  }
  return w;
}

void App::windowCloseRequested(WebWindow* w) {
  for (const auto& c : registered()) c->onWindowCloseRequested(*this, w->label(), *w);
}

void App::windowClosed(const QString& label) {
  windows_.remove(label);
  windowOrder_.removeAll(label);
  for (const auto& c : registered()) c->onWindowClosed(*this, label);
  // The windows it owned close with it, each the ordinary way.
  for (WebWindow* owned : windows_.values())
    if (owned && owned->config().parent == label) owned->close();
  if (windows_.isEmpty()) QCoreApplication::quit();
}

bool App::registerComponent(std::unique_ptr<Component> component, QString* error) {
  Q_ASSERT(onMainThreadNow());
  try {
    component->initialize(*this, config_.componentConfig.value(component->name()));
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return false;
  }
  std::shared_ptr<Component> c(std::move(component));
  std::shared_ptr<Component> replaced;  // released outside the lock
  std::lock_guard lock(registryMu_);
  for (auto& existing : components_) {
    if (existing->name() == c->name()) {
      replaced = std::exchange(existing, c);
      return true;
    }
  }
  components_.push_back(c);
  return true;
}

void App::relaunch() {
  Q_ASSERT(onMainThreadNow());
  relaunch_ = true;
  QCoreApplication::quit();
}

void App::openPaths(const QStringList& paths, bool raise) {
  Q_ASSERT(onMainThreadNow());
  int added = 0;
  for (const QString& p : paths) {
    // Checked again here: a later start's paths were resolved by another
    // process, moments ago.
    const QFileInfo info(p);
    if (!QDir::isAbsolutePath(p) || p.contains(QChar(0)) || !(info.isFile() || info.isDir())) {
      std::fprintf(stderr, "not opened (no such file or folder): %s\n", p.toLocal8Bit().constData());
      continue;
    }
    // What the user asked to open is theirs to reach from the pages, a
    // folder with everything under it.
    if (info.isDir()) scope_.allowDirectory(p, true);
    else scope_.allowFile(p);
    openedPaths_.append(QJsonObject{{"path", p}, {"folder", info.isDir()}});
    ++added;
  }
  if (added > 0) emitAll(QLatin1String(kOpenPathsEvent), QJsonValue());
  if (!raise) return;
  const QString label = !config_.openPathsWindow.isEmpty() ? config_.openPathsWindow
                        : config_.windows.isEmpty()        ? QString()
                                                           : config_.windows.first().label;
  if (WebWindow* w = windows_.value(label)) {
    if (w->isMinimized()) w->showNormal();
    else w->show();
    w->raise();
    w->activateWindow();
  }
}

QJsonArray App::takeOpenedPaths() {
  Q_ASSERT(onMainThreadNow());
  return std::exchange(openedPaths_, QJsonArray());
}

void App::listenForLaterStarts(std::unique_ptr<QLocalServer> server) {
  laterStarts_ = std::make_unique<single_instance::Listener>(std::move(server),
                                                             [this](const QStringList& paths) { openPaths(paths, true); });
}

bool App::facilityAllowed(const QString& component, const QString& op) const {
  if (!gatedComponents().contains(component)) return true;
  return config_.allowedFacilities.contains(component + " > " + op) ||
         config_.allowedFacilities.contains(component + " > *");
}

void App::dispatch(Invocation& inv) {
  Q_ASSERT(onMainThreadNow());
  try {
    if (inv.command.startsWith(QLatin1String("plugin:"))) {
      const QString rest = inv.command.mid(7);
      const int bar = rest.indexOf('|');
      const QString name = bar < 0 ? rest : rest.left(bar);
      const QString op = bar < 0 ? QString() : rest.mid(bar + 1);
      if (!facilityAllowed(name, op)) {
        inv.reply->reject(QStringLiteral("\"%1 > %2\" is not allowed by the application's configuration").arg(name, op));
        return;
      }
      std::shared_ptr<Component> c;
      {
        std::lock_guard lock(registryMu_);
        for (const auto& x : components_)
          if (x->name() == name) c = x;
      }
      if (c && c->handle(op, inv)) return;
    } else if (commands_ && commands_(inv)) {
      return;
    }
    inv.reply->reject(QStringLiteral("command %1 not found").arg(inv.command));
  } catch (const CommandError& e) {
    inv.reply->reject(e.text());
  } catch (const std::exception& e) {
    inv.reply->reject(QString::fromUtf8(e.what()));
  }
}

void App::setMenu(QList<Menu> menu, MenuHandler handler) {
  menu_ = std::move(menu);
  menuHandler_ = std::move(handler);
}

WebWindow* App::menuTarget(const QString& windowLabel) const {
  if (!windowLabel.isEmpty()) return windows_.value(windowLabel).data();
  // A shared bar acts for the window the system reports active, else the
  // newest one (when every window is minimised, say).
  if (auto* active = qobject_cast<WebWindow*>(QApplication::activeWindow())) return active;
  for (auto it = windowOrder_.crbegin(); it != windowOrder_.crend(); ++it)
    if (auto w = windows_.value(*it)) return w.data();
  return nullptr;
}

QMenuBar* App::buildMenuBar(const QString& windowLabel) {
  // Without a parent a bar is the system's global one where it has one.
  auto* bar = new QMenuBar;
  for (const auto& m : menu_) {
    QMenu* menu = bar->addMenu(platform::menuTitle(m.title, config_.productName));
    for (const auto& item : m.items) {
      if (item.separator) {
        menu->addSeparator();
        continue;
      }
      // The system puts its own Hide items into its application menu.
      if (item.native == NativeItem::Hide || item.native == NativeItem::HideOthers) continue;
      QAction* a = menu->addAction(item.title);
      a->setObjectName(item.id);
      if (!item.shortcut.isEmpty()) {
        QList<QKeySequence> keys{QKeySequence(item.shortcut)};
        for (const QString& more : item.moreShortcuts) keys << QKeySequence(more);
        a->setShortcuts(keys);
      }
      // A widget shortcut of a menu's action is live only while that menu has
      // the focus, so the key still reaches the page, which acts on it.
      if (item.keysInPage) a->setShortcutContext(Qt::WidgetShortcut);
      a->setCheckable(item.checkable);
      a->setChecked(checkedItems_.value(item.id));
      if (item.role == MenuItem::Role::Preferences) a->setMenuRole(QAction::PreferencesRole);
      else if (item.role == MenuItem::Role::Quit) a->setMenuRole(QAction::QuitRole);
      else a->setMenuRole(QAction::NoRole);
      if (item.quit) {
        // Queued: the windows it closes include the one whose menu is still
        // delivering this action.
        QObject::connect(a, &QAction::triggered, qApp, [this] { quit(); }, Qt::QueuedConnection);
        continue;
      }
      if (item.native != NativeItem::None) {
        addNativeAction(a, item.native, windowLabel);
        continue;
      }
      const QString id = item.id;
      QObject::connect(a, &QAction::triggered, [this, windowLabel, id, a] {
        // The check mark shows the state the page reports, never Qt's own toggle.
        if (a->isCheckable()) a->setChecked(checkedItems_.value(id));
        WebWindow* w = menuTarget(windowLabel);
        if (menuHandler_ && w) menuHandler_(*this, w->label(), id);
      });
    }
  }
  return bar;
}

void App::addNativeAction(QAction* a, NativeItem kind, const QString& windowLabel) {
  if (a->shortcut().isEmpty()) {
    switch (kind) {
      case NativeItem::Copy: a->setShortcut(QKeySequence::Copy); break;
      case NativeItem::Paste: a->setShortcut(QKeySequence::Paste); break;
      case NativeItem::Cut: a->setShortcut(QKeySequence::Cut); break;
      case NativeItem::SelectAll: a->setShortcut(QKeySequence::SelectAll); break;
      case NativeItem::CloseWindow: a->setShortcut(QKeySequence::Close); break;
      case NativeItem::ToggleFullScreen: a->setShortcut(QKeySequence::FullScreen); break;
      case NativeItem::Minimize: a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M)); break;
      default: break;
    }
  }
  if (kind == NativeItem::About) a->setMenuRole(QAction::AboutRole);
  QObject::connect(a, &QAction::triggered, [this, kind, windowLabel] {
    WebWindow* w = menuTarget(windowLabel);
    if (kind == NativeItem::About) {
      platform::showAbout(w, config_);
      return;
    }
    if (!w) return;
    switch (kind) {
      case NativeItem::Copy: w->view()->triggerPageAction(QWebEnginePage::Copy); break;
      case NativeItem::Paste: w->view()->triggerPageAction(QWebEnginePage::Paste); break;
      case NativeItem::Cut: w->view()->triggerPageAction(QWebEnginePage::Cut); break;
      case NativeItem::SelectAll: w->view()->triggerPageAction(QWebEnginePage::SelectAll); break;
      case NativeItem::Minimize: w->showMinimized(); break;
      case NativeItem::Zoom: w->isMaximized() ? w->showNormal() : w->showMaximized(); break;
      case NativeItem::CloseWindow: w->close(); break;
      case NativeItem::ToggleFullScreen: w->isFullScreen() ? w->showNormal() : w->showFullScreen(); break;
      default: break;
    }
  });
}

QAction* App::menuAction(const QString& label, const QString& itemId) const {
  Q_ASSERT(onMainThreadNow());
  QMenuBar* bar = sharedMenuBar_;
  if (!bar) {
    WebWindow* w = windows_.value(label).data();
    bar = w ? w->findChild<QMenuBar*>() : nullptr;
  }
  if (!bar || itemId.isEmpty()) return nullptr;
  return bar->findChild<QAction*>(itemId);
}

bool App::setMenuItemChecked(const QString& itemId, bool checked) {
  Q_ASSERT(onMainThreadNow());
  bool known = false;
  for (const auto& m : menu_)
    for (const auto& item : m.items) known = known || (item.checkable && item.id == itemId);
  if (!known) return false;
  checkedItems_.insert(itemId, checked);
  QList<QMenuBar*> bars;
  if (sharedMenuBar_) bars << sharedMenuBar_;
  for (const auto& w : windows_)
    if (w)
      if (auto* bar = w->findChild<QMenuBar*>()) bars << bar;
  for (QMenuBar* bar : bars)
    if (auto* a = bar->findChild<QAction*>(itemId)) a->setChecked(checked);
  return true;
}

void App::initialiseComponents(std::vector<std::unique_ptr<Component>> components) {
  for (auto& c : components) {
    const QString name = c->name();
    QString error;
    if (!registerComponent(std::move(c), &error))
      throw std::runtime_error(QStringLiteral("component %1 failed to initialise: %2").arg(name, error).toStdString());
  }
}

void App::createDeclaredWindows() {
  for (const auto& w : config_.windows) {
    QString error;
    if (!createWindow(w, &error)) throw std::runtime_error(error.toStdString());
  }
}

void App::quit() {
  for (const QString& label : windowLabels())
    if (auto w = windows_.value(label)) w->close();
  // Closing the last window quits already; this covers a window that stayed.
  QCoreApplication::quit();
}

int App::exec() {
  int code = 0;
  {
    platform::TerminationWatch requests([this] { quit(); });
    code = QApplication::exec();
  }
  // A start from now on finds no one listening and runs on its own, instead
  // of waiting for an answer this copy, leaving, would never give.
  laterStarts_.reset();
  // Work still running gets a bounded time before the exit hooks, so they
  // save and close what it may have been using. Long work stops at the flag.
  runtime::beginShutdown();
  if (!runtime::drainFor(kShutdownGrace)) {
    workLeftRunning_ = true;
    std::fprintf(stderr, "work still running after %lld s is abandoned\n", static_cast<long long>(kShutdownGrace.count()));
  }
  for (auto& c : registered()) c->onExit(*this);
  return code;
}

int AppBuilder::run(int& argc, char** argv, ShellConfig config, QString bundleRoot) {
  bundle::registerSchemes();
  int code = 0;
  bool relaunch = false;
  QByteArray self;
  // The toolkit gets what command_line kept (argv whole without it), and a
  // relaunch the same, never the paths: they were opened once already.
  QList<QByteArray> kept = keptArguments_;
  if (kept.isEmpty())
    for (int i = 0; i < argc; ++i) kept << QByteArray(argv[i]);
  std::vector<char*> toolkitArgv, relaunchArgv;
  for (QByteArray& a : kept) {
    toolkitArgv.push_back(a.data());
    relaunchArgv.push_back(a.data());
  }
  int toolkitArgc = int(toolkitArgv.size());
  toolkitArgv.push_back(nullptr);
  relaunchArgv.push_back(nullptr);
  {
    // Takes its options out of toolkitArgv; relaunchArgv keeps them.
    QApplication qapp(toolkitArgc, toolkitArgv.data());
    QApplication::setApplicationName(config.productName);
    QApplication::setApplicationVersion(config.version);
    // The launcher entry's name (the application id): the window system ties
    // the windows to that entry through it (Wayland's app id).
    QGuiApplication::setDesktopFileName(config.identifier);
    if (!config.icon.isEmpty()) QApplication::setWindowIcon(QIcon(config.icon));
    QApplication::setQuitOnLastWindowClosed(false);  // the shell decides, after its exit hooks
    self = QCoreApplication::applicationFilePath().toLocal8Bit();
    // One copy per user, settled before the web engine starts: a later start
    // hands its paths to the copy that runs and leaves.
    single_instance::Claim claim =
        single_instance::claim(single_instance::channelFolder(config.identifier), openPaths_, std::chrono::seconds(10));
    switch (claim.outcome) {
      case single_instance::Claim::Outcome::HandedOff:
        return 0;
      case single_instance::Claim::Outcome::NoAnswer:
        std::fprintf(stderr, "%s is running but did not answer: %s\n", config.productName.toLocal8Bit().constData(),
                     claim.message.toLocal8Bit().constData());
        return 1;
      case single_instance::Claim::Outcome::Unavailable:
        // Better a second copy than none at all.
        std::fprintf(stderr, "single instance: %s; running without it\n", claim.message.toLocal8Bit().constData());
        break;
      case single_instance::Claim::Outcome::Listening:
        break;
    }
    try {
      App app(std::move(config), std::move(bundleRoot));
      app.setCommandHandler(std::move(commands_));
      app.setMenu(std::move(menu_), std::move(menuHandler_));
      auto all = builtinComponents();
      if (app.config().testHooks) all.push_back(makeTestingComponent());
      for (auto& c : components_) all.push_back(std::move(c));
      app.initialiseComponents(std::move(all));
      if (claim.server) app.listenForLaterStarts(std::move(claim.server));
      app.openPaths(openPaths_, false);
      app.createDeclaredWindows();
      if (setup_) setup_(app);
      code = app.exec();
      relaunch = app.relaunchRequested();
      if (app.workLeftRunning()) {
        // Tearing down Qt and running static destructors under threads that
        // still use them could crash at the last moment; the exit hooks have
        // run, so nothing is lost by leaving here. A relaunch leaves the same
        // way: the new image replaces this one, live threads and all, without
        // a destructor running (every descriptor closes on the way, so the
        // new instance finds its resources free).
        std::fflush(nullptr);
        if (relaunch) {
          relaunchInPlace(self, relaunchArgv.data());
          std::fflush(nullptr);
          std::_Exit(1);
        }
        std::_Exit(code);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error while running application: %s\n", e.what());
      return 1;
    }
  }
  if (relaunch) {
    // Only once the web engine and its windows are gone, so the new instance
    // finds every resource free. The process image is replaced in place.
    relaunchInPlace(self, relaunchArgv.data());
    return 1;
  }
  return code;
}

}  // namespace shell
