/*
 * Builds per-user folder paths from the platform's base folders and an application identifier, and
 * joins path parts as plain text; no folder is created here.
 */
#include "paths.h"

#include <QDir>
#include <QStandardPaths>

#include "platform/platform.h"

namespace shell::paths {

QString homeDir() { return QDir::homePath(); }

QString appDataDir(const QString& identifier) { return QDir::cleanPath(platform::dataHome() + '/' + identifier); }

QString appConfigDir(const QString& identifier) { return appDataDir(identifier); }

QString cacheDir(const QString& identifier) { return QDir::cleanPath(platform::cacheHome() + '/' + identifier); }

QString downloadsDir() {
  const QString p = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // An empty answer means Qt could not determine the location.
  return p.isEmpty() ? homeDir() + QStringLiteral("/Downloads") : p;
}

QString join(const QString& dir, const QString& name) {
  if (name.startsWith('/')) return name;
  if (dir.isEmpty()) return name;
  // Both "/a" and "/a/" joined with "b" give "/a/b".
  return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

}  // namespace shell::paths
