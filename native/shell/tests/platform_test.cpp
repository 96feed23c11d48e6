// What every platform file must do alike. What only one system does is tested
// beside its file (platform/tests/).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/platform/platform.h"

using namespace shell;

namespace {

QByteArray pattern(qsizetype n) {
  QByteArray b(n, Qt::Uninitialized);
  for (qsizetype i = 0; i < n; ++i) b[i] = char((i * 131 + i / 977) & 0xff);
  return b;
}

QByteArray readFd(int fd) {
  QByteArray out;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = QDir(tmp.path()).canonicalPath(); }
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
  std::thread feeder([&] {
    for (qsizetype done = 0; done < content.size();) {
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
    const int out = open("out", O_RDWR | O_CREAT | O_TRUNC);
    int asked = 0;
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
  EXPECT_EQ(readFd(out), "head" + content.mid(4321));
  ::close(out);

  const int readOnly = open("out", O_RDONLY);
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
  EXPECT_EQ(platform::dataSync(fd), EBADF);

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
    if (n >= 16) {
      EXPECT_NE(a.left(qsizetype(n)), b) << n;
      EXPECT_NE(a.left(qsizetype(n)), QByteArray(qsizetype(n), '\0')) << n;
    }
  }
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
    platform::replaceProcess("/bin/sh", argv);
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);

  char name[] = "missing";
  char* argv[] = {name, nullptr};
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
