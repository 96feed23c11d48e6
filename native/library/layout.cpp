/*
 * Builds the names and paths used below a data directory by joining text. The private helper in()
 * adds one fixed name, and the functions for single files build on the folder functions. Neither a
 * UUID nor an extension is checked while joining, so text from outside has to pass isUuidText()
 * and isExtensionText() first.
 */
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
QString orderlyExitFile(const QString& dataDir) { return in(dataDir, kOrderlyExitFile); }

// The hyphens at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12.
// Upper-case digits fail, so a UUID has one spelling only.
bool isUuidText(const QString& text) {
  if (text.size() != 36) return false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const bool lowerHex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    if (hyphen ? c != QLatin1Char('-') : !lowerHex) return false;
  }
  return true;
}

// Empty text passes, so a caller that needs an extension has to test for that itself.
bool isExtensionText(const QString& text) {
  return text.isValidUtf16() && !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('.')) &&
         !text.contains(QChar(0));
}

QString libraryFile(const QString& dataDir, const QString& uuid, const QString& extension) {
  return shell::paths::join(libraryFolder(dataDir), uuid + QLatin1Char('.') + extension);
}

QString thumbnailFile(const QString& dataDir, const QString& uuid) {
  return shell::paths::join(thumbnailFolder(dataDir), uuid + QLatin1Char('.') + QLatin1String(kThumbnailExtension));
}

// The prefix keeps the name from reading as <uuid>.<extension>, so the recovery passes over this
// folder when it lists lib/.
QString trashStagingFolder(const QString& dataDir, const QString& uuid) {
  return shell::paths::join(libraryFolder(dataDir), QStringLiteral(".trash-") + uuid);
}

QString keptAsideFolder(const QString& dataDir) { return in(dataDir, kKeptAsideFolder); }

QString keptAsideBatch(const QString& dataDir, const QString& batch) {
  return shell::paths::join(keptAsideFolder(dataDir), batch);
}

QString keptAsideRecord(const QString& dataDir, const QString& batch) {
  return shell::paths::join(keptAsideBatch(dataDir, batch), QLatin1String(kKeptAsideRecord));
}

// A batch folder is laid out like a data directory, so libraryFile() takes it as one and adds lib/
// itself.
QString keptAsideLibraryFile(const QString& dataDir, const QString& batch, const QString& uuid, const QString& extension) {
  return libraryFile(keptAsideBatch(dataDir, batch), uuid, extension);
}

QString keptAsideThumbnail(const QString& dataDir, const QString& batch, const QString& uuid) {
  return thumbnailFile(keptAsideBatch(dataDir, batch), uuid);
}

QString connectionText(const QString& dataDir) { return QStringLiteral("sqlite:") + databaseFile(dataDir); }

QStringList databaseFileNames() {
  const QString db = QLatin1String(kDatabaseFile);
  return {db, db + QLatin1String("-wal"), db + QLatin1String("-shm")};
}

}  // namespace kivara::library::layout
