#pragma once

#include <QString>

#include "shell/platform/platform.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kivara::library {

struct ImportError : std::runtime_error {
  using runtime_error::runtime_error;
};

// Another process has the source open for writing (only with
// ImportOptions::refuseHeldOpen): it is not finished, so nothing was copied.
struct HeldOpen : ImportError {
  HeldOpen() : ImportError("another program still has it open for writing") {}
};

// The source as its open descriptor showed it before the copy; the copy is
// refused unless it shows the same after it, so these describe exactly the
// bytes in the library.
using SourceStamp = shell::platform::FileStamp;

struct ImportOptions {
  // Refuse (HeldOpen) a source that another process has open for writing.
  bool refuseHeldOpen = false;
  // Called once the source is open and checked, before anything lands in
  // lib/: a record made here exists before the copy does. An exception from
  // it ends the import with nothing copied.
  std::function<void(const QString& uuid, const QString& extension, const SourceStamp& stamp)> beforeCopy;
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
// one-line answer `{ "uuid": "...", "extension": "...", "thumbnailGeneration": 1 }`
// (kThumbnailGeneration); when no thumbnail could be made the generation is
// left out and the answer names why instead: `, "noThumbnail": "damaged"`; and
// then `, "facts": {...}` (factsJson, with the source's file name), unless the
// copy could not be read back.
// A file whose first bytes are no image signature (text, PDF, an archive) is
// refused with ImportError "not an image" before anything is copied.
// Throws ImportError when there is no extension or the copy fails, its text a
// short reason for the person importing ("no extension", "is a folder", "not
// a regular file", "not found", ...); then nothing is left behind in lib/. A
// thumbnail failure is not an import failure.
// Never touches a database, never moves or deletes the source.
QString importFile(const QString& path, const QString& appDir, const ImportOptions& options = {});

}  // namespace kivara::library
