#include "config.h"

#include <QRegularExpression>
#include <QUrl>
#include <cstdio>

namespace kivara {

namespace {

// KIVARA_DEV_URL, when set, has the windows load the UI from the development
// server (hot reload) instead of the embedded bundle. Only a plain http server
// on this machine is taken: whatever page is loaded gets the whole command
// bridge, so an address elsewhere is refused with a message and the bundle
// is used.
QString devServerUrl() {
  const QString text = qEnvironmentVariable("KIVARA_DEV_URL");
  if (text.isEmpty()) return {};
  const QUrl url(text, QUrl::StrictMode);
  const QString host = url.host();
  const bool local = url.isValid() && url.scheme() == QLatin1String("http") && url.userInfo().isEmpty() &&
                     (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1")) &&
                     (url.path().isEmpty() || url.path() == QLatin1String("/")) && !url.hasQuery() && !url.hasFragment();
  if (!local) {
    std::fprintf(stderr, "KIVARA_DEV_URL ignored: expected http://localhost:<port> (or 127.0.0.1, [::1]), got \"%s\"\n",
                 text.toUtf8().constData());
    return {};
  }
  return url.toString(QUrl::StripTrailingSlash);
}

}  // namespace

shell::ShellConfig builtInConfig() {
  shell::ShellConfig c;
  c.productName = QStringLiteral("kivara");
  c.version = QStringLiteral("2024.2.0");
  c.identifier = QStringLiteral("app.kivara.desktop");
  c.devUrl = devServerUrl();

  shell::WindowConfig main;
  main.label = QStringLiteral("main");
  main.url = QStringLiteral("index.html");
  main.title = QStringLiteral("kivara");
  main.width = 800;
  main.height = 600;
  main.minWidth = 750;
  main.minHeight = 560;
  main.fileDropEnabled = true;
#ifdef Q_OS_MACOS
  // The backdrop behind the page needs a compositor-backed window; X11 without
  // one would paint the transparent areas black.
  main.transparent = true;
  main.titleBarTransparent = true;
#endif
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

  shell::ShellProgram reveal;
  reveal.name = QStringLiteral("reveal-in-finder");
#ifdef Q_OS_MACOS
  // osascript runs whatever script it is handed, so only the reveal script is
  // accepted, with the path as its one argument (never part of the script).
  reveal.program = QStringLiteral("osascript");
  reveal.anyArgs = false;
  for (const char* line : {"on run argv", "tell application \"Finder\"", "activate",
                           "reveal POSIX file (item 1 of argv)", "end tell", "end run"}) {
    reveal.argValidators << QStringLiteral("-e") << QRegularExpression::escape(QString::fromUtf8(line));
  }
  reveal.argValidators << QStringLiteral("/.*");
#else
  // The file manager's D-Bus interface selects a file in its folder. gdbus
  // could call any method on the session bus, so only this one call, with one
  // file URL, is let through.
  reveal.program = QStringLiteral("gdbus");
  reveal.anyArgs = false;
  reveal.argValidators = {
      "call", "--session", "--dest", "org\\.freedesktop\\.FileManager1", "--object-path",
      "/org/freedesktop/FileManager1", "--method", "org\\.freedesktop\\.FileManager1\\.ShowItems",
      "\\['file://[^']+'\\]", "''"};
#endif
  c.shellScope = {reveal};

  c.updater.active = true;
  c.updater.dialog = true;
  return c;
}

}  // namespace kivara
