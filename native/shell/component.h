#pragma once
// A component plugs a facility into the shell. Pages reach its operations as
// commands named "plugin:<name>|<operation>".
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include "invocation.h"

class QWidget;

namespace shell {

class AppHandle;

class Component {
 public:
  virtual ~Component() = default;

  // Stable name: the <name> in "plugin:<name>|<operation>".
  virtual QString name() const = 0;

  // Called once when the component joins a running application (or while the
  // application is being built). Throw to refuse: the component is discarded.
  virtual void initialize(AppHandle& app, const QJsonValue& config) {
    (void)app;
    (void)config;
  }

  // Handles one operation on the main thread. Return false when the operation
  // is unknown (the shell then answers "command ... not found"). The reply may be
  // completed later, from any thread. A thrown CommandError is answered as an
  // error with its text.
  virtual bool handle(const QString& operation, Invocation& inv) = 0;

  // Scripts added to every page before its own scripts run.
  virtual QStringList pageScripts() const { return {}; }

  // Main thread. A window was created: it has its configured geometry, its page
  // is loading, and it is not shown yet.
  virtual void onWindowCreated(AppHandle& app, const QString& label, QWidget& window) {
    (void)app;
    (void)label;
    (void)window;
  }
  // Main thread. A window was asked to close and is still open.
  virtual void onWindowCloseRequested(AppHandle& app, const QString& label, QWidget& window) {
    (void)app;
    (void)label;
    (void)window;
  }
  // Main thread. The window's page starts loading a document (its first, a
  // reload, a navigation): what the document before it set up ends here.
  virtual void onPageLoadStarted(AppHandle& app, const QString& label) {
    (void)app;
    (void)label;
  }
  // Main thread. The window has closed; a new window may take its label.
  virtual void onWindowClosed(AppHandle& app, const QString& label) {
    (void)app;
    (void)label;
  }

  // The application is leaving its event loop; last chance to persist state.
  virtual void onExit(AppHandle& app) { (void)app; }
};

}  // namespace shell
