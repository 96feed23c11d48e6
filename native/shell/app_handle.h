#pragma once
// What components and command handlers may ask of the running application.
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

#include "config.h"

namespace shell {

class Component;
class FsScope;
class WebWindow;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const ShellConfig& config() const = 0;
  // Per-user folders, without trailing separator.
  virtual QString appDataDir() const = 0;
  virtual QString appConfigDir() const = 0;

  virtual FsScope& fsScope() = 0;

  // Events. emitAll reaches every window; sourceLabel is the window the event
  // is emitted on (empty for none). Listeners scoped to a window only see
  // events whose label is their window's. emitTo reaches one window only.
  virtual void emitAll(const QString& event, const QJsonValue& payload,
                       const QString& sourceLabel = {}) = 0;
  virtual void emitTo(const QString& label, const QString& event, const QJsonValue& payload) = 0;

  virtual WebWindow* window(const QString& label) const = 0;
  virtual QStringList windowLabels() const = 0;
  // Fails (returns nullptr, sets error) when the label is taken.
  virtual WebWindow* createWindow(const WindowConfig& cfg, QString* error) = 0;

  // The component registry. registerComponent initialises the component under
  // the registry lock and, on success, replaces a component of the same name.
  // Returns false (and drops the component) when initialisation threw.
  virtual bool registerComponent(std::unique_ptr<Component> component, QString* error = nullptr) = 0;
  virtual Component* component(const QString& name) const = 0;

  // Quit, then start the executable again once this process has left its loop.
  virtual void relaunch() = 0;
};

}  // namespace shell
