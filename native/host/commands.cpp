#include "commands.h"
#include "thumbnail_command.h"

#include <cstdio>

#include "library/db/migrations.h"
#include "library/import/import.h"
#include "shell/app_handle.h"
#include "shell/paths.h"
#include "shell/runtime.h"
#include "shell/sql/component.h"

namespace kivara {

namespace {

void setupDatabase(shell::Invocation& inv) {
  const QString dir = shell::args::requireString(inv, QStringLiteral("appDirIncoming"));
  std::printf("Setting up database %s\n", dir.toUtf8().constData());
  std::fflush(stdout);
  const QString connection = QStringLiteral("sqlite:") + shell::paths::join(dir, QStringLiteral("kivara.db"));
  // A failed registration is not the caller's concern: opening the database
  // reports it.
  inv.app->registerComponent(std::make_unique<shell::sql::SqlComponent>(connection, library::migrations()));
  inv.reply->resolve(QStringLiteral("Database Ready"));
}

void handleFileDrop(shell::Invocation& inv) {
  const QJsonObject args = inv.args;
  const QString command = inv.command;
  auto reply = inv.reply;
  shell::runtime::spawn([args, command, reply] {
    try {
      const QString path = shell::args::requireString(args, QStringLiteral("path"), command);
      const QString dir = shell::args::requireString(args, QStringLiteral("appDirIncoming"), command);
      reply->resolve(library::importFile(path, dir));
    } catch (const shell::CommandError& e) {
      reply->reject(e.text());
    } catch (const std::exception& e) {
      reply->reject(QString::fromUtf8(e.what()));
    }
  });
}

}  // namespace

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
