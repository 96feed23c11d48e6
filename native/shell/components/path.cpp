// The per-user folders and path resolution.
#include <QDir>
#include <QJsonArray>

#include "shell/app_handle.h"
#include "shell/paths.h"
#include "table.h"

namespace shell {

namespace {

// Answers pages asking where the per-user folders are and joins path segments into one path. The
// folder operations end their answer in exactly one added slash when it lacks one, so a page can
// append a name directly; resolve returns a cleaned path instead.
QString withSlash(const QString& dir) { return dir.endsWith('/') ? dir : dir + '/'; }

// Joins from left to right, starting at the current directory. An absolute segment discards
// everything before it and an empty one is skipped: "/a", "b", "../c" becomes "/a/b/../c", then
// "/a/c". Cleaning is textual, so symlinks are not followed.
QString resolveSegments(const QJsonArray& segments) {
  QString acc = QDir::currentPath();
  for (const auto& s : segments) {
    const QString seg = s.toString();
    if (seg.isEmpty()) continue;
    acc = seg.startsWith('/') ? seg : acc + '/' + seg;
  }
  QString clean = QDir::cleanPath(acc);
  return clean;
}

class PathComponent : public TableComponent {
 public:
  PathComponent() : TableComponent("path") {
    on("app_data_dir", [](Invocation& inv) { inv.reply->resolve(withSlash(inv.app->appDataDir())); });
    on("app_config_dir", [](Invocation& inv) { inv.reply->resolve(withSlash(inv.app->appConfigDir())); });
    on("download_dir", [](Invocation& inv) { inv.reply->resolve(withSlash(paths::downloadsDir())); });
    on("home_dir", [](Invocation& inv) { inv.reply->resolve(withSlash(paths::homeDir())); });
    on("resolve", [](Invocation& inv) {
      const QJsonValue segs = args::optionalValue(inv, "segments");
      if (!segs.isArray()) throw CommandError(QStringLiteral("invalid args `segments` for command `%1`: expected a sequence of strings").arg(inv.command));
      // Each segment is checked before any is joined.
      for (const auto& s : segs.toArray()) args::checkPath(s.toString(), "segments", inv.command);
      inv.reply->resolve(resolveSegments(segs.toArray()));
    });
  }
};

}  // namespace

std::unique_ptr<Component> makePathComponent() { return std::make_unique<PathComponent>(); }

}  // namespace shell
