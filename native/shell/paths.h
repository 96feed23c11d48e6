#pragma once
// Per-user folders. Platform differences stay in paths.cpp.
#include <QString>

namespace shell::paths {
// Folder named after the application identifier where per-user state lives.
// Linux: $XDG_DATA_HOME (or ~/.local/share) / identifier. macOS:
// ~/Library/Application Support/identifier. No trailing separator.
QString appDataDir(const QString& identifier);
// Configuration folder; on both platforms the same folder as appDataDir.
QString appConfigDir(const QString& identifier);
QString homeDir();
QString downloadsDir();
QString documentsDir();
QString desktopDir();
QString picturesDir();
QString cacheDir(const QString& identifier);

// Path join: appends name, inserting "/" only when dir does not already end with
// one. An absolute name replaces dir.
QString join(const QString& dir, const QString& name);
}  // namespace shell::paths
