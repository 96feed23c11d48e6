#include "config.h"

#include <QSslCertificate>
#include <QStringList>
#include <QUrl>
#include <cstdio>

#include "downloads.h"
#include "named_files.h"
#include "shell/components/clipboard.h"
#include "shell/platform/platform.h"
#include "shell/scope.h"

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

DeveloperHooks developerHooks(bool hooksBuilt, QString* notice) {
  DeveloperHooks hooks;
  if (!hooksBuilt) {
    // Either would hand a page more than any page of a user's build may
    // have (every path through the test component's drop, the whole command
    // bridge to another server), so a default build never reads them.
    QStringList set;
    for (const char* name : {"KIVARA_TEST_HOOKS", "KIVARA_DEV_URL"}) {
      if (!qEnvironmentVariableIsEmpty(name)) set << QLatin1String(name);
    }
    if (notice && !set.isEmpty()) {
      *notice = set.join(QLatin1String(" and ")) +
                QStringLiteral(" ignored: this build has no developer hooks (scripts/test.sh and scripts/dev.sh build "
                               "them; cmake -DKIVARA_DEVELOPER_HOOKS=ON)");
    }
    return hooks;
  }
  hooks.devUrl = devServerUrl();
  // KIVARA_TEST_HOOKS=1 lets end-to-end tests answer dialogs, drop files,
  // choose menu items and inspect drags through the shell's "test" component.
  hooks.testHooks = qEnvironmentVariable("KIVARA_TEST_HOOKS") == QLatin1String("1");
  if (hooks.testHooks) hooks.testCaFile = qEnvironmentVariable("KIVARA_TEST_CA_FILE");
  if (hooks.testHooks) {
    const QString swap = qEnvironmentVariable("KIVARA_TEST_UPDATE_SWAP");
    hooks.updateByRenames = swap == QLatin1String("renames") || swap == QLatin1String("renames-held");
    hooks.updateHeldBetweenRenames = swap == QLatin1String("renames-held");
  }
  return hooks;
}

shell::ShellConfig builtInConfig() {
  shell::ShellConfig c;
  c.productName = QStringLiteral("kivara");
  // The project version in CMakeLists.txt, the one source of it (or the
  // version a release build was given instead).
  c.version = QString::fromUtf8(builtVersion());
  c.identifier = QStringLiteral("app.kivara.desktop");
  QString notice;
  const DeveloperHooks hooks = developerHooks(developerHooksBuilt(), &notice);
  if (!notice.isEmpty()) std::fprintf(stderr, "%s\n", notice.toUtf8().constData());
  c.devUrl = hooks.devUrl;
  c.testHooks = hooks.testHooks;
  if (!hooks.testCaFile.isEmpty()) {
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(hooks.testCaFile, QSsl::Pem);
    if (authorities.isEmpty()) std::fprintf(stderr, "KIVARA_TEST_CA_FILE: no certificate in %s\n", hooks.testCaFile.toUtf8().constData());
    downloads::trustAuthorities(authorities);
  }
  // Reload and Inspect only where the page comes from the development server.
  c.developerMenu = !c.devUrl.isEmpty();
  c.description = QStringLiteral("A library for your GIFs and images: tag them, search them, find them again.");
  c.licence = QStringLiteral("Released under the MIT License.");
  // Every size of the icon in one file, each drawn for its size (the small
  // ones on whole pixels), so neither a window nor the About box scales a
  // large drawing down to mush. Embedded by native/host/CMakeLists.txt.
  c.icon = QStringLiteral(":/kivara/icon.ico");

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
  // The page draws its own top strip under a transparent, title-less bar
  // where the window system allows that; native decorations stay elsewhere.
  main.titleBarTransparent = true;
  main.hiddenTitle = true;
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
      // Copy and paste: files out, and what other programs copied in.
      "clipboard > write_files",
      "clipboard > read",
      "clipboard > discard",
  };
  c.fsAllow = {QStringLiteral("$APPDATA/**/*"), QStringLiteral("$APPCONFIG/**/*")};
  // The files handed to other programs under their entries' names: the drag
  // component takes only paths in the scope.
  if (const QString outgoing = named_files::outgoingRoot(); !outgoing.isEmpty())
    c.fsAllow << shell::FsScope::escapeGlob(outgoing) + QStringLiteral("/**/*");
  // Image bytes pasted from the clipboard, written to a file for the import.
  if (const QString pasted = shell::clipboard::pastedRoot(c.identifier); !pasted.isEmpty())
    c.fsAllow << shell::FsScope::escapeGlob(pasted) + QStringLiteral("/**/*");
  // The image a browser's drop carries waits there too, until it is imported.
  if (const QString own = named_files::processFolder(); !own.isEmpty()) c.droppedBytesFolder = own + QStringLiteral("/dropped");

  c.shellScope = {shell::platform::revealProgram(QStringLiteral("reveal-in-finder"))};
  // Where the file manager may not answer, the reveal opens the parent folder instead.
  if (auto open = shell::platform::folderOpenProgram(QStringLiteral("open-folder"))) c.shellScope << *open;

#if KIVARA_UPDATED_BY_PACKAGE_MANAGER
  // A system package (KIVARA_INSTALL_LAYOUT=system) is updated by its package
  // manager: it never checks, carries no key, and does not remind its user
  // of that at every start.
  c.updater.active = false;
  c.updater.announceInactive = false;
#else
  // Both come from the build (KIVARA_UPDATE_ENDPOINT, KIVARA_UPDATE_PUBKEY);
  // without a key there is nothing to verify an update against.
  c.updater.pubkey = QStringLiteral(KIVARA_UPDATE_PUBKEY);
  c.updater.endpoints = {QStringLiteral(KIVARA_UPDATE_ENDPOINT)};
  c.updater.active = !c.updater.pubkey.isEmpty();
#endif
  c.updater.dialog = true;
  c.updater.exchangeFolders = !hooks.updateByRenames;
  c.updater.holdBetweenRenames = hooks.updateHeldBetweenRenames;

  // A later start hands its paths over to this window.
  c.openPathsWindow = main.label;
  c.allowedFacilities << QStringLiteral("app > take_opened_paths");
  return c;
}

shell::command_line::Texts commandLineTexts() {
  return {QStringLiteral("kivara"), QString::fromUtf8(builtVersion()),
          QStringLiteral("Imports each PATH into the library: an image, or a folder with every image\n"
                         "under it. When kivara is already running, its window comes to the front\n"
                         "and imports them there.")};
}

}  // namespace kivara
