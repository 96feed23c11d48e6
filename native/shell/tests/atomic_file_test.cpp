/*
 * Exercises shell::atomic_file against a real temporary folder: whole-file replacement, permission
 * bits, symlinks, copies, failures, failing syncs and concurrent writers. The usual pattern is to
 * prepare files with put, call write, replace, copy or copyFrom, then compare content through
 * readAll and the folder's listing through entries, which would show a leftover temporary file.
 * Failure cases are tables of lambdas, checked against the step, error code and path of the thrown
 * Error. The effective user, the umask and the sync calls are process-wide state, so the tests
 * that change them put them back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/atomic_file.h"

using namespace shell;
namespace af = shell::atomic_file;

namespace {

// A file that cannot be opened yields a marker instead of an empty array, so a missing file does
// not pass for an emptied one.
QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
  return f.readAll();
}

// A failed ASSERT returns from this helper only: the calling test is marked failed but carries on.
// The bytes reach the file at the latest when f is destroyed on return.
void put(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Hidden is needed because temporary names start with a dot, and System because FIFOs and dangling
// links are not listed without it. Sorting by name lets callers compare with a literal list.
QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Uses lstat, so a symlink would report its own bits and not those of the file it points to. Gives
// -1 when the path cannot be examined, which matches no expected mode.
int modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return int(st.st_mode & 0777);
}

// Root writes into read-only folders regardless of their bits, so a case that
// needs one runs with the effective user "nobody" while it lasts.
class AsNobody {
 public:
  // Changes the effective user only. The real user stays root, which is what allows the destructor
  // to switch back.
  AsNobody() {
    if (::geteuid() == 0) active_ = ::seteuid(65534) == 0;
  }
  ~AsNobody() {
    if (active_) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }
  // True when permission bits really bind the process: either the switch worked or it was not root
  // to begin with. False only for root whose switch failed, where a read-only folder would prove
  // nothing.
  bool needed() const { return active_ || ::geteuid() != 0; }

 private:
  bool active_ = false;
};

class AtomicFileTest : public ::testing::Test {
 protected:
  // Error paths are compared as strings further down, so the folder's own path is first resolved
  // of symlinks. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    dir = QDir(tmp.path()).canonicalPath();
  }
  QTemporaryDir tmp;
  QString dir;
};

}  // namespace

TEST_F(AtomicFileTest, ReplacesTheTargetWholeAndLeavesNothingBeside) {
  struct Case {
    const char* name;
    QByteArray before;  // null: no file yet
    QByteArray data;
  } cases[] = {
      {"new file", QByteArray(), "hello"},
      {"longer content replaced by shorter", QByteArray(100000, 'x'), "short"},
      {"shorter content replaced by longer", "short", QByteArray(300000, 'y')},
      {"emptied", "something", QByteArray("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString target = dir + "/state.json";
    // Starts from no file, so what the previous case left behind cannot stand in for this one's
    // "before" content.
    QFile::remove(target);
    // Null and empty differ here: QByteArray() means that no file is created, while QByteArray("")
    // would create an empty one.
    if (!c.before.isNull()) put(target, c.before);
    af::write(target, c.data);
    EXPECT_EQ(readAll(target), c.data);
    EXPECT_EQ(entries(dir), QStringList{"state.json"});
  }
}

TEST_F(AtomicFileTest, WriterThatOnlyTakesAPathAndWriterThatTakesTheDescriptor) {
  const QString target = dir + "/thumb.jpg";
  put(target, "old");
  QString seen;
  // The writer gets an open descriptor and the path of the same temporary file and may use either.
  // This one ignores the descriptor, so the content must be found even though it was written
  // through a second handle.
  af::replace(target, [&](int, const QString& tempPath) {
    seen = tempPath;
    QFile f(tempPath);  // as libvips does: opens the path itself, truncating
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("from a path");
  });
  EXPECT_EQ(readAll(target), "from a path");
  EXPECT_EQ(QFileInfo(seen).absolutePath(), dir) << "the temporary file must sit in the target's folder";
  EXPECT_TRUE(af::isTemporaryName(QFileInfo(seen).fileName())) << seen.toStdString();

  af::replace(target, [](int fd, const QString&) { ASSERT_EQ(::write(fd, "by fd", 5), 5); });
  EXPECT_EQ(readAll(target), "by fd");
  EXPECT_EQ(entries(dir), QStringList{"thumb.jpg"});
}

TEST_F(AtomicFileTest, PermissionBits) {
  // Fixes the mask so that the first case has a known answer: 0666 with the bits of 022 cleared is
  // 0644. The old mask is restored after the loop, since it applies to the whole process.
  const mode_t oldMask = ::umask(022);
  struct Case {
    const char* name;
    int existing;  // -1: no file yet
    int requested;
    int expected;
  } cases[] = {
      {"new file gets 0666 less the umask", -1, af::keepMode, 0644},
      {"a private file stays private", 0600, af::keepMode, 0600},
      {"a replaced file keeps its bits", 0751, af::keepMode, 0751},
      {"bits asked for win", 0644, 0600, 0600},
      {"bits without owner write still let the content in", -1, 0444, 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString target = dir + "/f";
    QFile::remove(target);
    if (c.existing >= 0) {
      put(target, "old");
      // Set explicitly because the bits a file gets from put depend on the umask.
      ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode_t(c.existing)), 0);
    }
    af::write(target, "new", c.requested);
    EXPECT_EQ(readAll(target), "new");
    EXPECT_EQ(modeOf(target), c.expected);
  }
  ::umask(oldMask);
}

TEST_F(AtomicFileTest, ASymlinkTargetIsReplacedNeverFollowed) {
  QDir().mkpath(dir + "/outside");
  put(dir + "/outside/secret", "secret");
  ASSERT_TRUE(QFile::link(dir + "/outside/secret", dir + "/link"));
  ASSERT_TRUE(QFile::link(dir + "/outside/not-there", dir + "/dangling"));

  // Replacing works on the directory entry, so the link itself gives way to a regular file.
  // Following it would overwrite outside/secret, or create outside/not-there through the dangling
  // link.
  af::write(dir + "/link", "new");
  af::write(dir + "/dangling", "new");
  EXPECT_FALSE(QFileInfo(dir + "/link").isSymLink());
  EXPECT_EQ(readAll(dir + "/link"), "new");
  EXPECT_EQ(readAll(dir + "/outside/secret"), "secret");
  EXPECT_FALSE(QFileInfo::exists(dir + "/outside/not-there"));
}

TEST_F(AtomicFileTest, CopiesContentAndPermissionBits) {
  const QByteArray content(200000, 'c');
  put(dir + "/source.gif", content);
  ASSERT_EQ(::chmod(QFile::encodeName(dir + "/source.gif").constData(), 0640), 0);
  put(dir + "/copy.gif", "old");
  // The target already exists with bits of its own, yet 0640 is expected afterwards: for a copy
  // the source's bits win, unlike a plain write, which keeps the target's.
  af::copy(dir + "/source.gif", dir + "/copy.gif");
  EXPECT_EQ(readAll(dir + "/copy.gif"), content);
  EXPECT_EQ(modeOf(dir + "/copy.gif"), 0640);

  // From a descriptor: what it reads from its current offset on.
  const int fd = ::open(QFile::encodeName(dir + "/source.gif").constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Skips 1000 of the 200000 bytes, so 199000 must arrive. The content is one repeated letter, so
  // it is the length that shows where reading began.
  ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
  af::copyFrom(fd, dir + "/rest.gif");
  ::close(fd);
  EXPECT_EQ(readAll(dir + "/rest.gif"), content.mid(1000));
  EXPECT_EQ(entries(dir), (QStringList{"copy.gif", "rest.gif", "source.gif"}));
}

TEST_F(AtomicFileTest, AFailureLeavesTheOldFileAndNoTemporaryFile) {
  QDir().mkpath(dir + "/ro");
  put(dir + "/ro/kept", "kept");
  // Without write permission no temporary file can be created inside, although "kept" itself could
  // be opened. The bits go back to 0755 at the end so that the temporary folder can be removed.
  ASSERT_EQ(::chmod(QFile::encodeName(dir + "/ro").constData(), 0555), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);  // "nobody" must reach ro/
  put(dir + "/a-file", "a file");
  QDir().mkpath(dir + "/busy/inside");
  put(dir + "/kept", "kept");
  put(dir + "/source", "source");
  // Opening a FIFO for reading normally blocks until a writer appears, so a copy that did not
  // refuse it would hang the test.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/fifo").constData(), 0600), 0);

  struct Case {
    const char* name;
    std::function<void()> run;
    af::Step step;
    int code;  // 0: any
    // The path the error must name: the folder for Create, the source for Source, and the target
    // for Rename and Write.
    QString path;
    QString unchanged;  // a file whose content must be what it was
  } cases[] = {
      {"missing folder", [&] { af::write(dir + "/missing/x", "data"); }, af::Step::Create, ENOENT, dir + "/missing", {}},
      {"folder is a file", [&] { af::write(dir + "/a-file/x", "data"); }, af::Step::Create, ENOTDIR, dir + "/a-file", {}},
      {"read-only folder",
       [&] {
         // Lives only as long as the lambda. When write throws, unwinding restores the user before
         // the handler runs, so the checks afterwards run as the original user.
         AsNobody nobody;
         ASSERT_TRUE(nobody.needed());
         af::write(dir + "/ro/kept", "data");
       },
       af::Step::Create, EACCES, dir + "/ro", dir + "/ro/kept"},
      {"target is a folder", [&] { af::write(dir + "/busy", "data"); }, af::Step::Rename, 0, dir + "/busy", {}},
      {"source missing", [&] { af::copy(dir + "/nothing", dir + "/kept"); }, af::Step::Source, ENOENT, dir + "/nothing",
       dir + "/kept"},
      {"source is a folder", [&] { af::copy(dir + "/busy", dir + "/kept"); }, af::Step::Source, EISDIR, dir + "/busy",
       dir + "/kept"},
      {"source is a FIFO (refused, not waited on)", [&] { af::copy(dir + "/fifo", dir + "/kept"); }, af::Step::Source, 0,
       dir + "/fifo", dir + "/kept"},
      {"descriptor that cannot be read",
       [&] {
         // Reading from a write-only descriptor fails with EBADF. The failure comes during the
         // transfer, so it counts as Step::Write and names the target. The descriptor stays the
         // caller's to close, on both ways out.
         const int fd = ::open(QFile::encodeName(dir + "/source").constData(), O_WRONLY);
         ASSERT_GE(fd, 0);
         try {
           af::copyFrom(fd, dir + "/kept");
         } catch (...) {
           ::close(fd);
           throw;
         }
         ::close(fd);
       },
       af::Step::Write, EBADF, dir + "/kept", dir + "/kept"},
  };
  // Taken once for the whole loop, because none of the cases may add or remove an entry.
  const QStringList before = entries(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray unchanged = c.unchanged.isEmpty() ? QByteArray() : readAll(c.unchanged);
    try {
      c.run();
      ADD_FAILURE() << "no error";
    } catch (const af::Error& e) {
      EXPECT_EQ(int(e.step()), int(c.step)) << e.what();
      if (c.code) {
        EXPECT_EQ(e.code(), c.code) << e.what();
      }
      EXPECT_EQ(e.path(), c.path) << e.what();
      EXPECT_NE(std::string(e.what()).find(e.path().toStdString()), std::string::npos) << e.what();
    }
    EXPECT_EQ(entries(dir), before);
    EXPECT_EQ(entries(dir + "/ro"), QStringList{"kept"});
    if (!c.unchanged.isEmpty()) {
      EXPECT_EQ(readAll(c.unchanged), unchanged);
    }
  }
  ::chmod(QFile::encodeName(dir + "/ro").constData(), 0755);
}

namespace {

// Sync calls that fail as a full or failing disk does, in place for one scope.
int failingSync(int) { return EIO; }
// Both functions return the error number itself and do not set errno. The cases expect to find
// that number in Error::code().
int failingFolderSync(const QString&) { return ENOSPC; }
class SyncsFail {
 public:
  // setDurability hands back the calls it replaces. The destructor reinstalls them, also when a
  // case throws something unexpected.
  explicit SyncsFail(af::Durability calls) : before_(af::setDurability(calls)) {}
  ~SyncsFail() { af::setDurability(before_); }

 private:
  af::Durability before_;
};

}  // namespace

TEST_F(AtomicFileTest, ASyncThatFailsIsReportedAndTheTargetStaysAsItWas) {
  put(dir + "/kept", "kept");
  put(dir + "/source", "new content");
  struct Case {
    const char* name;
    // The content sync comes first, the folder sync second. A null entry does not fail: the folder
    // case gets past the content step with null in first place.
    af::Durability calls;
    std::function<void()> run;
    af::Step step;
    int code;
    QString path;
    QString target;
    QByteArray after;  // the target's content afterwards; empty: no such file
  } cases[] = {
      {"content sync, write over a file", {&failingSync, nullptr}, [&] { af::write(dir + "/kept", "new content"); },
       af::Step::Sync, EIO, dir + "/kept", dir + "/kept", "kept"},
      {"content sync, copy over a file", {&failingSync, nullptr}, [&] { af::copy(dir + "/source", dir + "/kept"); },
       af::Step::Sync, EIO, dir + "/kept", dir + "/kept", "kept"},
      {"content sync, a new file", {&failingSync, nullptr}, [&] { af::write(dir + "/fresh", "new content"); },
       af::Step::Sync, EIO, dir + "/fresh", dir + "/fresh", {}},
      // After the rename the new content is in place; only its durability is in doubt.
      {"folder sync", {nullptr, &failingFolderSync}, [&] { af::write(dir + "/renamed", "new content"); },
       af::Step::SyncFolder, ENOSPC, dir, dir + "/renamed", "new content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList before = entries(dir);
    {
      // The inner block ends before the checks, so the failing calls are no longer installed when
      // the results are examined.
      SyncsFail failing(c.calls);
      try {
        c.run();
        ADD_FAILURE() << "no error";
      } catch (const af::Error& e) {
        EXPECT_EQ(int(e.step()), int(c.step)) << e.what();
        EXPECT_EQ(e.code(), c.code) << e.what();
        EXPECT_EQ(e.path(), c.path) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.path.toStdString()), std::string::npos) << e.what();
      }
    }
    if (c.after.isEmpty()) {
      EXPECT_FALSE(QFileInfo::exists(c.target));
    } else {
      EXPECT_EQ(readAll(c.target), c.after);
    }
    // A case that leaves a new file behind must add exactly that name. For the folder sync, "kept,
    // source" gains "renamed" and is sorted to "kept, renamed, source", the order in which entries
    // lists them.
    QStringList expected = before;
    if (!c.after.isEmpty() && !expected.contains(QFileInfo(c.target).fileName())) {
      expected << QFileInfo(c.target).fileName();
      expected.sort();
    }
    EXPECT_EQ(entries(dir), expected) << "no temporary file left beside";
  }
  // The platform's own calls are back.
  af::write(dir + "/kept", "afterwards");
  EXPECT_EQ(readAll(dir + "/kept"), "afterwards");
}

TEST_F(AtomicFileTest, AnExceptionFromTheWriterRemovesTheTemporaryFileAndPropagates) {
  put(dir + "/kept", "kept");
  QString temp;
  EXPECT_THROW(af::replace(dir + "/kept",
                           [&](int fd, const QString& tempPath) {
                             temp = tempPath;
                             // Leaves four bytes in the temporary file before throwing, so there
                             // is partial content to discard.
                             ASSERT_EQ(::write(fd, "half", 4), 4);
                             throw std::runtime_error("cannot encode");
                           }),
               std::runtime_error);
  // Shows that the writer ran. With an empty path the next check would pass without proving
  // anything.
  EXPECT_FALSE(temp.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(temp));
  EXPECT_EQ(readAll(dir + "/kept"), "kept");
  EXPECT_EQ(entries(dir), QStringList{"kept"});
}

TEST_F(AtomicFileTest, TwoWritersToOneTargetBothSucceedAndReadersSeeOnlyWholeContents) {
  const QString target = dir + "/settings";
  // The two contents differ in both letter and length, so a mixture or a truncated file equals
  // neither.
  const QByteArray a(150000, 'a');
  const QByteArray b(90000, 'b');
  // The reader starts at once and counts an unreadable file as torn, so the target has to exist
  // before the threads do.
  af::write(target, a);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  // Failures are counted here because an exception that leaves a thread's function ends the whole
  // process.
  auto writer = [&](const QByteArray& content) {
    for (int i = 0; i < 40; ++i) {
      try {
        af::write(target, content);
      } catch (const std::exception&) {
        ++failures;
      }
    }
  };
  std::thread reader([&] {
    while (!done) {
      const QByteArray seen = readAll(target);
      if (seen != a && seen != b) ++torn;
    }
  });
  std::thread w1(writer, a);
  std::thread w2(writer, b);
  w1.join();
  w2.join();
  // Set only after both writers have finished, so the reader covers all 80 writes. Joining the
  // reader before this would wait forever.
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  const QByteArray last = readAll(target);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(entries(dir), QStringList{"settings"});
}

TEST_F(AtomicFileTest, LongTargetNamesStillGetATemporaryName) {
  // A temporary name adds two dots, 16 hex digits and ".part", 23 bytes in all. With the full 254
  // that makes 277, so the target's name has to be shortened within it.
  const QString name = QString(250, QChar(u'n')) + ".gif";  // 254 bytes, the limit is 255
  af::write(dir + "/" + name, "x");
  EXPECT_EQ(readAll(dir + "/" + name), "x");
  // The file system counts bytes, QString counts UTF-16 units: 99 two-byte letters and two
  // four-byte emoji are 198 + 8 = 206 bytes but only 103 units.
  const QString wide = QString(99, QChar(u'é')) + QString::fromUtf8("🙂🙂");  // 206 bytes, cut between characters
  af::write(dir + "/" + wide, "y");
  EXPECT_EQ(readAll(dir + "/" + wide), "y");
  EXPECT_EQ(entries(dir).size(), 2);
}

// The accepted names are a dot, the target's name, a dot, 16 lower-case hex digits and ".part".
// The target's name may contain dots itself, as in "3f2a.gif".
TEST(AtomicFileNames, TemporaryNamesAreRecognisedAndNothingElse) {
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {".settings.0123456789abcdef.part", true},
      {".3f2a.gif.fedcba9876543210.part", true},
      {".x.0123456789abcdef.part", true},
      {"settings", false},
      {".settings", false},
      {".3f2a.gif.part", false},                   // no random part
      {"x.0123456789abcdef.part", false},          // not hidden
      {".settings.0123456789ABCDEF.part", false},  // the random part is lower-case hex
      {".settings.0123456789abcdeg.part", false},
      {".settings-0123456789abcdef.part", false},
      {".settings.0123456789abcdef.partial", false},
  };
  for (const auto& c : cases) EXPECT_EQ(af::isTemporaryName(QString::fromUtf8(c.name)), c.temporary) << c.name;
}
