#include "update/install.h"

#include <QFile>

#include "shell/platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace kivara::update {
namespace fs = std::filesystem;
namespace {

// "/opt/kivara/" and "/opt/kivara" are one folder; the siblings need a name.
fs::path folderPath(const fs::path& given) {
  fs::path p = fs::absolute(given).lexically_normal();
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  if (!p.has_filename() || p == p.root_path()) {
    throw UpdateError("not an installation folder: " + given.string());
  }
  return p;
}

std::string describe(const fs::path& p, int error) {
  return p.string() + ": " + std::strerror(error);
}

// Makes one file or folder durable. Folders that cannot be synced count as
// synced (the platform call says so); an entry we may not open for reading
// (mode 0200, say) is flushed with the rest of the system instead.
int syncEntry(const fs::path& p, bool folder) {
  int rc = 0;
  if (folder) {
    rc = shell::platform::syncFolder(QFile::decodeName(p.c_str()));
  } else if (const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd < 0) {
    rc = errno;
  } else {
    rc = shell::platform::dataSync(fd);
    ::close(fd);
  }
  if (rc == EACCES) {
    ::sync();
    rc = 0;
  }
  return rc;
}

// Every file and folder of the new tree, so that the renames never publish a
// folder whose files a power cut could still empty.
void syncTree(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::file_status st = entry.symlink_status();
    if (!fs::is_regular_file(st) && !fs::is_directory(st)) continue;  // links live in their folder's entries
    if (const int rc = syncEntry(entry.path(), fs::is_directory(st))) {
      throw UpdateError("could not write the new version to disk: " + describe(entry.path(), rc));
    }
  }
  if (const int rc = syncEntry(root, true)) {
    throw UpdateError("could not write the new version to disk: " + describe(root, rc));
  }
}

// After a rename the change is already visible; a failed sync only weakens
// durability, and `recover` handles every state a lost rename could leave.
void syncParent(const fs::path& folder) { syncEntry(folder.parent_path(), true); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

int renameEntry(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The platform's install folder and marker for an executable's folder.
struct InstallPlace {
  fs::path folder;
  fs::path marker;  // relative to folder
};

InstallPlace installPlace(const fs::path& executableFolder, std::string_view product) {
  const shell::platform::InstallLayout layout = shell::platform::installLayout(
      QFile::decodeName(folderPath(executableFolder).c_str()), QString::fromUtf8(product.data(), qsizetype(product.size())));
  return {folderPath(fs::path(QFile::encodeName(layout.folder).toStdString())),
          fs::path(QFile::encodeName(layout.marker).toStdString())};
}

// An update swaps the whole install folder, so a marker that ended up in a
// prefix shared with other software (an install into /usr, say) must not
// make that prefix replaceable.
bool sharedSystemFolder(const fs::path& folder) {
  static const char* const shared[] = {"/usr", "/usr/local", "/opt", "/bin", "/etc", "/var",
                                       "/home", "/Applications", "/Library", "/System"};
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) real = folder;
  for (const char* s : shared) {
    if (real == fs::path(s)) return true;
  }
  const char* home = std::getenv("HOME");
  return home && *home && real == fs::weakly_canonical(fs::path(home), ec);
}

// Held while an install or the recovery at start works on a folder, so that
// two running copies of the program never swap or repair the same folder at
// once (one's recovery would undo the other's half-done swap). An advisory
// lock on the parent folder, which leaves no file of its own behind; released
// by the system when the process dies.
class SwapLock {
 public:
  explicit SwapLock(const fs::path& folder)
      : fd_(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // A parent we cannot open cannot take the renames either; they report it.
    busy_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }
  ~SwapLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SwapLock(const SwapLock&) = delete;
  SwapLock& operator=(const SwapLock&) = delete;
  // Another process holds it.
  bool busy() const { return busy_; }

 private:
  int fd_;
  bool busy_ = false;
};

// Where two names cannot be exchanged in one step: between the two renames
// only the backup holds a whole installation.
void swapByRenames(const fs::path& folder, const fs::path& staging, const fs::path& backup,
                   const std::function<void(InstallStep)>& notify) {
  std::error_code ec;
  if (const int rc = renameEntry(folder, backup)) {
    fs::remove_all(staging, ec);
    throw UpdateError("could not move the installation aside: " + describe(folder, rc));
  }
  syncParent(folder);
  notify(InstallStep::MovedAside);

  if (const int rc = renameEntry(staging, folder)) {
    std::string message = "could not put the new version in place: " + describe(folder, rc);
    if (renameEntry(backup, folder) == 0) {
      fs::remove_all(staging, ec);
    } else {
      message += "; the previous installation is kept in " + backup.string() + " until the next start";
    }
    syncParent(folder);
    throw UpdateError(message);
  }
  syncParent(folder);
  notify(InstallStep::Swapped);
}

// Unlinking a file another process still writes leaves that process its
// open file, so a download running elsewhere is not disturbed.
void removeLeftoverDownloads(const fs::path& folder) {
  const std::string prefix = downloadFilePrefixOf(folder).filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (name.rfind(prefix, 0) == 0 && fs::is_regular_file(it->symlink_status(ignored))) fs::remove(it->path(), ignored);
  }
}

}  // namespace

