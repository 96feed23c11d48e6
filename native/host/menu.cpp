#include "menu.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <cstdio>

#include "shell/platform/window_chrome.h"

namespace kivara {

namespace {

shell::MenuItem custom(const char* id, const char* title, const char* shortcut = "") {
  shell::MenuItem i;
  i.id = QLatin1String(id);
  i.title = QLatin1String(title);
  i.shortcut = QLatin1String(shortcut);
  return i;
}

// Native items never reach the menu handler; the id only names the action.
shell::MenuItem native(shell::NativeItem kind, const char* title, const char* id = "") {
  shell::MenuItem i;
  i.id = QLatin1String(id);
  i.native = kind;
  i.title = QLatin1String(title);
  return i;
}

shell::MenuItem separator() {
  shell::MenuItem i;
  i.separator = true;
  return i;
}

}  // namespace

namespace {

// A custom item whose keys the library window's page has in its own table
// (ui/src/library-window/action-keys.ts): the menu shows them but leaves them
// to the page, which knows whether a text field has the focus.
shell::MenuItem pageKeyed(const char* id, const char* title, const char* shortcut) {
  shell::MenuItem i = custom(id, title, shortcut);
  i.keysInPage = true;
  return i;
}

// The items that the library window carries out as actions of its own (the
// event "window-action"); the Edit items among them act on a text field
// instead while one has the focus.
const QStringList& windowActionIds() {
  static const QStringList ids{"undo",   "redo",  "cut",       "copy",         "paste", "delete",
                               "select-all", "toggle-sidebar", "larger-thumbnails", "smaller-thumbnails", "find",
                               "shortcuts"};
  return ids;
}

QList<shell::Menu> macMenu() {
  using N = shell::NativeItem;
  shell::MenuItem settings = custom("settings", "Settings...", "Ctrl+,");
  settings.role = shell::MenuItem::Role::Preferences;
  shell::MenuItem quit = custom("quit", "Quit kivara", "Ctrl+Q");
  quit.role = shell::MenuItem::Role::Quit;
  // The orderly exit: window state is saved and running imports finish.
  quit.quit = true;
  return {
      {QString(),
       {native(N::About, "About kivara", "about"), separator(), settings, separator(), native(N::Hide, "Hide kivara"),
        native(N::HideOthers, "Hide Others"), separator(), quit}},
      {QStringLiteral("File"), {custom("import", "Import...", "Ctrl+I"), custom("import-folder", "Import Folder...", "Ctrl+Shift+I")}},
      {QStringLiteral("Edit"),
       {native(N::Copy, "Copy", "copy"), native(N::Paste, "Paste", "paste"), native(N::Cut, "Cut", "cut"), native(N::SelectAll, "Select All", "select-all"),
        custom("undo", "Undo"), custom("redo", "Redo")}},
      {QStringLiteral("Window"),
       {native(N::Minimize, "Minimize", "minimize"), native(N::Zoom, "Zoom", "zoom"), native(N::CloseWindow, "Close Window", "close-window"),
        native(N::ToggleFullScreen, "Toggle Full Screen", "toggle-full-screen")}},
  };
}

// File, Edit, View and Help as Linux desktops have them, each item with its
// accelerator. The keys the page owns are the ones Qt WebEngine hands to the
// page before any shortcut (the editing keys) and the page's own (Delete,
// Ctrl+F, Ctrl+=, Ctrl+-); the others (Ctrl+O, Ctrl+Q, Ctrl+,, F11) never
// reach the page and are the menu's alone.
QList<shell::Menu> desktopMenu() {
  using N = shell::NativeItem;
  shell::MenuItem import = custom("import", "Import...", "Ctrl+O");
  import.moreShortcuts = {QStringLiteral("Ctrl+I")};
  shell::MenuItem quit = custom("quit", "Quit", "Ctrl+Q");
  quit.quit = true;
  shell::MenuItem sidebar = custom("toggle-sidebar", "Show Sidebar");
  sidebar.checkable = true;
  shell::MenuItem fullScreen = native(N::ToggleFullScreen, "Full Screen", "toggle-full-screen");
  fullScreen.shortcut = QStringLiteral("F11");
  return {
      {QStringLiteral("File"), {import, custom("import-folder", "Import Folder...", "Ctrl+Shift+I"), separator(), quit}},
      {QStringLiteral("Edit"),
       {pageKeyed("undo", "Undo", "Ctrl+Z"), pageKeyed("redo", "Redo", "Ctrl+Shift+Z"), separator(), pageKeyed("cut", "Cut", "Ctrl+X"),
        pageKeyed("copy", "Copy", "Ctrl+C"), pageKeyed("paste", "Paste", "Ctrl+V"), pageKeyed("delete", "Delete", "Delete"), separator(),
        pageKeyed("select-all", "Select All", "Ctrl+A"), separator(), custom("settings", "Preferences...", "Ctrl+,")}},
      {QStringLiteral("View"),
       {sidebar, separator(), pageKeyed("larger-thumbnails", "Larger Thumbnails", "Ctrl+="),
        pageKeyed("smaller-thumbnails", "Smaller Thumbnails", "Ctrl+-"), separator(), fullScreen, separator(),
        pageKeyed("find", "Search", "Ctrl+F")}},
      {QStringLiteral("Help"), {custom("shortcuts", "Keyboard Shortcuts"), separator(), native(N::About, "About kivara", "about")}},
  };
}

}  // namespace

QList<shell::Menu> applicationMenu() {
  // Ctrl on Linux is Command on macOS: Qt reads "Ctrl" as the system's
  // command modifier.
  return shell::platform::menusInApplicationMenu() ? macMenu() : desktopMenu();
}

void onMenuEvent(shell::AppHandle& app, const QString& windowLabel, const QString& itemId) {
  // Each event goes to the window the choice came with only; the library
  // window listens for them as itself, so a choice made in the settings
  // window opens nothing.
  if (itemId == QLatin1String("settings")) {
    std::printf("gotosetting\n");
    std::fflush(stdout);
    app.emitTo(windowLabel, QStringLiteral("open-settings"), QJsonValue());
  } else if (itemId == QLatin1String("import") || itemId == QLatin1String("import-folder")) {
    app.emitTo(windowLabel, itemId, QJsonValue());
  } else if (windowActionIds().contains(itemId)) {
    app.emitTo(windowLabel, QStringLiteral("window-action"), QJsonObject{{"action", itemId}});
  }
}

}  // namespace kivara
