#include "paths.h"

#include <QDir>
#include <QStandardPaths>

namespace shell::paths {

QString homeDir() { return QDir::homePath(); }

QString appDataDir(const QString& identifier) {
#ifdef Q_OS_MACOS
  return homeDir() + QStringLiteral("/Library/Application Support/") + identifier;
#else
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = homeDir() + QStringLiteral("/.local/share");
  return QDir::cleanPath(base + '/' + identifier);
#endif
}

QString appConfigDir(const QString& identifier) { return appDataDir(identifier); }

QString cacheDir(const QString& identifier) {
#ifdef Q_OS_MACOS
  return homeDir() + QStringLiteral("/Library/Caches/") + identifier;
#else
  QString base = qEnvironmentVariable("XDG_CACHE_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = homeDir() + QStringLiteral("/.cache");
  return QDir::cleanPath(base + '/' + identifier);
#endif
}

static QString standard(QStandardPaths::StandardLocation loc, const char* fallback) {
  const QString p = QStandardPaths::writableLocation(loc);
  return p.isEmpty() ? homeDir() + '/' + QLatin1String(fallback) : p;
}

QString downloadsDir() { return standard(QStandardPaths::DownloadLocation, "Downloads"); }
QString documentsDir() { return standard(QStandardPaths::DocumentsLocation, "Documents"); }
QString desktopDir() { return standard(QStandardPaths::DesktopLocation, "Desktop"); }
QString picturesDir() { return standard(QStandardPaths::PicturesLocation, "Pictures"); }

QString join(const QString& dir, const QString& name) {
  if (name.startsWith('/')) return name;
  if (dir.isEmpty()) return name;
  return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

}  // namespace shell::paths