fs::path updatableInstallFolder(const fs::path& executableFolder, std::string_view product) {
  const InstallPlace place = installPlace(executableFolder, product);
  std::error_code ec;
  if (!fs::is_regular_file(place.folder / place.marker, ec) || sharedSystemFolder(place.folder)) {
    throw UpdateError("this installation is not updatable in place");
  }
  return place.folder;
}

fs::path installMarkerOf(const fs::path& executableFolder, std::string_view product) {
  return installPlace(executableFolder, product).marker;
}

fs::path stagingFolderOf(const fs::path& installFolder) {
  const fs::path folder = folderPath(installFolder);
  return folder.parent_path() / ("." + folder.filename().string() + ".update-staging");
}

fs::path backupFolderOf(const fs::path& installFolder) {
  const fs::path folder = folderPath(installFolder);
  return folder.parent_path() / ("." + folder.filename().string() + ".update-backup");
}

fs::path downloadFilePrefixOf(const fs::path& installFolder) {
  const fs::path folder = folderPath(installFolder);
  return folder.parent_path() / ("." + folder.filename().string() + ".update-download-");
}

void installArchive(const fs::path& installFolder, const fs::path& marker, std::string_view archive,
                    const InstallObserver& observer, const InstallOptions& options) {
  const fs::path folder = folderPath(installFolder);
  const fs::path staging = stagingFolderOf(folder);
  const fs::path backup = backupFolderOf(folder);
  const auto notify = [&](InstallStep step) {
    if (observer) observer(step);
  };

  std::error_code ec;
  // A link would be swapped for a folder while the old tree stayed behind.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) {
    throw UpdateError("the installation folder is missing or not a folder: " + folder.string());
  }
  const SwapLock lock(folder);
  if (lock.busy()) throw UpdateError("another update of this installation is in progress");
  recover(folder);

  extractArchive(archive, staging, options.limits);  // removes the staging folder when it fails
  try {
    // Without its marker the new folder would install fine and then refuse
    // every later update: signed or not, such an archive is a broken release.
    if (marker.empty() || !fs::is_regular_file(fs::symlink_status(staging / marker, ec))) {
      throw UpdateError("the update lacks the installation marker " + marker.string() +
                        ": it would leave an installation that cannot update again");
    }
    syncTree(staging);
    if (const int rc = syncEntry(folder.parent_path(), true)) {
      throw UpdateError("could not write the new version to disk: " + describe(folder.parent_path(), rc));
    }
  } catch (...) {
    fs::remove_all(staging, ec);
    throw;
  }
  notify(InstallStep::Staged);

  // One step where the file system can: the install folder never goes
  // missing, so no crash can leave it to be found only by its backup.
  const int exchanged = options.exchange ? shell::platform::exchangeEntries(QFile::decodeName(staging.c_str()),
                                                                            QFile::decodeName(folder.c_str()))
                                         : ENOTSUP;
  if (exchanged == 0) {
    // The staging name now holds the previous installation; as the backup it
    // reads as what it is to a recovery (a crash before this rename leaves
    // it to be removed as staging, which comes to the same).
    renameEntry(staging, backup);
    syncParent(folder);
    notify(InstallStep::Swapped);
  } else if (exchanged != ENOTSUP) {
    fs::remove_all(staging, ec);
    throw UpdateError("could not put the new version in place: " + describe(folder, exchanged));
  } else {
    swapByRenames(folder, staging, backup, notify);
  }

  // The update is in place; an old folder that will not go now goes at the next start.
  fs::remove_all(backup, ec);
  fs::remove_all(staging, ec);
  syncParent(folder);
}

