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

shell::MenuItem native(shell::NativeItem kind, const char* title) {
  shell::MenuItem i;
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
       {native(N::About, "About kivara"), separator(), settings, separator(), native(N::Hide, "Hide kivara"),
        native(N::HideOthers, "Hide Others"), separator(), quit}},
      {QStringLiteral("File"), {custom("import", "Import...", "Ctrl+I")}},
      {QStringLiteral("Edit"),
       {native(N::Copy, "Copy"), native(N::Paste, "Paste"), native(N::Cut, "Cut"), native(N::SelectAll, "Select All"),
        custom("undo", "Undo"), custom("redo", "Redo")}},
      {QStringLiteral("Window"),
       {native(N::Minimize, "Minimize"), native(N::Zoom, "Zoom"), native(N::CloseWindow, "Close Window"),
        native(N::ToggleFullScreen, "Toggle Full Screen")}},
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
  } else if (itemId == QLatin1String("import")) {
    app.emitTo(windowLabel, QStringLiteral("import"), QJsonValue());
  }
  // undo and redo do nothing, as any other id.
}

}  // namespace kivara
