#pragma once
// What components and command handlers may ask of the running application.
//
// Threading contract. Commands arrive on the main thread, but their work may
// go on elsewhere (the async runtime's workers, a component's own threads).
// Each member below says where it may be called:
//   - any thread: safe from every thread, at any time while the application
//     runs;
//   - main thread only: windows and the registry belong to the main thread.
//     The application asserts this in debug builds. From another thread, post
//     the call to the main thread (QMetaObject::invokeMethod on
//     QCoreApplication::instance()) instead.
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <memory>

#include "config.h"

namespace shell {

class Component;
class FsScope;
class WebWindow;

// Events named with this prefix (such as the file-drop report, window.h) come
// from the shell alone: the event component refuses them from pages, so a
// listener can trust what they carry.
inline constexpr char kShellEventPrefix[] = "shell://";

// Tells every window that the application was asked to open files or
// folders (by its command line, or a later start handing over its own); a
// page takes them with takeOpenedPaths, so each is opened once. No payload.
inline constexpr char kOpenPathsEvent[] = "shell://open-paths";

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Any thread: the configuration never changes once the application is built.
  virtual const ShellConfig& config() const = 0;
  // Any thread. Per-user folders, without trailing separator.
  virtual QString appDataDir() const = 0;
  virtual QString appConfigDir() const = 0;

  // Any thread: the scope locks itself for every check and grant.
  virtual FsScope& fsScope() = 0;

  // Any thread: delivery always happens on the main thread.
  // Events. emitAll reaches every window; sourceLabel is the window the event
  // is emitted on (empty for none). Listeners scoped to a window only see
  // events whose label is their window's. emitTo reaches one window only.
  virtual void emitAll(const QString& event, const QJsonValue& payload,
                       const QString& sourceLabel = {}) = 0;
  virtual void emitTo(const QString& label, const QString& event, const QJsonValue& payload) = 0;

  // Main thread only; the window returned is valid until control goes back to
  // the event loop (a window may close then).
  virtual WebWindow* window(const QString& label) const = 0;
  // Main thread only.
  virtual QStringList windowLabels() const = 0;
  // Main thread only. Fails (returns nullptr, sets error) when the label is taken.
  virtual WebWindow* createWindow(const WindowConfig& cfg, QString* error) = 0;

  // Main thread only. Initialises the component (outside any registry lock,
  // so initialisation may use this handle freely) and, on success, puts it in
  // the registry, replacing a component of the same name. Returns false (and
  // drops the component) when initialisation threw.
  virtual bool registerComponent(std::unique_ptr<Component> component, QString* error = nullptr) = 0;

  // Main thread only. Quit, then start the executable again once this process
  // has left its loop.
  virtual void relaunch() = 0;

  // Main thread only. The files and folders the application was asked to
  // open since the last call (its command line, later starts), each as
  // {path, folder}, already granted to the file scope; handed out once.
  virtual QJsonArray takeOpenedPaths() { return {}; }
};

}  // namespace shell
