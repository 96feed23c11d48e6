#pragma once
// Building and running an application on the shell.
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app_handle.h"
#include "component.h"
#include "config.h"
#include "invocation.h"
#include "scope.h"

class QAction;
class QLocalServer;
class QWebEngineProfile;
class QMenuBar;

namespace shell {

class WebWindow;
namespace single_instance {
class Listener;
}

// Items the shell carries out itself, with the system's titles and shortcuts.
enum class NativeItem {
  None,
  About,       // name, icon and version of the application
  Hide,        // hide the application, where the system has that (macOS)
  HideOthers,  // hide the other applications, likewise
  Copy,        // the editing actions act on the web view of the window
  Paste,
  Cut,
  SelectAll,
  Minimize,
  Zoom,  // toggles maximised
  CloseWindow,
  ToggleFullScreen,
};

struct MenuItem {
  QString id;  // reported to the menu handler; the action's object name
  QString title;
  QString shortcut;  // QKeySequence text, e.g. "Ctrl+I"
  // More keys for the same item ("Ctrl+O" beside "Ctrl+I"); the menu shows the first.
  QStringList moreShortcuts;
  // The page has these keys itself: the menu shows them (and they work while
  // the menu is open) but never takes them from the web view, so a key
  // typed into a text field stays the field's.
  bool keysInPage = false;
  // Shown with a check mark; the page sets it (App::setMenuItemChecked).
  bool checkable = false;
  bool separator = false;
  bool quit = false;  // leaves the application as closing its last window does
  NativeItem native = NativeItem::None;
  // Where the system moves items into its own application menu (macOS).
  enum class Role { None, Preferences, Quit } role = Role::None;
};
struct Menu {
  QString title;  // empty: the application menu, titled by the system
  QList<MenuItem> items;
};

// Answers the application's own commands. Return false for an unknown name.
using CommandHandler = std::function<bool(Invocation&)>;
// Runs once the declared windows exist. Throw std::runtime_error to abort the
// start (its text goes to standard error).
using SetupHook = std::function<void(AppHandle&)>;
using MenuHandler = std::function<void(AppHandle&, const QString& windowLabel, const QString& itemId)>;

// Where answers to commands go, from any thread: the application object,
// until the App is destroyed. Closed under its lock then, so an answer that
// comes later (from work abandoned at exit) is dropped instead of reaching an
// object that is gone.
struct AnswerRoute {
  std::mutex mu;
  QObject* target = nullptr;
};

class App final : public AppHandle {
 public:
  App(ShellConfig config, QString bundleRoot);
  ~App() override;

  // AppHandle
  const ShellConfig& config() const override { return config_; }
  QString appDataDir() const override;
  QString appConfigDir() const override;
  FsScope& fsScope() override { return scope_; }
  void emitAll(const QString& event, const QJsonValue& payload, const QString& sourceLabel = {}) override;
  void emitTo(const QString& label, const QString& event, const QJsonValue& payload) override;
  WebWindow* window(const QString& label) const override;
  QStringList windowLabels() const override;
  WebWindow* createWindow(const WindowConfig& cfg, QString* error) override;
  bool registerComponent(std::unique_ptr<Component> component, QString* error = nullptr) override;
  void relaunch() override;
  QJsonArray takeOpenedPaths() override;

  // Main thread only. Files and folders to open: granted to the file scope,
  // kept for the page that takes them and announced to every window
  // (kOpenPathsEvent); with raise, the window that takes them is shown,
  // raised and activated.
  void openPaths(const QStringList& paths, bool raise);
  // Main thread only. Serves later starts on the claimed socket until the
  // event loop ends.
  void listenForLaterStarts(std::unique_ptr<QLocalServer> server);

  // Used by a window whose close was requested, while it is still open.
  void windowCloseRequested(WebWindow* w);

  // Used by the bridge: routes one request on the main thread.
  void dispatch(Invocation& inv);
  // Used by the bridge: the route its answers take; any thread.
  std::shared_ptr<AnswerRoute> answerRoute() const { return answers_; }

