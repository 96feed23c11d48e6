/*
 * Exercises the saved file scope at two levels. The format tests compare encode, decode, fileForm
 * and repair with bytes and patterns written by hand. The component tests then run whole
 * application starts on a temporary folder: grants made in the scope are scheduled for saving,
 * written through a counting writer, and read back by the next start. Saves need the event loop
 * and then the runtime to run, so tests call settle, or onExit, before they look at the file.
 */
#include "shell/persisted_scope.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdint>

#include "shell/atomic_file.h"
#include "shell/runtime.h"
#include "shell/scope.h"
#include "shell/testing/fake_app.h"

namespace shell {
namespace {

using persisted_scope::Saved;

// Bytes written out by hand from the file's layout, independent of the writer.
QByteArray u64(std::uint64_t v) {
  QByteArray b;
  // Least significant byte first: 0x11 gives the byte 11 and then seven zeros.
  for (int i = 0; i < 8; ++i) b.append(char((v >> (8 * i)) & 0xff));
  return b;
}
// The length in front counts bytes, not characters.
QByteArray text(const QByteArray& utf8) { return u64(std::uint64_t(utf8.size())) + utf8; }

// Decodes the handwritten bytes rather than the encoder's output, so a mistake shared by both
// directions cannot cancel itself out.
TEST(PersistedScopeFormat, EncodesAndDecodesTheLayoutByteForByte) {
  const Saved saved{{"/home/u/a[*]b.gif", "/home/u/lib", "/home/u/lib/**"}, {"/home/u/.persisted-scope"}};
  // "/home/u/a[*]b.gif" is 17 bytes, "/home/u/lib" 11, "/home/u/lib/**" 14, the file 24.
  QByteArray expected;
  // The size is passed because the literal holds zero bytes, at which a plain conversion would
  // stop.
  expected += QByteArray("\x03\0\0\0\0\0\0\0", 8);
  expected += QByteArray("\x11\0\0\0\0\0\0\0", 8) + "/home/u/a[*]b.gif";
  expected += QByteArray("\x0b\0\0\0\0\0\0\0", 8) + "/home/u/lib";
  expected += QByteArray("\x0e\0\0\0\0\0\0\0", 8) + "/home/u/lib/**";
  expected += QByteArray("\x01\0\0\0\0\0\0\0", 8);
  expected += QByteArray("\x18\0\0\0\0\0\0\0", 8) + "/home/u/.persisted-scope";
  EXPECT_EQ(persisted_scope::encode(saved).toHex(' '), expected.toHex(' '));
  const auto back = persisted_scope::decode(expected);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->allowed, saved.allowed);
  EXPECT_EQ(back->forbidden, saved.forbidden);

  // Two empty lists are two zero counts; non-ASCII text is counted in bytes.
  EXPECT_EQ(persisted_scope::encode({}), QByteArray(16, '\0'));
  // The pattern has three characters but four bytes, so its length field must say 4.
  const QByteArray umlaut = u64(1) + text("/m\xc3\xbc") + u64(0);
  ASSERT_TRUE(persisted_scope::decode(umlaut));
  EXPECT_EQ(persisted_scope::decode(umlaut)->allowed, QStringList{QString::fromUtf8("/m\xc3\xbc")});
}

// Counts and lengths come from the file and may claim anything up to 2^64 - 1. Each must be held
// against the bytes that remain, as with the length of 3 that has only two bytes behind it.
TEST(PersistedScopeFormat, RefusesDamagedFilesWithoutTrustingTheirCounts) {
  const QByteArray good = u64(1) + text("/a") + u64(0);
  struct Case {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"zero bytes", {}},
      {"a count cut short", QByteArray(7, '\0')},
      {"the forbidden count missing", u64(0)},
      {"a count of 2^60", u64(1ull << 60) + text("/a") + u64(0)},
      {"the largest count", u64(~0ull) + u64(0)},
      {"a length of 2^60", u64(1) + u64(1ull << 60) + "/a" + u64(0)},
      {"a length one beyond the file", u64(1) + u64(3) + "/a"},
      {"cut in the middle of a pattern", good.left(12)},
      {"invalid UTF-8", u64(1) + text("/a\xff\xfe") + u64(0)},
      {"a lone continuation byte", u64(1) + text("/\x80") + u64(0)},
      {"bytes after the forbidden list", good + "x"},
  };
  for (const auto& c : cases) EXPECT_FALSE(persisted_scope::decode(c.bytes)) << c.what;
  // The undamaged bytes decode, so the refusals above come from the damage and not from the layout
  // the cases share.
  EXPECT_TRUE(persisted_scope::decode(good));
}

