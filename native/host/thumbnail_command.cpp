#include "thumbnail_command.h"

#include "commands.h"
#include "library/import/thumbnail.h"
#include "shell/scope.h"
#include "shell/runtime.h"

#include <QJsonValue>

namespace kivara {

bool handleThumbnailCommand(shell::Invocation& inv) {
  if (inv.command != QLatin1String("create_thumbnail")) return false;
  const QJsonObject args = inv.args;
  const QString command = inv.command;
  auto reply = inv.reply;
  shell::runtime::spawn([args, command, reply] {
    try {
      const QString uuid = shell::args::requireString(args, QStringLiteral("uuid"), command);
      const QString extension = shell::args::requireString(args, QStringLiteral("extension"), command);
      const QString dir = shell::args::requireString(args, QStringLiteral("appDirIncoming"), command);
      library::ThumbnailPaths paths = library::thumbnailPathsFor(uuid, extension, dir);
      // The page names the folder; only one that setup_database registered is
      // written to, and in its resolved form, as imports do.
      if (!isRegisteredDataDir(dir))
        throw shell::CommandError(QStringLiteral("not a data directory set up with setup_database: %1").arg(dir));
      paths = library::thumbnailPathsFor(uuid, extension, shell::FsScope::normalize(dir));
      library::createThumbnail(paths.libraryFile, paths.thumbnail);
      // Which thumbnailer made it, for the entry's facts.
      reply->resolve(QJsonValue(library::kThumbnailGeneration));
    } catch (const shell::CommandError& e) {
      reply->reject(e.text());
    } catch (const std::exception& e) {
      reply->reject(QString::fromUtf8(e.what()));
    }
  });
  return true;
}

}  // namespace kivara
