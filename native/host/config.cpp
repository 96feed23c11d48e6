#include "config.h"

#include "shell/platform/platform.h"

namespace kivara {

shell::ShellConfig builtInConfig() {
  shell::ShellConfig c;
  c.productName = QStringLiteral("kivara");
  // The project version in CMakeLists.txt, the one source of it.
  c.version = QStringLiteral(KIVARA_VERSION);
  c.identifier = QStringLiteral("app.kivara.desktop");

  shell::WindowConfig main;
  main.label = QStringLiteral("main");
  main.url = QStringLiteral("index.html");
  main.title = QStringLiteral("kivara");
  main.width = 800;
  main.height = 600;
  main.minWidth = 750;
  main.minHeight = 560;
  main.fileDropEnabled = true;
  // The backdrop behind the page shows only where the platform composites
  // windows; elsewhere the transparent areas would be painted black.
  main.transparent = shell::platform::transparentWindows();
  main.titleBarTransparent = main.transparent;
  c.windows = {main};

  c.allowedFacilities = {
      "fs > *",
      "path > *",
      "event > *",
      "window > *",
      "dialog > open",
      "dialog > ask",
      "shell > execute",
      "process > relaunch",
      "app > name",
      "app > version",
      "app > shell_version",
  };
  c.fsAllow = {QStringLiteral("$APPDATA/**/*"), QStringLiteral("$APPCONFIG/**/*")};

  c.shellScope = {shell::platform::revealProgram(QStringLiteral("reveal-in-finder"))};

  c.updater.active = true;
  c.updater.dialog = true;
  return c;
}

}  // namespace kivara