TEST(PersistedScopeFormat, FileFormWritesSpecialCharactersAsClasses) {
  // The scope escapes with backslashes; the file holds one-character classes.
  EXPECT_EQ(persisted_scope::fileForm(FsScope::escapeGlob("/d/a*b?c[d]e\\f") + "/**"), "/d/a[*]b[?]c[[]d[]]e\\f/**");
  EXPECT_EQ(persisted_scope::fileForm("/d/**/*"), "/d/**/*");
}

// One pass over "/d/a[[][*][]]b" turns [[] into "[", [*] into "*" and []] into "]", which leaves
// "/d/a[*]b". That is an escape again, so a second pass is needed to reach "/d/a*b".
TEST(PersistedScopeFormat, RepairUndoesEscapesUntilNothingChanges) {
  struct Case {
    QString in, out;
  } cases[] = {
      {"/d/a[*]b", "/d/a*b"},
      {"/d/a[?]b", "/d/a?b"},
      {"/d/[[]x[]]", "/d/[x]"},
      {"/d/a[[][*][]]b", "/d/a*b"},                 // escaped twice
      {"/d/[[][[][]]", "/d/["},                    // "[" escaped twice
      {"/d/plain", "/d/plain"},
      {"\\?\\?C:\\x", "\\?C:\\x"},                  // doubled long-path prefixes collapse
      {"\\\\?\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"\\\\?\\\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"/d/a\\?\\?b", "/d/a\\?\\?b"},               // inside a name they are part of it
  };
  for (const auto& c : cases) EXPECT_EQ(persisted_scope::repair(c.in), c.out) << c.in.toStdString();
}

class PersistedScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Links in the temporary path are resolved first, because the tests compare saved patterns
    // with this text.
    root = QDir(tmp.path()).canonicalPath();
    data = root + "/data";
    QDir().mkpath(data);
    QDir().mkpath(root + "/pics/deep/er");
    QDir().mkpath(root + "/loose");
    touch(root + "/pics/deep/er/x.gif");
    touch(root + "/loose/one.gif");
    // Lies beside one.gif but is never granted, which shows that a grant for one file does not
    // open its folder.
    touch(root + "/loose/sub-not-granted.gif");
  }
  // Waits for work still on the runtime before the write counter and the temporary folder are
  // destroyed.
  void TearDown() override { runtime::drain(); }

  static void touch(const QString& p) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  // One application start: the built-in scope, then the component's set-up.
  struct Start {
    // The writer counts first and then really writes, so tests can check both how often the file
    // was saved and what it holds.
    explicit Start(const QString& dataDir, std::atomic<int>* writes)
        : app(dataDir), component([writes](const QString& path, QByteArrayView bytes) {
            ++*writes;
            atomic_file::write(path, bytes);
          }) {
      // Granted before initialize, so the component meets a scope that already allows the data
      // folder. This is the pattern that leads the saved list.
      app.fsScope().allowPattern(dataDir + "/**/*");
      component.initialize(app, QJsonValue());
    }
    FsScope& scope() { return app.fsScope(); }
    // Declared before the component and so destroyed after it, which keeps the handle given to
    // initialize alive for the component's whole life.
    testing::FakeApp app;
    PersistedScopeComponent component;
  };

  // Lets scheduled saves run and finish.
  static void settle() {
    // The order matters: a scheduled save starts from the event loop, and only then is there work
    // for drain to wait for.
    QCoreApplication::processEvents();
    runtime::drain();
  }

  QString file() const { return data + "/.persisted-scope"; }
  QByteArray fileBytes() const {
    QFile f(file());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  void writeFile(const QByteArray& bytes) const { atomic_file::write(file(), bytes); }

  QTemporaryDir tmp;
  QString root, data;
  // Atomic because a save may run on another thread than the test. It belongs to the fixture, so
  // it adds up over several starts until a test resets it.
  std::atomic<int> writes{0};
};

