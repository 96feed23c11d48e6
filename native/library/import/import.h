#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace kivara::library {

struct ImportError : std::runtime_error {
  using runtime_error::runtime_error;
};

// Text after the last "." of the file name, fully lower-cased (Unicode, including
// the Greek final sigma). No extension (std::nullopt) when the name has no "." or
// its only "." is the leading one (".gif"); "" when the name ends with ".".
// Only the path text is looked at, never the file.
std::optional<QString> extensionOf(const QString& path);

// A fresh random (version 4) UUID: 36 lower-case hyphenated characters.
QString newUuid();

// Copies `path` into `<appDir>/lib/<uuid>.<extension>` (content and permission
// bits), writes `<appDir>/thumbs/<uuid>.jpg` when the copy decodes, and returns the
// one-line answer `{ "uuid": "...", "extension": "..." }`; when no thumbnail
// could be made the answer also names why: `, "noThumbnail": "damaged"`.
// Throws ImportError when there is no extension or the copy fails, its text a
// short reason for the person importing ("no extension", "is a folder", "not
// a regular file", "not found", ...); then nothing is left behind in lib/. A
// thumbnail failure is not an import failure.
// Never touches a database, never moves or deletes the source.
QString importFile(const QString& path, const QString& appDir);

}  // namespace kivara::library
