#include "update/install.h"

#include "archive_helpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivara::update {
namespace {
namespace fs = std::filesystem;
using namespace test;

// Thrown by the observer to stop an install the way a crash would.
struct Crash {};

const std::set<std::string> kOld = {
    "bin/",
    "bin/kivara = old",
    "lib/",
    "lib/only-in-old = gone after the update",
    "share/",
    "share/kivara/",
    "share/kivara/installation = ",
};

const std::set<std::string> kNew = {
    "bin/",
    "bin/kivara = new",
    "share/",
    "share/kivara/",
    "share/kivara/installation = ",
};

// Where the folders of these tests carry the installation marker (Linux's layout).
const fs::path kMarker = "share/kivara/installation";

const InstallOptions kRenames{.limits = {}, .exchange = false};

std::string newArchive() {
  return makeArchive({
      {"kivara-2024.3.0/bin/kivara", Entry::File, "new", 0755},
      {"kivara-2024.3.0/share/kivara/installation", Entry::File, ""},
  });
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kivara-install-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    folder_ = root_ / "kivara";
    fs::create_directories(folder_ / "bin");
    fs::create_directories(folder_ / "lib");
    fs::create_directories(folder_ / "share" / "kivara");
    std::ofstream(folder_ / "bin" / "kivara") << "old";
    std::ofstream(folder_ / "lib" / "only-in-old") << "gone after the update";
    std::ofstream(folder_ / "share" / "kivara" / "installation");
    std::ofstream(root_ / "neighbour") << "untouched";
  }
  void TearDown() override { fs::remove_all(root_); }