// The first start ends with the inner block, so the second one knows only what the file tells it.
TEST_F(PersistedScopeTest, GrantsSurviveARestartAndTheFileStaysForbidden) {
  const QString odd = root + "/loose/we*rd [1].gif";
  touch(odd);
  {
    Start s(data, &writes);
    EXPECT_FALSE(QFile::exists(file())) << "nothing is written before the first grant";
    EXPECT_FALSE(s.scope().isAllowed(file())) << "forbidden although the data folder is allowed";
    s.scope().allowDirectory(root + "/pics", true);
    s.scope().allowFile(root + "/loose/one.gif");
    s.scope().allowFile(odd);
    settle();
    const auto saved = persisted_scope::decode(fileBytes());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->allowed, (QStringList{data + "/**/*", root + "/pics", root + "/pics/**", root + "/loose/one.gif",
                                           root + "/loose/we[*]rd [[]1[]].gif"}));
    EXPECT_EQ(saved->forbidden, QStringList{file()});
  }
  Start again(data, &writes);
  EXPECT_TRUE(again.scope().isAllowed(root + "/pics/deep/er/x.gif"));
  EXPECT_TRUE(again.scope().isAllowed(root + "/loose/one.gif"));
  EXPECT_TRUE(again.scope().isAllowed(odd)) << "allowed under its own name";
  EXPECT_FALSE(again.scope().isAllowed(root + "/loose/sub-not-granted.gif"));
  // The name differs from the granted one only where the star stands, so a star read as a wildcard
  // would let it in.
  EXPECT_FALSE(again.scope().isAllowed(root + "/loose/we_rd [1].gif")) << "the star is no wildcard";
  EXPECT_FALSE(again.scope().isAllowed(file()));
  // Restoring grants nothing new, so the file is as it was (written once more at start).
  const auto saved = persisted_scope::decode(fileBytes());
  ASSERT_TRUE(saved);
  // Still five: the second start grants the data folder again, and that must not add a second
  // entry.
  EXPECT_EQ(saved->allowed.size(), 5);
  EXPECT_EQ(saved->forbidden, QStringList{file()});
}

// The loop never returns to the event loop, so the saves it asks for come down to one.
TEST_F(PersistedScopeTest, ManyGrantsAtOnceAreSavedOnceAfterTheLast) {
  Start s(data, &writes);
  for (int i = 0; i < 2000; ++i) s.scope().allowFile(QStringLiteral("%1/loose/f%2.gif").arg(root).arg(i));
  EXPECT_EQ(writes.load(), 0) << "no write while the grants are still being made";
  settle();
  EXPECT_EQ(writes.load(), 1);
  const auto saved = persisted_scope::decode(fileBytes());
  ASSERT_TRUE(saved);
  // The 2000 files and the built-in pattern.
  EXPECT_EQ(saved->allowed.size(), 2001);
  EXPECT_TRUE(saved->allowed.contains(root + "/loose/f1999.gif"));

  // Grants from another thread: every one reaches the file, in far fewer writes.
  writes = 0;
  // The thread uses the scope and root by reference, so it must be finished before either goes
  // away. Events are processed while waiting, which lets saves run in the middle of the grants.
  QThread* worker = QThread::create([&] {
    for (int i = 0; i < 2000; ++i) s.scope().allowFile(QStringLiteral("%1/pics/g%2.gif").arg(root).arg(i));
  });
  worker->start();
  while (!worker->wait(1)) QCoreApplication::processEvents();
  delete worker;
  settle();
  // Writes whatever was granted after the last save began.
  s.component.onExit(s.app);
  EXPECT_LT(writes.load(), 2000);
  const auto after = persisted_scope::decode(fileBytes());
  ASSERT_TRUE(after) << "the file does not decode after the grants from another thread";
  // The 2001 entries from before and 2000 new ones.
  EXPECT_EQ(after->allowed.size(), 4001);
}

// onExit must save by itself, without the event loop and before it returns, since the file is read
// straight afterwards.
TEST_F(PersistedScopeTest, GrantsNotYetSavedAreWrittenAtExit) {
  Start s(data, &writes);
  s.scope().allowDirectory(root + "/pics", true);
  s.component.onExit(s.app);  // the event loop has ended: the scheduled save never ran
  EXPECT_EQ(writes.load(), 1);
  const auto saved = persisted_scope::decode(fileBytes());
  ASSERT_TRUE(saved) << "the file written at exit does not decode";
  EXPECT_TRUE(saved->allowed.contains(root + "/pics/**"));
  s.component.onExit(s.app);
  EXPECT_EQ(writes.load(), 1) << "nothing new, nothing written";
}

// A file that does not decode counts for nothing as a whole: the pattern for pics, readable in
// some of the cases, is not granted.
TEST_F(PersistedScopeTest, DamagedFilesLeaveTheBuiltInScopeAndAreWrittenAnew) {
  const QByteArray cases[] = {
      {},
      u64(1ull << 60) + text(root.toUtf8() + "/pics/**") + u64(0),
      u64(1) + u64(1ull << 60) + "/x" + u64(0),
      (u64(1) + text(root.toUtf8() + "/pics/**") + u64(0)).left(20),
      u64(1) + text(root.toUtf8() + "/pics/\xff/**") + u64(0),
  };
  for (const auto& bytes : cases) {
    writeFile(bytes);
    // Reset for each case, since the counter outlives the Start objects.
    writes = 0;
    Start s(data, &writes);
    EXPECT_FALSE(s.scope().isAllowed(root + "/pics/deep/er/x.gif"));
    // Checked without settle, so the replacement must be written within initialize.
    EXPECT_EQ(writes.load(), 1) << "replaced at start";
    const auto saved = persisted_scope::decode(fileBytes());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->allowed, QStringList{data + "/**/*"});
    EXPECT_EQ(saved->forbidden, QStringList{file()});
    s.scope().allowFile(root + "/loose/one.gif");
    settle();
    EXPECT_EQ(writes.load(), 2) << "and at the next grant";
  }
}

