/*
 * Runs extractArchive on archives built in memory and checks both the folder it leaves and the
 * text of the UpdateError it throws. The fixture gives each test its own root folder with a file
 * outside the staging folder, so a write that escapes shows up as a changed snapshot. One test
 * covers a successful extraction in detail; the others cover refusals, the clean-up after them,
 * and a destination that exists already.
 */
#include "update/extract.h"

#include "archive_helpers.h"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace kivara::update {
namespace {
namespace fs = std::filesystem;
using namespace test;

// Tests extract into a child of root_ that they name themselves; SetUp does not create "staging",
// because extractArchive refuses a folder that exists.
class ExtractArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folders.
    root_ = fs::temp_directory_path() /
            ("kivara-extract-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left a folder of the same name.
    fs::remove_all(root_);
    fs::create_directories(root_ / "outside");
    // The file that escaping entries aim at. The temporary stream closes at the end of the
    // statement, so the text is on disk before the test starts.
    std::ofstream(root_ / "outside" / "victim") << "untouched";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(ExtractArchive, UnpacksBelowTheTopLevelFolderKeepingModesAndInsideLinks) {
  // The top-level folder is dropped from each path, and from the hard link's target too. The last
  // entry belongs to the same folder despite its "./" and double slash. From lib/plugins,
  // "../../bin" leads to bin in the staging folder, so that link climbs but stays inside.
  const std::string archive = makeArchive({
      {"kivara-2024.3.0/", Entry::Dir, "", 0755},
      {"kivara-2024.3.0/bin/", Entry::Dir, "", 0755},
      {"kivara-2024.3.0/bin/kivara", Entry::File, "#!/bin/sh\necho new\n", 0755},
      {"kivara-2024.3.0/bin/setuid", Entry::File, "x", 04755},
      {"kivara-2024.3.0/share/kivara/installation", Entry::File, "", 0644},  // parents made on the way
      {"kivara-2024.3.0/lib/libx.so.1", Entry::File, std::string(70000, 'L'), 0644},
      {"kivara-2024.3.0/lib/libx.so", Entry::Symlink, "libx.so.1"},
      {"kivara-2024.3.0/lib/plugins/up", Entry::Symlink, "../../bin"},
      {"kivara-2024.3.0/bin/same", Entry::Hardlink, "kivara-2024.3.0/bin/kivara"},
      {"./kivara-2024.3.0//doc/readme", Entry::File, "hello", 0600},
  });
  const fs::path staging = root_ / "staging";
  extractArchive(archive, staging);

  // Comparing the whole set also catches extra files, not just missing ones.
  EXPECT_EQ(snapshot(staging), (std::set<std::string>{
                                   "bin/",
                                   "bin/kivara = #!/bin/sh\necho new\n",
                                   "bin/same = #!/bin/sh\necho new\n",
                                   "bin/setuid = x",
                                   "doc/",
                                   "doc/readme = hello",
                                   "lib/",
                                   "lib/libx.so -> libx.so.1",
                                   "lib/libx.so.1 = " + std::string(70000, 'L'),
                                   "lib/plugins/",
                                   "lib/plugins/up -> ../../bin",
                                   "share/",
                                   "share/kivara/",
                                   "share/kivara/installation = ",
                               }));
  struct stat st {};
  ASSERT_EQ(::stat((staging / "bin/kivara").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Kept aside because st is reused by the next call. Equal inodes prove that bin/same is a hard
  // link and not a copy with the same content.
  const ino_t inode = st.st_ino;
  ASSERT_EQ(::stat((staging / "bin/same").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  ASSERT_EQ(::stat((staging / "bin/setuid").c_str(), &st), 0);
  // The mask 07777 includes the set-user-ID bit, so 04755 in the archive has to arrive as 0755 to
  // pass.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-user-ID
  ASSERT_EQ(::stat((staging / "doc/readme").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Reads through the folder link, which shows that it resolves inside the staging folder.
  EXPECT_EQ(readFile(staging / "lib/plugins/up/kivara"), "#!/bin/sh\necho new\n");
}

TEST_F(ExtractArchive, RefusesUnsafeArchivesLeavingNothingBehind) {
  const std::string file = "data";
  const std::string notAnArchive = "this is not a gzip file at all";
  const std::string good = makeArchive({{"top/a", Entry::File, std::string(100000, 'a')}});
  std::vector<Entry> many;
  // Six entries, one more than the limit of 5 passed below.
  for (int i = 0; i < 6; ++i) many.push_back({"top/f" + std::to_string(i), Entry::File, "x"});

  struct Case {
    const char* name;
    std::string archive;
    std::string error;  // whole text, or a prefix when it ends in "..."
  };
  // Some cases are refused although the result would stay inside. "b/../.." in top/a comes out at
  // top by its text alone, yet a ".." after a name is not accepted; nor is writing through the
  // link top/l, which points to its neighbour sub. "top/../../outside/victim", joined to the
  // staging folder as it stands, would reach the fixture's file, and it follows an acceptable
  // entry so that there may be something to clean up. The byte limit is on the sum: 600 and 500
  // each fit in 1000, but 1100 does not.
  const Case cases[] = {
      {"absolute path", makeArchive({{"/top/a", Entry::File, file}}), "cannot extract absolute path: /top/a"},
      {"parent folder inside", makeArchive({{"top/a/../b", Entry::File, file}}),
       "cannot extract path with parent dir component"},
      {"parent folder leading", makeArchive({{"../top/a", Entry::File, file}}),
       "cannot extract path with parent dir component"},
      {"parent folder after a good entry",
       makeArchive({{"top/ok", Entry::File, file}, {"top/../../outside/victim", Entry::File, "owned"}}),
       "cannot extract path with parent dir component"},
      {"two top-level folders", makeArchive({{"top/a", Entry::File, file}, {"other/b", Entry::File, file}}),
       "archive entries must all lie under one top-level folder: other/b"},
      {"a file at the top level", makeArchive({{"top", Entry::File, file}}),
       "archive entries must all lie under one top-level folder: top"},
      {"absolute symbolic link", makeArchive({{"top/l", Entry::Symlink, "/etc/passwd"}}),
       "cannot extract a link pointing outside the new folder: top/l"},
      {"symbolic link climbing out", makeArchive({{"top/a/l", Entry::Symlink, "../../outside"}}),
       "cannot extract a link pointing outside the new folder: top/a/l"},
      {"symbolic link climbing after a name", makeArchive({{"top/a/l", Entry::Symlink, "b/../.."}}),
       "cannot extract a link pointing outside the new folder: top/a/l"},
      {"symbolic link as the top-level folder", makeArchive({{"top", Entry::Symlink, "."}}),
       "cannot extract a link pointing outside the new folder: top"},
      {"hard link to an absolute path", makeArchive({{"top/h", Entry::Hardlink, "/etc/passwd"}}),
       "cannot extract absolute path: /etc/passwd"},
      {"hard link climbing out", makeArchive({{"top/h", Entry::Hardlink, "top/../outside/victim"}}),
       "cannot extract path with parent dir component"},
      {"hard link to another folder", makeArchive({{"top/h", Entry::Hardlink, "other/x"}}),
       "archive entries must all lie under one top-level folder: other/x"},
      {"hard link to the top-level folder", makeArchive({{"top/h", Entry::Hardlink, "top"}}),
       "cannot extract a link pointing outside the new folder: top/h"},
      {"writing through an inside link",
       makeArchive({{"top/sub/", Entry::Dir, "", 0755}, {"top/l", Entry::Symlink, "sub"}, {"top/l/x", Entry::File, file}}),
       "cannot write top/l/x: ..."},
      {"character device", makeArchive({{"top/null", Entry::CharDevice, ""}}),
       "cannot extract a device file, FIFO or socket: top/null"},
      {"block device", makeArchive({{"top/loop", Entry::BlockDevice, ""}}),
       "cannot extract a device file, FIFO or socket: top/loop"},
      {"FIFO", makeArchive({{"top/pipe", Entry::Fifo, ""}}), "cannot extract a device file, FIFO or socket: top/pipe"},
      {"too many entries", makeArchive(many), "the archive has more than 5 entries"},
      {"too many bytes", makeArchive({{"top/a", Entry::File, std::string(600, 'a')}, {"top/b", Entry::File, std::string(500, 'b')}}),
       "the archive unpacks to more than 1000 bytes"},
      {"no entries", makeArchive({}), "the archive holds no files"},
      {"only the top-level folder", makeArchive({{"top/", Entry::Dir, "", 0755}}), "the archive holds no files"},
      {"not an archive", notAnArchive, "cannot read the archive: ..."},
      {"truncated", good.substr(0, good.size() / 2), "cannot read the archive: ..."},
      {"not compressed", makeArchive({{"top/a", Entry::File, file}}, false),
       "cannot read the archive: not gzip-compressed"},
  };
  // Taken before the first case, while no staging folder exists, so each case must leave the root
  // exactly like this.
  const std::set<std::string> before = snapshot(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path staging = root_ / "staging";
    // Matches none of the expected texts, so an archive that extracts by mistake fails the
    // comparison below with a readable message.
    std::string got = "(extracted)";
    try {
      extractArchive(c.archive, staging, ExtractLimits{1000, 5});
    } catch (const UpdateError& e) {
      got = e.what();
    }
    std::string want = c.error;
    // Only the three dots are cut off, so "cannot read the archive: ..." compares the first 25
    // characters, up to and including the blank.
    if (want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0) {
      want.resize(want.size() - 3);
      EXPECT_EQ(got.substr(0, want.size()), want) << got;
    } else {
      EXPECT_EQ(got, want);
    }
    // symlink_status does not follow links, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
    EXPECT_EQ(snapshot(root_), before);
    fs::remove_all(staging);  // so that one failure does not cascade
  }
}

TEST_F(ExtractArchive, RemovesWhatItWroteEvenInFoldersMadeReadOnly) {
  // Folder modes are applied when libarchive closes, also after a failure,
  // so the cleanup meets a read-only folder that has contents.
  const std::string archive = makeArchive({
      {"top/ro/", Entry::Dir, "", 0555},
      {"top/ro/file", Entry::File, "x", 0444},
      {"top/dev", Entry::Fifo, ""},
  });
  const fs::path staging = root_ / "staging";
  EXPECT_THROW(extractArchive(archive, staging), UpdateError);
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(ExtractArchive, NeverWritesIntoAnExistingFolder) {
  // This folder exists and holds victim. With "top" dropped, the entry maps onto that very file,
  // so extracting here would overwrite it.
  const fs::path staging = root_ / "outside";
  try {
    extractArchive(makeArchive({{"top/victim", Entry::File, "owned"}}), staging);
    // Reached only when nothing was thrown.
    ADD_FAILURE() << "extracted";
  } catch (const UpdateError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot create " + staging.string() + ": it exists already");
  }
  // Also shows that the clean-up after a failure does not delete a folder the extraction did not
  // create.
  EXPECT_EQ(readFile(staging / "victim"), "untouched");
}

}  // namespace
}  // namespace kivara::update
