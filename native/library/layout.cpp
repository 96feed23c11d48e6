#include "layout.h"

#include "shell/paths.h"

namespace kivara::library::layout {

namespace {
QString in(const QString& dataDir, const char* name) { return shell::paths::join(dataDir, QLatin1String(name)); }
}  // namespace

QString libraryFolder(const QString& dataDir) { return in(dataDir, kLibraryFolder); }
QString thumbnailFolder(const QString& dataDir) { return in(dataDir, kThumbnailFolder); }
QString inboxFolder(const QString& dataDir) { return in(dataDir, kInboxFolder); }
QString databaseFile(const QString& dataDir) { return in(dataDir, kDatabaseFile); }
QString lockFile(const QString& dataDir) { return in(dataDir, kLockFile); }
QString importJournalFile(const QString& dataDir) { return in(dataDir, kImportJournalFile); }

QString libraryFile(const QString& dataDir, const QString& uuid, const QString& extension) {
  return shell::paths::join(libraryFolder(dataDir), uuid + QLatin1Char('.') + extension);
}

QString thumbnailFile(const QString& dataDir, const QString& uuid) {
  return shell::paths::join(thumbnailFolder(dataDir), uuid + QLatin1Char('.') + QLatin1String(kThumbnailExtension));
}

QString connectionText(const QString& dataDir) { return QStringLiteral("sqlite:") + databaseFile(dataDir); }

QStringList databaseFileNames() {
  const QString db = QLatin1String(kDatabaseFile);
  return {db, db + QLatin1String("-wal"), db + QLatin1String("-shm")};
}

}  // namespace kivara::library::layout
