#pragma once
// Library files under the names people gave their entries, wherever a file
// leaves the library: a drag, the clipboard, an export into a
// folder, the trash. The library file itself keeps its UUID name.
//
// outgoing_files {appDirIncoming, entries: [{uuid, extension, name}]}
//   answers one path per entry: the library file under the entry's name in a
//   private folder of this process (a hard link, or a copy where the link
//   fails), for handing to other programs. Removed at exit, and what a crash
//   left is removed at the next start.
// export_files {appDirIncoming, folder, entries: [{uuid, extension, name}]}
//   copies each library file into folder under its entry's name, numbered
//   "name (2).gif" on a clash, never replacing a file; answers per entry
//   {uuid, path} or {uuid, error}. A failed copy leaves no file behind.
// trash_entry_file {appDirIncoming, uuid, extension, name}
//   moves the library file to the desktop's trash under the entry's name;
//   answers false (file left in place) when there is no trash.
//
// Every name comes from the page and is made safe here (safeFileName).
#include <QString>
#include <memory>

#include "shell/component.h"
#include "shell/invocation.h"

namespace kivara::named_files {

// A file name made of what the person calls an entry, safe to create in any
// folder: the name's stem (an extension of its own, such as ".png", is
// dropped) and the entry's own extension, since the bytes are what they are.
// No "/", NUL or control characters (each becomes "_"), no leading dots,
// spaces or "-" (a program handed the name would take it for an option), at
// most 255 bytes in UTF-8 (the stem is cut, never the extension). A name
// with nothing left falls back to the UUID. number > 1 gives the clash form
// "stem (number).extension". An empty extension (rows older than extensions)
// is "gif".
QString safeFileName(const QString& name, const QString& extension, const QString& uuid, int number = 1);

// Moves file to the desktop's trash under the entry's name: a link made in
// staging (a folder of the file's own file system that this makes and
// removes), the trash's record pointing back at origin, then the file's own
// name removed. false (file left in place) when there is no trash.
bool trashUnderName(const QString& file, const QString& staging, const QString& name, const QString& extension,
                    const QString& uuid, const QString& origin);

// The per-user private folder (mode 0700) that holds the outgoing files of
// every running process, one sub-folder each; created when missing. Its
// resolved path, or empty when it cannot be made safely.
QString outgoingRoot();

// This process's own sub-folder of outgoingRoot (not created here), removed
// at exit like the outgoing files; empty without the root. Files coming in
// from elsewhere (downloads, the bytes of a browser's drop) wait there too,
// in the scope, until they are imported.
QString processFolder();

// Handles the commands above; false for any other command.
bool handle(shell::Invocation& inv);

// Removes what earlier processes left in the outgoing folder at start, and
// this process's own at exit.
std::unique_ptr<shell::Component> create();

}  // namespace kivara::named_files
