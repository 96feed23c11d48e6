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
  bool focus = true;  // takes the keyboard focus when shown
  // Files and folders dropped onto the window are reported to every window as
  // the file-drop event (see window.h) instead of reaching the page.
  bool fileDropEnabled = true;
  // Where the window system draws the title bar over the content (macOS): the
  // title text hidden, the bar transparent and as tall as a toolbar's. Elsewhere
  // the native decorations stay as they are.
  bool hiddenTitle = false;
  bool titleBarTransparent = false;
  // The label of the window that owns this one, or empty: an owned window
  // stays above its owner, opens centred on it and closes with it.
  QString parent;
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
  // Whether an inactive updater says so once on standard error at start.
  bool announceInactive = true;
  bool dialog = true;
  QStringList endpoints;
  QString pubkey;
  // For tests of the install's fallback road only (set from the test hooks):
  // off, the folder swap takes the two renames even where the file system
  // could exchange the folders in one step; holdBetweenRenames then stops the
  // install after the first rename, says so on stderr ("update: holding
  // between the two renames") and waits there until the application leaves,
  // so that a test can kill the process at exactly that point.
  bool exchangeFolders = true;
  bool holdBetweenRenames = false;
};

struct ShellConfig {
  QString productName;
  QString version;
  QString identifier;
  QString shellVersion = QStringLiteral("1.0.0");
  QString devUrl;  // the development server's root address, when pages come from one
  // The application's icon (a Qt resource or file path holding an SVG, the
  // largest PNG, or an ICO whose every image is one size): every window's,
  // the About box's.
  QString icon;
  // What the About box says beside the name, icon and version.
  QString description;  // one line: what the application is for
  QString licence;
  // The web view's own context menu (Back, Reload, View Source, Inspect), for
  // development runs. Otherwise a right-click the page leaves alone shows
  // nothing, or in a text field a short native edit menu.
  bool developerMenu = false;
  QList<WindowConfig> windows;
  // Facilities pages may use, as "<component> > <operation>" names
  // ("fs > read", "dialog > open"). Anything not listed is refused by name.
  QSet<QString> allowedFacilities;
  // File scope patterns; "$APPDATA" and "$APPCONFIG" expand to those folders.
  QStringList fsAllow;
  QStringList fsDeny;
  QList<ShellProgram> shellScope;
  UpdaterConfig updater;
  // Where the image bytes of a drop that names web addresses are written for
  // the pages (address_drop.h); must lie in the file scope. Empty: such
  // bytes are not kept, the addresses are still reported.
  QString droppedBytesFolder;
  // The window a later start raises when it hands its paths over to this
  // running copy (single_instance.h); empty: the first declared window.
  QString openPathsWindow;
  // Per-component configuration sections, keyed by component name.
  QJsonObject componentConfig;
  // Adds the "test" component (components/testing.cpp), which answers modal
  // dialogs, drops files, chooses menu items and reports drags for end-to-end
  // tests, and makes file dialogs Qt's own widgets so they can be driven.
  // Never on for users.
  bool testHooks = false;
};

}  // namespace shell