  void setCommandHandler(CommandHandler h) { commands_ = std::move(h); }
  void setMenu(QList<Menu> menu, MenuHandler handler);
  // Main thread only. The action of the custom item with this id in the menu
  // bar that window label shows (the shared one where the system has one).
  QAction* menuAction(const QString& label, const QString& itemId) const;
  // Main thread only. Checks or clears the checkable item with this id in
  // every window's menu bar (and in bars made later); false when the menu has
  // no such item.
  bool setMenuItemChecked(const QString& itemId, bool checked);

  // Build steps; each throws std::runtime_error on failure.
  void initialiseComponents(std::vector<std::unique_ptr<Component>> components);
  void createDeclaredWindows();
  // Runs the event loop until the last window closes or the application is
  // asked to quit; then gives running work a bounded time, runs the exit hooks
  // and returns the loop's status.
  int exec();
  bool relaunchRequested() const { return relaunch_; }
  // Work on the runtime was still running when exec() stopped waiting for it.
  bool workLeftRunning() const { return workLeftRunning_; }

 private:
  void windowClosed(const QString& label);
  // Closes every window, which ends the loop: the one orderly way out for the
  // quit item and for termination requests from the system.
  void quit();
  // windowLabel empty: the bar is shared and acts for the active window.
  QMenuBar* buildMenuBar(const QString& windowLabel);
  WebWindow* menuTarget(const QString& windowLabel) const;
  void addNativeAction(QAction* a, NativeItem kind, const QString& windowLabel);
  QStringList pageScripts() const;
  std::vector<std::shared_ptr<Component>> registered() const;
  bool facilityAllowed(const QString& component, const QString& op) const;

  ShellConfig config_;
  QString bundleRoot_;
  FsScope scope_;
  QWebEngineProfile* profile_ = nullptr;
  QHash<QString, QPointer<WebWindow>> windows_;
  QStringList windowOrder_;
  // Guards the list only: components are initialised before they take the
  // lock and handle requests after they left it.
  mutable std::mutex registryMu_;
  std::vector<std::shared_ptr<Component>> components_;
  CommandHandler commands_;
  QList<Menu> menu_;
  MenuHandler menuHandler_;
  QMenuBar* sharedMenuBar_ = nullptr;
  QHash<QString, bool> checkedItems_;
  bool relaunch_ = false;
  bool workLeftRunning_ = false;
  std::shared_ptr<AnswerRoute> answers_ = std::make_shared<AnswerRoute>();
  QJsonArray openedPaths_;
  std::unique_ptr<single_instance::Listener> laterStarts_;
};

class AppBuilder {
 public:
  AppBuilder& component(std::unique_ptr<Component> c) {
    components_.push_back(std::move(c));
    return *this;
  }
  AppBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  AppBuilder& menu(QList<Menu> menu) {
    menu_ = std::move(menu);
    return *this;
  }
  AppBuilder& onMenuEvent(MenuHandler h) {
    menuHandler_ = std::move(h);
    return *this;
  }
  AppBuilder& commands(CommandHandler h) {
    commands_ = std::move(h);
    return *this;
  }
  // What command_line::handle read: the toolkit gets the options it kept
  // (and a relaunch passes them again); the paths are opened, here or, when
  // a copy of the application already runs for this user, there.
  AppBuilder& commandLine(QList<QByteArray> kept, QStringList paths) {
    keptArguments_ = std::move(kept);
    openPaths_ = std::move(paths);
    return *this;
  }
  // Builds the application and runs its event loop; returns the exit status.
  // Start-up failures are fatal: a message on standard error and status 1.
  int run(int& argc, char** argv, ShellConfig config, QString bundleRoot = QStringLiteral(":/bundle"));

 private:
  std::vector<std::unique_ptr<Component>> components_;
  SetupHook setup_;
  QList<Menu> menu_;
  MenuHandler menuHandler_;
  CommandHandler commands_;
  QList<QByteArray> keptArguments_;
  QStringList openPaths_;
};

// The components every application gets: event, fs, path, window, process,
// app, dialog, shell, fs-watch, updater, drag, context_menu, clipboard. Defined in
// builtin.cpp. The "test" component is added only under testHooks.
std::vector<std::unique_ptr<Component>> builtinComponents();
// Test-only operations, added when ShellConfig::testHooks is set.
std::unique_ptr<Component> makeTestingComponent();

}  // namespace shell
