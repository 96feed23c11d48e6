#pragma once

#include "update/extract.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace kivara::update {

// The folder an update replaces, for the program `product` whose executable
// lies in `executableFolder`: the platform's install folder (on Linux that
// folder itself, on macOS the ".app" around it), but only when it carries the
// marker file the installation step writes (share/<product>/installation on
// Linux) and is not a shared system folder such as /usr. A build tree or a
// system package has no marker and is never touched. Throws UpdateError
// "this installation is not updatable in place".
std::filesystem::path updatableInstallFolder(const std::filesystem::path& executableFolder,
                                             std::string_view product);

// The marker file, relative to the install folder, that says a folder is the
// program's own installation (see updatableInstallFolder). An update must
// carry it too, or the installation it leaves could never be updated again.
std::filesystem::path installMarkerOf(const std::filesystem::path& executableFolder, std::string_view product);

// The two hidden siblings of the install folder the install works with; being
// beside it keeps them on its file system, so the swap needs no copy.
std::filesystem::path stagingFolderOf(const std::filesystem::path& installFolder);
std::filesystem::path backupFolderOf(const std::filesystem::path& installFolder);

// Where a download is written while it arrives: files whose names begin with
// this (".<folder name>.update-download-" beside the install folder, so on its
// file system, not in memory). recoverAtStart removes what a crash left.
std::filesystem::path downloadFilePrefixOf(const std::filesystem::path& installFolder);

// The points an install passes, in order. With the two renames (where the
// file system cannot exchange two names in one step) the install folder does
// not exist between MovedAside and Swapped: only the backup and the staging
// folder do. An exchange goes from Staged straight to Swapped, after which the
// staging folder holds the previous installation until it is removed.
enum class InstallStep {
  Staged,      // the new folder is extracted and durable; nothing else changed
  MovedAside,  // install folder renamed to the backup (the two renames only)
  Swapped,     // the new folder is in place of the install folder
};

// Called at each step. An exception from it leaves the disk exactly as a
// crash at that point would, for `recover` to repair: tests use it to stop
// the install half-way.
using InstallObserver = std::function<void(InstallStep)>;

struct InstallOptions {
  ExtractLimits limits;
  // Off: the two renames even where the file system could exchange the
  // folders in one step (to exercise that road where exchange works).
  bool exchange = true;
};

// Replaces the folder `installFolder` by the one top-level folder of the
// already verified `archive`: first `recover` clears what an earlier run left,
// then the archive is extracted into the staging folder, checked for the
// installation marker `marker` (relative to the folder) and made durable,
// then the two folders trade places: in one exchange where the file system
// offers it, else by the two renames install -> backup and staging -> install;
// the old folder is removed only once the new one is in place. A crash at any
// point leaves either the old or the new folder, or (between the two renames)
// the backup that `recover` renames back.
// Every failure before the swap leaves the install folder as it was and no
// staging folder; throws UpdateError. While another process installs into the
// same folder, throws "another update of this installation is in progress".
void installArchive(const std::filesystem::path& installFolder, const std::filesystem::path& marker,
                    std::string_view archive, const InstallObserver& observer = {},
                    const InstallOptions& options = {});

// What `recover` found and did.
enum class Recovery {
  Nothing,          // no leftovers
  RemovedStaging,   // an unfinished staging folder was removed
  RolledBack,       // the install folder was missing: the backup is back in its place
  RemovedBackup,    // the swap was complete: the old folder was removed
};

// What a recovery did, in words for the log ("" for Nothing).
const char* recoveryText(Recovery r);

// Run at start, before anything uses the install folder: repairs what an
// interrupted install left so a working folder is always there. A staging
// folder is removed; a backup without an install folder is renamed back; a
// backup beside the install folder is removed. When more than one applies,
// the returned value is the most telling: RolledBack, then RemovedBackup,
// then RemovedStaging. Throws
// UpdateError when a rename back fails (the backup stays for a later try).
Recovery recover(const std::filesystem::path& installFolder);

// `recover` for the program whose executable lies in `executableFolder`, run
// once at start: only an install folder that is updatable (see
// updatableInstallFolder), or that is missing while its backup carries the
// marker (a crash between the two renames), is looked at; anything else is
// left alone and answers Nothing, as does a folder another process is
// installing into right now. Download files a crash left beside it go first
// (a download running in another process keeps its open file). Throws UpdateError as `recover` does.
// A kill between the two renames also leaves the launcher's path to the
// program pointing nowhere; the program can then only be started from the
// backup. Started so, recoverAtStart puts the backup back in place of the
// install folder; this answers that install folder (before the recovery),
// for the program to start itself again from there. Nothing when
// `executableFolder` is no such backup of a missing, updatable installation.
Recovery recoverAtStart(const std::filesystem::path& executableFolder, std::string_view product);
std::optional<std::filesystem::path> installFolderOfBackup(const std::filesystem::path& executableFolder,
                                                           std::string_view product);

}  // namespace kivara::update