  // The names in the parent folder: the staging and backup folders show here.
  std::set<std::string> siblings() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.insert(e.path().filename().string());
    return out;
  }

  // An update by two renames that stops dead after the first: the old
  // folder moved aside, the new one not yet in its place.
  void crashBetweenTheRenames() const {
    EXPECT_THROW(installArchive(
                     folder_, kMarker, newArchive(),
                     [](InstallStep s) {
                       if (s == InstallStep::MovedAside) throw Crash{};
                     },
                     kRenames),
                 Crash);
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(Install, ReplacesTheFolderAndLeavesNothingBeside) {
  struct Case {
    const char* name;
    InstallOptions options;
    std::vector<InstallStep> steps;
    std::vector<bool> folderAtStep;  // whether the install folder exists as each step is reached
  };
  const std::vector<Case> cases = {
      // The file systems tests run on (ext4, tmpfs, overlayfs, APFS) exchange two names in one step.
      {"exchange", {}, {InstallStep::Staged, InstallStep::Swapped}, {true, true}},
      {"two renames", kRenames, {InstallStep::Staged, InstallStep::MovedAside, InstallStep::Swapped}, {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::vector<InstallStep> steps;
    std::vector<bool> folderAtStep;
    installArchive(
        folder_, kMarker, newArchive(),
        [&](InstallStep s) {
          steps.push_back(s);
          folderAtStep.push_back(fs::exists(folder_ / kMarker));
        },
        c.options);

    EXPECT_EQ(snapshot(folder_), kNew);
    EXPECT_EQ(fs::status(folder_ / "bin" / "kivara").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(siblings(), (std::set<std::string>{"kivara", "neighbour"}));
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(folderAtStep, c.folderAtStep);
  }
}

TEST_F(Install, ClearsWhatAnEarlierRunLeftBeforeStarting) {
  // A staging folder from an interrupted extraction and the old folder of a
  // swap whose clean-up was cut short.
  fs::create_directories(stagingFolderOf(folder_) / "half");
  fs::create_directories(backupFolderOf(folder_) / "bin");
  installArchive(folder_ / "", kMarker, newArchive());  // a trailing separator names the same folder
  EXPECT_EQ(snapshot(folder_), kNew);
  EXPECT_EQ(siblings(), (std::set<std::string>{"kivara", "neighbour"}));
}

TEST_F(Install, AnArchiveThatDoesNotExtractChangesNothing) {
  struct Case {
    const char* name;
    std::string archive;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"absolute path", makeArchive({{"/top/a", Entry::File, "x"}}), "cannot extract absolute path: /top/a"},
      {"parent folder", makeArchive({{"top/ok", Entry::File, "x"}, {"top/../../neighbour", Entry::File, "owned"}}),
       "cannot extract path with parent dir component"},
      {"symbolic link out, written through",
       makeArchive({{"top/l", Entry::Symlink, "../.."}, {"top/l/neighbour", Entry::File, "owned"}}), ""},
      {"FIFO", makeArchive({{"top/pipe", Entry::Fifo, ""}}), "cannot extract a device file, FIFO or socket: top/pipe"},
      {"truncated", newArchive().substr(0, 40), ""},
      {"over the entry cap",
       makeArchive({{"top/a", Entry::File, "1"}, {"top/b", Entry::File, "2"}, {"top/c", Entry::File, "3"}}),
       "the archive has more than 2 entries"},
      // Signed or not, it would install and then never update again.
      {"no installation marker", makeArchive({{"top/bin/kivara", Entry::File, "new", 0755}}),
       "the update lacks the installation marker share/kivara/installation: it would leave an installation that "
       "cannot update again"},
      {"installation marker is a folder",
       makeArchive({{"top/bin/kivara", Entry::File, "new", 0755}, {"top/share/kivara/installation/x", Entry::File, ""}}),
       "the update lacks the installation marker share/kivara/installation: it would leave an installation that "
       "cannot update again"},
  };
  const std::set<std::string> before = snapshot(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      installArchive(folder_, kMarker, c.archive, {}, InstallOptions{.limits = ExtractLimits{1 << 20, 2}});
      ADD_FAILURE() << "installed";
    } catch (const UpdateError& e) {
      if (!c.error.empty()) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
    EXPECT_EQ(snapshot(root_), before);
  }
}

TEST_F(Install, RecoverGivesAWorkingFolderAfterACrashAtEveryStep) {
  struct Case {
    InstallOptions options;
    InstallStep crashAt;
    bool folderThereAfterCrash;
    Recovery recovery;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      {kRenames, InstallStep::Staged, true, Recovery::RemovedStaging, kOld},
      {kRenames, InstallStep::MovedAside, false, Recovery::RolledBack, kOld},  // between the two renames
      {kRenames, InstallStep::Swapped, true, Recovery::RemovedBackup, kNew},
      {{}, InstallStep::Staged, true, Recovery::RemovedStaging, kOld},
      {{}, InstallStep::Swapped, true, Recovery::RemovedBackup, kNew},  // the exchange has no moment between
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options.exchange ? "exchange, " : "renames, ") + std::to_string(static_cast<int>(c.crashAt)));
    TearDown();
    SetUp();
    EXPECT_THROW(installArchive(
                     folder_, kMarker, newArchive(),
                     [&](InstallStep s) {
                       if (s == c.crashAt) throw Crash{};
                     },
                     c.options),
                 Crash);
    EXPECT_EQ(fs::exists(folder_), c.folderThereAfterCrash);

    EXPECT_EQ(recover(folder_), c.recovery);
    EXPECT_EQ(snapshot(folder_), c.expected);
    EXPECT_EQ(siblings(), (std::set<std::string>{"kivara", "neighbour"}));
    EXPECT_EQ(recover(folder_), Recovery::Nothing);

    // The recovered folder takes the next update.
    installArchive(folder_, kMarker, newArchive());
    EXPECT_EQ(snapshot(folder_), kNew);
  }
}

TEST_F(Install, RefusesAMissingFolder) {
  try {
    installArchive(root_ / "absent", kMarker, newArchive());
    ADD_FAILURE() << "installed";
  } catch (const UpdateError& e) {
    EXPECT_EQ(std::string(e.what()), "the installation folder is missing or not a folder: " + (root_ / "absent").string());
  }
  EXPECT_FALSE(fs::exists(root_ / "absent"));
  EXPECT_EQ(siblings(), (std::set<std::string>{"kivara", "neighbour"}));
}

TEST_F(Install, TheMarkerFollowsThePlatformLayout) {
  EXPECT_EQ(installMarkerOf(folder_, "kivara"), kMarker);
  EXPECT_EQ(installMarkerOf(folder_, "other"), fs::path("share/other/installation"));
}

TEST_F(Install, OnlyAFolderWithTheMarkerIsUpdatableInPlace) {
  struct Case {
    const char* name;
    std::optional<std::string> markerFile;    // made as a file, relative to the executable's folder
    std::optional<std::string> markerFolder;  // made as a folder instead
    bool updatable;
  };
  const std::vector<Case> cases = {
      {"marker present", "share/kivara/installation", std::nullopt, true},
      {"no marker (a build tree, a system package)", std::nullopt, std::nullopt, false},
      {"marker in the wrong place", "installation", std::nullopt, false},
      {"marker is a folder", std::nullopt, "share/kivara/installation", false},
      {"another program's marker", "share/other/installation", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exe = root_ / "exe";
    fs::remove_all(exe);
    fs::create_directories(exe);
    if (c.markerFile) {
      fs::create_directories((exe / *c.markerFile).parent_path());
      std::ofstream(exe / *c.markerFile);
    }
    if (c.markerFolder) fs::create_directories(exe / *c.markerFolder);
    if (c.updatable) {
      EXPECT_EQ(updatableInstallFolder(exe / "", "kivara"), exe);
      continue;
    }
    try {
      updatableInstallFolder(exe, "kivara");
      ADD_FAILURE() << "updatable";
    } catch (const UpdateError& e) {
      EXPECT_STREQ(e.what(), "this installation is not updatable in place");
    }
  }
}

TEST_F(Install, AMarkedFolderSharedWithOtherSoftwareIsNotUpdatable) {
  // The user's home folder stands for /usr and the like, which a test cannot mark.
  const char* savedHome = std::getenv("HOME");
  const std::string saved = savedHome ? savedHome : "";
  ::setenv("HOME", folder_.c_str(), 1);
  EXPECT_THROW(updatableInstallFolder(folder_, "kivara"), UpdateError);
  EXPECT_EQ(recoverAtStart(folder_, "kivara"), Recovery::Nothing);
  ::setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(updatableInstallFolder(folder_, "kivara"), folder_);
}

TEST_F(Install, RecoveryAtStartLooksOnlyAtAMarkedFolderOrItsMarkedBackup) {
  // A folder without the marker (a build tree) keeps siblings that merely
  // look like leftovers.
  const fs::path tree = root_ / "build";
  fs::create_directories(tree);
  fs::create_directories(stagingFolderOf(tree));
  EXPECT_EQ(recoverAtStart(tree, "kivara"), Recovery::Nothing);
  EXPECT_TRUE(fs::exists(stagingFolderOf(tree)));

  // A crash between the two renames: only the marked backup is left.
  crashBetweenTheRenames();
  EXPECT_EQ(recoverAtStart(folder_, "kivara"), Recovery::RolledBack);
  EXPECT_EQ(snapshot(folder_), kOld);
  EXPECT_EQ(recoverAtStart(folder_, "kivara"), Recovery::Nothing);
}

TEST_F(Install, AStartFromTheBackupACrashBetweenTheRenamesLeftPutsItBack) {
  // Nothing to answer while the installation is whole, nor for folders that
  // only look like a backup.
  EXPECT_EQ(installFolderOfBackup(folder_, "kivara"), std::nullopt);
  const fs::path unmarked = backupFolderOf(root_ / "other");
  fs::create_directories(unmarked);
  EXPECT_EQ(installFolderOfBackup(unmarked, "kivara"), std::nullopt);
  EXPECT_EQ(recoverAtStart(unmarked, "kivara"), Recovery::Nothing);
  EXPECT_TRUE(fs::exists(unmarked));
  fs::remove_all(unmarked);

  crashBetweenTheRenames();
  // The launcher's path is gone; the program in the backup is all there is.
  const fs::path backup = backupFolderOf(folder_);
  ASSERT_FALSE(fs::exists(folder_));
  EXPECT_EQ(installFolderOfBackup(backup, "kivara"), folder_);
  EXPECT_EQ(recoverAtStart(backup, "kivara"), Recovery::RolledBack);
  EXPECT_EQ(snapshot(folder_), kOld);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(stagingFolderOf(folder_)));
  EXPECT_EQ(installFolderOfBackup(backup, "kivara"), std::nullopt);
}

TEST_F(Install, RecoveryAtStartRemovesDownloadsACrashLeft) {
  const std::string prefix = downloadFilePrefixOf(folder_).filename().string();
  EXPECT_EQ(prefix, ".kivara.update-download-");
  std::ofstream(root_ / (prefix + "a1B2c3")) << "half an archive";
  std::ofstream(root_ / ".kivara.update-downloads") << "another name";  // not a download file
  fs::create_directories(root_ / (prefix + "folder"));                  // nor a folder
  EXPECT_EQ(recoverAtStart(folder_, "kivara"), Recovery::Nothing);
  EXPECT_EQ(siblings(), (std::set<std::string>{"kivara", "neighbour", ".kivara.update-downloads", prefix + "folder"}));
  EXPECT_EQ(snapshot(folder_), kOld);
}

TEST_F(Install, AnInstallInAnotherProcessIsLeftAlone) {
  // A leftover that recovery would clear, while another process holds the
  // folder for its own install (a child, since the lock is per process).
  fs::create_directories(stagingFolderOf(folder_) / "half");
  const std::set<std::string> before = snapshot(root_);
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    ::flock(fd, LOCK_EX);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);

  EXPECT_EQ(recoverAtStart(folder_, "kivara"), Recovery::Nothing);
  try {
    installArchive(folder_, kMarker, newArchive());
    ADD_FAILURE() << "installed";
  } catch (const UpdateError& e) {
    EXPECT_STREQ(e.what(), "another update of this installation is in progress");
  }
  EXPECT_EQ(snapshot(root_), before);

  (void)!::write(release[1], &c, 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  EXPECT_EQ(recoverAtStart(folder_, "kivara"), Recovery::RemovedStaging);
}

}  // namespace
}  // namespace kivara::update
