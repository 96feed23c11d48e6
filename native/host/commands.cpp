#include "commands.h"
#include "thumbnail_command.h"
#include "library_lock.h"

#include <QSet>
#include <cstdio>
#include <mutex>

#include "library/db/migrations.h"
#include "library/import/import.h"
#include "library/layout.h"
#include "shell/app_handle.h"
#include "shell/runtime.h"
#include "shell/scope.h"
#include "shell/sql/component.h"

namespace kivara {

namespace {

// The data directories setup_database registered, normalised. Imports write
// only into one of these: an import's appDirIncoming comes from the page, and
// the page could name any folder.
std::mutex registeredMu;
QSet<QString> registered;

void setupDatabase(shell::Invocation& inv) {
  const QString dir = shell::args::requirePath(inv, QStringLiteral("appDirIncoming"));
  // The database and everything imported next to it are files the pages then
  // reach through the file scope, so the folder must lie within it.
  const QString normalised = shell::FsScope::normalize(dir);
  if (normalised.isEmpty() || !inv.app->fsScope().isAllowed(library::layout::databaseFile(normalised)))
    throw shell::CommandError(QStringLiteral("data directory not allowed on the configured scope: %1").arg(dir));
  std::printf("Setting up database %s\n", dir.toUtf8().constData());
  std::fflush(stdout);
  const QString connection = library::layout::connectionText(dir);
  // A failed registration is not the caller's concern: opening the database
  // reports it.
  if (inv.app->registerComponent(std::make_unique<shell::sql::SqlComponent>(connection, library::migrations()))) {
    std::lock_guard lock(registeredMu);
    registered.insert(normalised);
  }
  auto* lock = library_lock::instance();
  if (!lock) {
    inv.reply->resolve(QStringLiteral("Database Ready"));
    return;
  }
  // The page opens the database once this is answered, so a library open on
  // another machine is answered only when the user chose to open it anyway.
  auto reply = inv.reply;
  lock->acquire(*inv.app, inv.windowLabel, normalised, [reply, dir](bool proceed) {
    if (proceed) reply->resolve(QStringLiteral("Database Ready"));
    else reply->reject(QStringLiteral("the library in %1 is open on another machine").arg(dir));
  });
}

void handleFileDrop(shell::Invocation& inv) {
  const QJsonObject args = inv.args;
  const QString command = inv.command;
  auto reply = inv.reply;
  shell::FsScope* scope = &inv.app->fsScope();
  shell::runtime::spawn([args, command, reply, scope] {
    try {
      const QString path = shell::args::requirePath(args, QStringLiteral("path"), command);
      const QString dir = shell::args::requirePath(args, QStringLiteral("appDirIncoming"), command);
      if (!isRegisteredDataDir(dir))
        throw shell::CommandError(QStringLiteral("not a data directory set up with setup_database: %1").arg(dir));
      // Dropped and picked files are granted to the scope when the user drops
      // or picks them, and the inbox lies inside the data directory.
      const QString source = scope->requireAllowed(path);
      reply->resolve(library::importFile(source, shell::FsScope::normalize(dir)));
    } catch (const shell::CommandError& e) {
      reply->reject(e.text());
    } catch (const std::exception& e) {
      reply->reject(QString::fromUtf8(e.what()));
    }
  });
}

}  // namespace

bool isRegisteredDataDir(const QString& dir) {
  const QString normalised = shell::FsScope::normalize(dir);
  if (normalised.isEmpty()) return false;
  std::lock_guard lock(registeredMu);
  return registered.contains(normalised);
}

bool handleCommand(shell::Invocation& inv) {
  if (inv.command == QLatin1String("setup_database")) {
    setupDatabase(inv);
    return true;
  }
  if (inv.command == QLatin1String("handle_file_drop_event")) {
    handleFileDrop(inv);
    return true;
  }
  if (handleThumbnailCommand(inv)) return true;
  return false;
}

}  // namespace kivara
