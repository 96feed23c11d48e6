#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "shell/scope.h"

using namespace shell;

namespace {
void symlinkAt(const QString& target, const QString& link) {
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0) << link.toStdString();
}
}  // namespace

class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = QDir(tmp.path()).canonicalPath();
    QDir().mkpath(root + "/app/sub");
    QDir().mkpath(root + "/app/%2e%2e");
    QDir().mkpath(root + "/outside");
    touch(root + "/app/spec.json");
    touch(root + "/outside/secret.txt");
    QFile::link(root + "/outside", root + "/app/escape");
    // Links whose targets do not exist (yet): a write through one would create the target.
    symlinkAt(root + "/outside/planted.sh", root + "/app/dangling-out");
    symlinkAt("../outside/planted.sh", root + "/app/dangling-out-relative");
    symlinkAt("sub/later.txt", root + "/app/dangling-in");
    symlinkAt("loop-b", root + "/app/loop-a");
    symlinkAt("loop-a", root + "/app/loop-b");
    ASSERT_EQ(::link(QFile::encodeName(root + "/outside/secret.txt").constData(),
                     QFile::encodeName(root + "/app/hard-link").constData()), 0);
  }
  static void touch(const QString& p) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QTemporaryDir tmp;
  QString root;
};

TEST_F(ScopeTest, AllowsBelowTheFolderAndNothingElse) {
  FsScope scope({root + "/app/**/*"});
  struct Case {
    QString path;
    bool allowed;
  } cases[] = {
      {root + "/app/spec.json", true},
      {root + "/app/sub/new-file", true},           // need not exist
      {root + "/app/sub/deeper/x.txt", true},       // any depth
      {root + "/app", false},                       // the folder itself is not below it
      {root + "/outside/secret.txt", false},
      {root + "/app/../outside/secret.txt", false}, // ".." applied before matching
      {root + "/app/sub/../../outside/secret.txt", false},
      {root + "/app/escape/secret.txt", false},     // symlink inside pointing out
      {root + "/app/escape", false},
      {root + "/app/missing/../spec.json", false},  // ".." through a folder that is not there
      {root + "/app/%2e%2e/outside", true},         // percent signs are plain characters in a path
      {root + "/app/%2e%2e/../spec.json", true},    // ...even where such a folder exists
      {root + "/app/dangling-out", false},          // a dangling link is checked by its target
      {root + "/app/dangling-out-relative", false},
      {root + "/app/dangling-in", true},
      {root + "/app/loop-a", false},                // no end to the links
      {root + "/app/spec.json/x", false},           // below a file
      {root + "/app/spec.json" + QChar(0) + ".gif", false},  // the kernel would cut the name at the NUL
      {root + "/app/" + QString(NAME_MAX + 1, 'n'), false},  // a name the file system cannot hold
      {root + "/app/hard-link", true},              // a hard link is the file itself, now inside: acceptable
      {"relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.isAllowed(c.path), c.allowed) << c.path.toStdString();
}

TEST_F(ScopeTest, NormalisedPathIsWhatGetsUsed) {
  FsScope scope({root + "/app/**/*"});
  EXPECT_EQ(scope.resolveAllowed(root + "/app/sub/./../spec.json"), root + "/app/spec.json");
  EXPECT_EQ(scope.resolveAllowed(root + "/app/dangling-in"), root + "/app/sub/later.txt");
  EXPECT_EQ(scope.resolveAllowed(root + "//app/%2e%2e/x/"), root + "/app/%2e%2e/x");
  EXPECT_EQ(FsScope::normalize("/"), "/");
  EXPECT_EQ(FsScope::normalize("/.."), "/");
}

// Folders whose names are so long that a few of them nested exceed PATH_MAX
// as one path; made relative to an open folder, as no absolute path reaches them.
class DeepFolders {
 public:
  DeepFolders(int parent, int levels) {
    int fd = ::dup(parent);
    for (int i = 0; i < levels; ++i) {
      ::mkdirat(fd, name.c_str(), 0700);
      fds.push_back(fd);
      fd = ::openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY);
    }
    fds.push_back(fd);
  }
  ~DeepFolders() {
    // Inner first; QTemporaryDir could not remove paths this long.
    for (int i = int(fds.size()) - 1; i > 0; --i) {
      for (const char* link : {"next", "out"}) ::unlinkat(fds[i], link, 0);
      ::close(fds[i]);
      ::unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
  }
  int deepest() const { return fds.back(); }
  std::string relative() const {
    std::string r;
    for (size_t i = 1; i < fds.size(); ++i) r += (i > 1 ? "/" : "") + name;
    return r;
  }

 private:
  const std::string name = std::string(250, 'd');
  std::vector<int> fds;
};

TEST_F(ScopeTest, LinkChainLongerThanPathMaxIsRefused) {
  // app/next → 9 long folders, whose "next" → 9 more, whose "out" → the
  // outside folder. Each step is short, so the kernel opens the whole chain,
  // but the folders it passes name no path shorter than PATH_MAX.
  const int app = ::open(QFile::encodeName(root + "/app").constData(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(app, 0);
  {
    DeepFolders first(app, 9);
    DeepFolders second(first.deepest(), 9);
    ASSERT_EQ(::symlinkat(first.relative().c_str(), app, "next"), 0);
    ASSERT_EQ(::symlinkat(second.relative().c_str(), first.deepest(), "next"), 0);
    ASSERT_EQ(::symlinkat(QFile::encodeName(root + "/outside").constData(), second.deepest(), "out"), 0);
    const QString probe = root + "/app/next/next/out/secret.txt";
    ASSERT_EQ(::access(QFile::encodeName(probe).constData(), R_OK), 0) << "the chain should reach the outside file";

    FsScope scope({root + "/app/**/*"});
    EXPECT_EQ(FsScope::normalize(probe), "");
    EXPECT_FALSE(scope.isAllowed(probe));
    EXPECT_FALSE(scope.isAllowed(root + "/app/next/next/out/new.txt"));
    EXPECT_FALSE(scope.isAllowed(root + "/app/next/next/x"));  // long, though it would stay inside
    EXPECT_TRUE(scope.isAllowed(root + "/app/next/x"));        // short enough to name
    ::unlinkat(app, "next", 0);
  }
  ::close(app);
}

TEST_F(ScopeTest, FolderSpeltThroughASymlinkAllowsItsCanonicalPaths) {
  // As with a home folder at /home → /var/home: the allowed folder is
  // configured through the link, the paths the pages send are canonical (or not).
  symlinkAt(root, root + "/home-link");
  FsScope scope({root + "/home-link/app/**/*", root + "/home-link/not-yet-created/**/*"});
  struct Case {
    QString path;
    bool allowed;
  } cases[] = {
      {root + "/app/spec.json", true},
      {root + "/app/sub/new-file", true},
      {root + "/home-link/app/spec.json", true},
      {root + "/not-yet-created/x", true},
      {root + "/outside/secret.txt", false},
      {root + "/home-link/outside/secret.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.isAllowed(c.path), c.allowed) << c.path.toStdString();
}

TEST_F(ScopeTest, GrantsAtRunTime) {
  FsScope scope({root + "/app/**/*"});
  QStringList notices;
  scope.onAllowed([&](const QString& p) { notices << p; });
  EXPECT_FALSE(scope.isAllowed(root + "/outside/secret.txt"));
  scope.allowDirectory(root + "/outside", false);
  EXPECT_TRUE(scope.isAllowed(root + "/outside/secret.txt"));
  EXPECT_TRUE(scope.isAllowed(root + "/outside"));
  EXPECT_FALSE(scope.isAllowed(root + "/outside/a/b"));  // direct entries only
  scope.allowDirectory(root + "/outside", true);
  EXPECT_TRUE(scope.isAllowed(root + "/outside/a/b"));
  EXPECT_EQ(notices.size(), 4);
}

TEST_F(ScopeTest, DenyWins) {
  FsScope scope({root + "/app/**/*"}, {root + "/app/sub/**"});
  EXPECT_TRUE(scope.isAllowed(root + "/app/spec.json"));
  EXPECT_FALSE(scope.isAllowed(root + "/app/sub/x"));
}

TEST(Glob, Patterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/a/**/*", "/a/b", true},        {"/a/**/*", "/a/b/c/d", true}, {"/a/**/*", "/a", false},
      {"/a/*", "/a/b", true},           {"/a/*", "/a/b/c", false},     {"/a/**", "/a/b/c", true},
      {"/a/?.txt", "/a/x.txt", true},   {"/a/?.txt", "/a/xy.txt", false},
      {"/a/\\*", "/a/*", true},         {"/a/\\*", "/a/b", false},     {"/a/*", "/a/.hidden", true},
  };
  for (const auto& c : cases) EXPECT_EQ(FsScope::globMatch(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}
