#pragma once
// Per-user folders and path joining. What differs between systems comes from
// the platform seam (platform/platform.h).
#include <QString>

namespace shell::paths {
// Folder named after the application identifier where per-user state lives:
// the platform's data folder (platform::dataHome) / identifier. No trailing
// separator.
QString appDataDir(const QString& identifier);
// Configuration folder; on every platform the same folder as appDataDir.
QString appConfigDir(const QString& identifier);
// The platform's cache folder / identifier.
QString cacheDir(const QString& identifier);
QString homeDir();
QString downloadsDir();

// Path join: appends name, inserting "/" only when dir does not already end with
// one. An absolute name replaces dir; an empty dir gives name.
QString join(const QString& dir, const QString& name);
}  // namespace shell::paths