TEST_F(PersistedScopeTest, PatternsThatWouldWidenTheScopeAreDropped) {
  const QByteArray r = root.toUtf8();
  writeFile(u64(8) + text("/**") + text("/*") + text("/") + text(r + "/pics/../../**") + text("relative/**") +
            text(r + "/loose/./one.gif") + text(r + "/loose/[*]") + text(r + "/pics/**") + u64(0));
  Start s(data, &writes);
  EXPECT_TRUE(s.scope().isAllowed(root + "/pics/deep/er/x.gif")) << "the sound pattern is kept";
  for (const QString& p : {QString("/etc/hostname"), root + "/loose/one.gif", root + "/loose/sub-not-granted.gif", root + "/x"})
    EXPECT_FALSE(s.scope().isAllowed(p)) << p.toStdString();
  // A file named "*" (written "[*]") is that one file, never its whole folder.
  const auto saved = persisted_scope::decode(fileBytes());
  ASSERT_TRUE(saved);
  // The saved form is checked too, because a bare "*" written back would become a wildcard at the
  // next start.
  EXPECT_TRUE(saved->allowed.contains(r + "/loose/[*]"));
  EXPECT_FALSE(saved->allowed.contains(r + "/loose/*"));
  EXPECT_FALSE(saved->allowed.contains("/**"));
}

// The text of a pattern can look narrow while its folder resolves to "/", so the check has to hold
// after links are followed.
TEST_F(PersistedScopeTest, APatternWhoseLinkLeadsToTheRootIsDropped) {
  // Links made after the grants were saved; the texts name no root.
  ASSERT_TRUE(QFile::link("/", root + "/to-root"));
  // Climbs one step more than root is deep: for "/tmp/x", with two slashes, it makes three "..".
  // The spare one does no harm, as the parent of "/" is "/" itself.
  ASSERT_TRUE(QFile::link(".." + QString("/..").repeated(root.count(QLatin1Char('/'))), root + "/up-to-root"));
  ASSERT_TRUE(QFile::link(root + "/to-root", root + "/via-link"));
  ASSERT_TRUE(QFile::link("/.", root + "/root-dot"));
  // Confirms that the climbing link really ends at the root; otherwise the cases using it would
  // prove nothing.
  ASSERT_EQ(FsScope::normalize(root + "/up-to-root"), "/");
  const QByteArray r = root.toUtf8();
  // Each of the four links is tried with three endings, and every combination gets a file and a
  // start of its own.
  for (const QByteArray link : {"/to-root", "/up-to-root", "/via-link", "/root-dot"}) {
    for (const QByteArray ending : {"/**", "/*", ""}) {
      SCOPED_TRACE((link + ending).toStdString());
      writeFile(u64(2) + text(r + link + ending) + text(r + "/pics/**") + u64(0));
      Start s(data, &writes);
      EXPECT_TRUE(s.scope().isAllowed(root + "/pics/deep/er/x.gif")) << "the sound pattern is kept";
      for (const QString& p : {QString("/"), QString("/etc/hostname"), root + "/loose/one.gif"})
        EXPECT_FALSE(s.scope().isAllowed(p)) << p.toStdString();
      const auto saved = persisted_scope::decode(fileBytes());
      ASSERT_TRUE(saved);
      // The resolved form must not reach the file either, or the next start would read a plain
      // grant for the root.
      for (const QString& p : {QString("/"), QString("/*"), QString("/**")}) EXPECT_FALSE(saved->allowed.contains(p)) << p.toStdString();
    }
  }
}

// The star in a*b.gif must come out as part of the name. One.gif in the same folder stays closed,
// which it would not if the repaired text were read as a wider pattern.
TEST_F(PersistedScopeTest, AnEscapedTwiceNameIsRepairedAndWrittenBackRepaired) {
  const QString odd = root + "/loose/a*b.gif";
  touch(odd);
  writeFile(u64(2) + text(root.toUtf8() + "/loose/a[[][*][]]b.gif") + text(root.toUtf8() + "/pics[[]1[]]/**") + u64(0));
  Start s(data, &writes);
  EXPECT_TRUE(s.scope().isAllowed(odd));
  EXPECT_FALSE(s.scope().isAllowed(root + "/loose/one.gif"));
  const auto saved = persisted_scope::decode(fileBytes());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->allowed, (QStringList{data + "/**/*", root + "/loose/a[*]b.gif", root + "/pics[[]1[]]", root + "/pics[[]1[]]/**"}));
}

}  // namespace
}  // namespace shell