Recovery recover(const fs::path& installFolder) {
  const fs::path folder = folderPath(installFolder);
  const fs::path staging = stagingFolderOf(folder);
  const fs::path backup = backupFolderOf(folder);
  Recovery result = Recovery::Nothing;
  std::error_code ec;

  // Between the two renames: the backup is the only complete installation.
  if (present(backup) && !present(folder)) {
    if (const int rc = renameEntry(backup, folder)) {
      throw UpdateError("could not restore the previous installation: " + describe(backup, rc));
    }
    result = Recovery::RolledBack;
  }
  if (present(staging)) {
    fs::remove_all(staging, ec);
    if (ec) throw UpdateError("could not remove an unfinished update: " + describe(staging, ec.value()));
    if (result == Recovery::Nothing) result = Recovery::RemovedStaging;
  }
  // Only the swap puts a folder back beside the backup, so the swap is complete.
  if (present(backup)) {
    fs::remove_all(backup, ec);
    if (ec) throw UpdateError("could not remove the previous installation: " + describe(backup, ec.value()));
    if (result != Recovery::RolledBack) result = Recovery::RemovedBackup;
  }
  if (result != Recovery::Nothing) syncParent(folder);
  return result;
}

}  // namespace kivara::update

namespace kivara::update {

const char* recoveryText(Recovery r) {
  switch (r) {
    case Recovery::RemovedStaging: return "removed an unfinished update";
    case Recovery::RolledBack: return "an update was cut short between its renames: the previous installation is back";
    case Recovery::RemovedBackup: return "removed the previous installation an update left";
    case Recovery::Nothing: break;
  }
  return "";
}

std::optional<fs::path> installFolderOfBackup(const fs::path& executableFolder, std::string_view product) {
  const InstallPlace place = installPlace(executableFolder, product);
  const std::string name = place.folder.filename().string();
  const std::string suffix = ".update-backup";
  if (name.size() <= suffix.size() + 1 || name.front() != '.' || !name.ends_with(suffix)) return std::nullopt;
  const fs::path folder = place.folder.parent_path() / name.substr(1, name.size() - 1 - suffix.size());
  std::error_code ec;
  if (backupFolderOf(folder) != place.folder || present(folder) || sharedSystemFolder(folder) ||
      !fs::is_regular_file(place.folder / place.marker, ec)) {
    return std::nullopt;
  }
  return folder;
}

Recovery recoverAtStart(const fs::path& executableFolder, std::string_view product) {
  if (const std::optional<fs::path> cut = installFolderOfBackup(executableFolder, product)) {
    const SwapLock lock(*cut);
    if (lock.busy()) return Recovery::Nothing;
    removeLeftoverDownloads(*cut);
    return recover(*cut);
  }
  const InstallPlace place = installPlace(executableFolder, product);
  std::error_code ec;
  const bool marked = fs::is_regular_file(place.folder / place.marker, ec);
  const bool backupMarked = !present(place.folder) && fs::is_regular_file(backupFolderOf(place.folder) / place.marker, ec);
  if ((!marked && !backupMarked) || sharedSystemFolder(place.folder)) return Recovery::Nothing;
  // What looks left over may be another running copy's install at work.
  const SwapLock lock(place.folder);
  if (lock.busy()) return Recovery::Nothing;
  removeLeftoverDownloads(place.folder);
  return recover(place.folder);
}

}  // namespace kivara::update
