#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "shell/scope.h"

using namespace shell;

class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = QDir(tmp.path()).canonicalPath();
    QDir().mkpath(root + "/app/sub");
    QDir().mkpath(root + "/outside");
    touch(root + "/app/spec.json");
    touch(root + "/outside/secret.txt");
    QFile::link(root + "/outside", root + "/app/escape");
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
      {"relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.isAllowed(c.path), c.allowed) << c.path.toStdString();
}

TEST_F(ScopeTest, NormalisedPathIsWhatGetsUsed) {
  FsScope scope({root + "/app/**/*"});
  EXPECT_EQ(scope.resolveAllowed(root + "/app/sub/./../spec.json"), root + "/app/spec.json");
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
