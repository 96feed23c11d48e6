// What every platform file must do alike. What only one system does is tested
// beside its file (platform/tests/).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/platform/platform.h"

using namespace shell;

namespace {

// The i / 977 term breaks the 256-byte repeat that i * 131 alone would have: byte 0 is 0 and byte
// 65536 is 67. A block that is copied twice, dropped or misplaced therefore changes the content
// instead of matching by chance.
QByteArray pattern(qsizetype n) {
  QByteArray b(n, Qt::Uninitialized);
  for (qsizetype i = 0; i < n; ++i) b[i] = char((i * 131 + i / 977) & 0xff);
  return b;
}

// Rewinds first, so the result is the whole file wherever the copy left the offset. The descriptor
// must be readable, which is why the outputs are opened O_RDWR. A read error ends the loop just as
// the end of the file does.
QByteArray readFd(int fd) {
  QByteArray out;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

class PlatformTest : public ::testing::Test {
 protected:
  // The canonical path has no symlinks left in it, so a temporary folder reached through a link
  // does not influence the results.
  void SetUp() override { dir = QDir(tmp.path()).canonicalPath(); }
  // Hides ::open inside the fixture and takes names relative to the test's folder. The mode
  // matters only when O_CREAT makes the file. Returns -1 on failure, as ::open does.
  int open(const QString& name, int flags) {
    return ::open(QFile::encodeName(dir + "/" + name).constData(), flags | O_CLOEXEC, 0600);
  }
  QTemporaryDir tmp;
  QString dir;
};

}  // namespace

TEST_F(PlatformTest, CopiesContentFromFilesAndPipes) {
  // Sizes around the read buffer and copy chunk boundaries.
  for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(65536), qsizetype(65537), qsizetype(3 << 20)}) {
    SCOPED_TRACE(size);
    const QByteArray content = pattern(size);
    const int in = open("in", O_RDWR | O_CREAT | O_TRUNC);
    const int out = open("out", O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::write(in, content.constData(), size_t(size)), ssize_t(size));
    // The write above left the offset at the end, and copyContent starts from the current offset,
    // so without this it would find nothing to copy.
    ASSERT_EQ(::lseek(in, 0, SEEK_SET), 0);
    EXPECT_EQ(platform::copyContent(in, out), 0);
    EXPECT_EQ(readFd(out), content);
    ::close(in);
    ::close(out);
  }

  // A pipe has no file system: whatever fast path there is must fall back.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const QByteArray content = pattern(200000);
  // The pipe is fed from a second thread because 200000 bytes are more than a pipe usually holds:
  // a write on this thread would block before copyContent began to read. Closing the write end
  // afterwards is what gives the copy its end of file.
  std::thread feeder([&] {
    for (qsizetype done = 0; done < content.size();) {
      // A write may take fewer bytes than offered, so each round goes on from what is already
      // done.
      const ssize_t n = ::write(p[1], content.constData() + done, size_t(content.size() - done));
      if (n <= 0) break;
      done += n;
    }
    ::close(p[1]);
  });
  const int out = open("from-pipe", O_RDWR | O_CREAT | O_TRUNC);
  EXPECT_EQ(platform::copyContent(p[0], out), 0);
  feeder.join();
  EXPECT_EQ(readFd(out), content);
  ::close(p[0]);
  ::close(out);
}

TEST_F(PlatformTest, CopyStopsBetweenSlicesWhenToldTo) {
  // 40 MiB: three slices, so a stop after the first leaves the copy short.
  const QByteArray content = pattern(40 << 20);
  const int in = open("in", O_RDWR | O_CREAT | O_TRUNC);
  ASSERT_EQ(::write(in, content.constData(), size_t(content.size())), ssize_t(content.size()));
  for (const bool stopAtOnce : {true, false}) {
    SCOPED_TRACE(stopAtOnce);
    ASSERT_EQ(::lseek(in, 0, SEEK_SET), 0);
    // O_TRUNC empties what the previous round wrote, so the size measured below belongs to this
    // round.
    const int out = open("out", O_RDWR | O_CREAT | O_TRUNC);
    int asked = 0;
    // The callback returns true to go on. With stopAtOnce the first call gives 1 <= 0, false, so
    // nothing is copied. Otherwise the first call gives 1 <= 1, true, and the second 2 <= 1,
    // false, so the copy ends part way. Both must report ECANCELED rather than success.
    EXPECT_EQ(platform::copyContent(in, out, [&] { return ++asked <= (stopAtOnce ? 0 : 1); }), ECANCELED);
    const qsizetype copied = readFd(out).size();
    EXPECT_LT(copied, content.size());
    if (stopAtOnce) {
      EXPECT_EQ(copied, 0);
    }
    ::close(out);
  }
  ::close(in);
}

