#pragma once
// Everything the shell is told about an application when it is built.
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace shell {

struct WindowConfig {
  QString label;
  QString url = QStringLiteral("index.html");  // a bundle path, or an absolute URL
  QString title;
  int width = 800;
  int height = 600;
  int minWidth = 0;
  int minHeight = 0;
  int maxWidth = 0;   // 0: no limit
  int maxHeight = 0;  // 0: no limit
  int x = -1;         // -1: let the window system place it
  int y = -1;
  bool center = false;
  bool resizable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool focus = true;
  bool fileDropEnabled = true;
  bool hiddenTitle = false;
  bool titleBarTransparent = false;
};

// A program the shell facility may run, under the name pages use.
struct ShellProgram {
  QString name;
  QString program;
  // Empty: any arguments (no validation). Otherwise each argument must match the
  // regular expression at its position.
  QStringList argValidators;
  bool anyArgs = true;
};

struct UpdaterConfig {
  bool active = false;
  bool dialog = true;
  QStringList endpoints;
  QString pubkey;
};

struct ShellConfig {
  QString productName;
  QString version;
  QString identifier;
  QString shellVersion = QStringLiteral("1.0.0");
  QString devUrl;  // the development server's root address, when pages come from one
  QList<WindowConfig> windows;
  // Facilities pages may use, as "<component> > <operation>" names
  // ("fs > read", "dialog > open"). Anything not listed is refused by name.
  QSet<QString> allowedFacilities;
  // File scope patterns; "$APPDATA" and "$APPCONFIG" expand to those folders.
  QStringList fsAllow;
  QStringList fsDeny;
  QList<ShellProgram> shellScope;
  UpdaterConfig updater;
  // Per-component configuration sections, keyed by component name.
  QJsonObject componentConfig;
  // End-to-end tests drive what only a person could otherwise (native menus,
  // drags) through the "test" component. Off in every normal run.
  bool testHooks = false;
};

}  // namespace shell
