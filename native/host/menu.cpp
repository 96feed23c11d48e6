#include "menu.h"

#include <QJsonValue>
#include <cstdio>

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

QList<shell::Menu> applicationMenu() {
  using N = shell::NativeItem;
  // Ctrl on Linux is Command on macOS: Qt reads "Ctrl" as the system's
  // command modifier.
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

void onMenuEvent(shell::AppHandle& app, const QString& windowLabel, const QString& itemId) {
  // Each event goes to the window the choice came with only; the library
  // window listens for both as itself, so a choice made in the settings
  // window opens nothing.
  if (itemId == QLatin1String("settings")) {
    std::printf("gotosetting\n");
    std::fflush(stdout);
    app.emitTo(windowLabel, QStringLiteral("open-settings"), QJsonValue());
  } else if (itemId == QLatin1String("import") || itemId == QLatin1String("import-folder")) {
    app.emitTo(windowLabel, itemId, QJsonValue());
  }
  // undo and redo do nothing, as any other id.
}

}  // namespace kivara