TEST_F(PlatformTest, CopyStartsAtTheCurrentOffsetsAndReportsErrors) {
  const QByteArray content = pattern(100000);
  const int in = open("in", O_RDWR | O_CREAT | O_TRUNC);
  ASSERT_EQ(::write(in, content.constData(), size_t(content.size())), ssize_t(content.size()));
  ASSERT_EQ(::lseek(in, 4321, SEEK_SET), 4321);
  const int out = open("out", O_RDWR | O_CREAT | O_TRUNC);
  ASSERT_EQ(::write(out, "head", 4), 4);
  EXPECT_EQ(platform::copyContent(in, out), 0);
  // Four bytes of "head" stay in front and the input's first 4321 bytes are left out: 4 + 95679 =
  // 95683 bytes in all.
  EXPECT_EQ(readFd(out), "head" + content.mid(4321));
  ::close(out);

  const int readOnly = open("out", O_RDONLY);
  // There must be bytes left to copy, or the copy could end without trying the write that has to
  // fail on a read-only descriptor.
  ASSERT_EQ(::lseek(in, 0, SEEK_SET), 0);
  EXPECT_EQ(platform::copyContent(in, readOnly), EBADF);
  ::close(readOnly);
  ::close(in);
}

TEST_F(PlatformTest, SyncsFilesAndFolders) {
  const int fd = open("f", O_RDWR | O_CREAT);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  EXPECT_EQ(platform::dataSync(fd), 0);
  ::close(fd);
  // The number is still unused here, as nothing was opened since the close, so it must be reported
  // as a bad descriptor.
  EXPECT_EQ(platform::dataSync(fd), EBADF);

  // The last case relies on the file "f" made above: it exists but is no folder, hence ENOTDIR
  // instead of ENOENT.
  struct Case {
    QString folder;
    int error;
  } cases[] = {{dir, 0}, {dir + "/missing", ENOENT}, {dir + "/f", ENOTDIR}};
  for (const auto& c : cases) EXPECT_EQ(platform::syncFolder(c.folder), c.error) << c.folder.toStdString();
}

TEST(Platform, RandomBytesFillTheWholeBufferAndDiffer) {
  for (const size_t n : {size_t(1), size_t(16), size_t(33), size_t(4096)}) {
    QByteArray a(qsizetype(n + 2), '\0');
    QByteArray b(qsizetype(n), '\0');
    a[qsizetype(n)] = 'G';  // guards: written past the end would show here
    a[qsizetype(n + 1)] = 'G';
    platform::randomBytes(a.data(), n);
    platform::randomBytes(b.data(), n);
    EXPECT_EQ(a.mid(qsizetype(n)), "GG") << n;
    // Short results may be equal by chance, one time in 256 for a single byte, so only lengths
    // from 16 up are compared. There a match would mean the buffer was not filled with random
    // bytes.
    if (n >= 16) {
      EXPECT_NE(a.left(qsizetype(n)), b) << n;
      EXPECT_NE(a.left(qsizetype(n)), QByteArray(qsizetype(n), '\0')) << n;
    }
  }
  // A zero length must be accepted even with a null pointer.
  platform::randomBytes(nullptr, 0);
}

TEST(Platform, ReplacesTheProcessOrSaysWhyNot) {
  // A child process stands in for the app: the program it is replaced with
  // decides its exit code.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char sh[] = "sh", c[] = "-c", script[] = "exit 7";
    char* argv[] = {sh, c, script, nullptr};
    // On success this does not return. If it does, the child leaves with 99, which the parent can
    // tell from the script's 7, and _exit keeps it from running the rest of the tests a second
    // time.
    platform::replaceProcess("/bin/sh", argv);
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WEXITSTATUS has a meaning only for a normal exit, not for a child ended by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);

  char name[] = "missing";
  char* argv[] = {name, nullptr};
  // Called in the test process itself: a failed replacement has to return the error and leave the
  // caller running.
  EXPECT_EQ(platform::replaceProcess("/nonexistent/program", argv), ENOENT);
}

TEST(Platform, PerUserFoldersAreAbsoluteAndDistinct) {
  const QString data = platform::dataHome();
  const QString cache = platform::cacheHome();
  for (const QString& f : {data, cache}) {
    EXPECT_TRUE(QDir::isAbsolutePath(f)) << f.toStdString();
    EXPECT_FALSE(f.endsWith('/')) << f.toStdString();
  }
  EXPECT_NE(data, cache);
}

namespace {

// Another process that opens the file with the given flags and keeps it open
// until released; gone once released.
class Holder {
 public:
  // Both pipes are made before the fork so that parent and child share them. The constructor
  // returns once the child has reported 'y' or 'n', so the file is already held when the caller
  // looks at opened(). If a pipe or the fork fails, opened() stays false.
  Holder(const QString& path, int flags) {
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
    const QByteArray name = QFile::encodeName(path);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(name.constData(), flags | O_CLOEXEC);
      const char ok = fd >= 0 ? 'y' : 'n';
      [[maybe_unused]] ssize_t n = ::write(ready_[1], &ok, 1);
      char c;
      // Blocks until release() sends its byte. Closing the parent's end would not be enough, since
      // the child holds a copy of the write end too.
      n = ::read(release_[0], &c, 1);
      ::_exit(0);
    }
    char ok = 'n';
    opened_ = pid_ > 0 && ::read(ready_[0], &ok, 1) == 1 && ok == 'y';
  }
  ~Holder() { release(); }
  bool opened() const { return opened_; }
  // Waits for the child to be gone, so its descriptor is closed when this returns. Setting pid_ to
  // -1 makes a second call, such as the destructor's, do nothing.
  void release() {
    if (pid_ <= 0) return;
    const char c = 'x';
    [[maybe_unused]] const ssize_t n = ::write(release_[1], &c, 1);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) ::close(fd);
  }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool opened_ = false;
};

}  // namespace

TEST_F(PlatformTest, TellsWhetherAnotherProcessHasAFileOpenForWriting) {
  const QString path = dir + "/being-written.gif";
  {
    // The inner block closes this file before the checks; otherwise the test process would itself
    // count as a writer.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("GIF89a");
  }
  struct Case {
    const char* name;
    int flags;  // how the other process holds it; -1: nobody does
    platform::Writers expected;
  } cases[] = {
      {"nobody has it open", -1, platform::Writers::None},
      {"open for reading", O_RDONLY, platform::Writers::None},
      {"open for writing", O_WRONLY, platform::Writers::Present},
      {"open for reading and writing", O_RDWR, platform::Writers::Present},
      {"open for appending", O_WRONLY | O_APPEND, platform::Writers::Present},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Holder> holder;
    // Not > 0, because O_RDONLY is usually 0 and that case needs a holder too.
    if (c.flags >= 0) {
      holder.emplace(path, c.flags);
      ASSERT_TRUE(holder->opened());
    }
    EXPECT_EQ(platform::writersOf(path), c.expected);
    // A read-only descriptor of our own must not change the answer, so both overloads are held to
    // the same expectation.
    const int fd = open("being-written.gif", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::writersOf(fd), c.expected);
    ::close(fd);
    // Once the writer has closed it, the file counts as finished.
    if (holder) holder->release();
    EXPECT_EQ(platform::writersOf(path), platform::Writers::None);
  }
  // A file that cannot be examined gives Unknown, which callers can tell from None.
  EXPECT_EQ(platform::writersOf(dir + "/missing.gif"), platform::Writers::Unknown);
}
