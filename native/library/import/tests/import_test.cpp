/*
 * Runs importFile on real files in a throwaway data directory and checks what it answers and what
 * it leaves on disk. parseAnswer checks the JSON and returns the uuid and extension, from which
 * the tests build the names expected under lib/ and thumbs/. Failing imports are checked the other
 * way round: an ImportError and no new entry in either folder. The last test runs imports from
 * several threads at once and looks at the results after joining them.
 */
#include "library/import/import.h"

#include "library/import/detail.h"

#include "fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include <thread>

namespace kivara::library {
namespace {

using namespace testing;

struct Answer {
  QString uuid;
  QString extension;
};

// noThumbnail: the reason the answer must give for a missing thumbnail, or
// empty when it must have none.
Answer parseAnswer(const QString& text, const QString& noThumbnail = {}) {
  // Uses EXPECT because ASSERT cannot leave a function that returns a value; after a bad answer
  // the caller may get empty strings.
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
  const QJsonObject o = doc.object();
  // keys() comes back sorted, so the lists are in alphabetical order. Comparing whole lists also
  // catches an extra key, such as both thumbnail keys at once.
  EXPECT_EQ(o.keys(), noThumbnail.isEmpty() ? (QStringList{"extension", "facts", "thumbnailGeneration", "uuid"})
                                            : (QStringList{"extension", "facts", "noThumbnail", "uuid"}));
  EXPECT_EQ(o.value("noThumbnail").toString(), noThumbnail);
  if (noThumbnail.isEmpty()) EXPECT_EQ(o.value("thumbnailGeneration").toInt(), kThumbnailGeneration);
  // The third group must start with 4 and the fourth with 8, 9, a or b, as in a random UUID.
  // Upper-case hex digits do not match.
  static const QRegularExpression v4(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  const Answer a{o.value("uuid").toString(), o.value("extension").toString()};
  EXPECT_TRUE(v4.match(a.uuid).hasMatch()) << text.toStdString();
  return a;
}

// The mask drops the file type and the setuid, setgid and sticky bits. If stat fails, the failure
// is recorded and the result is 0.
mode_t permissionBits(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode & 0777;
}

// Each test gets its own data directory with lib/ and thumbs/ already in place, since an import is
// refused without the first and makes no thumbnail without the second. A failed ASSERT in SetUp
// keeps the test body from running.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    app = tmp.filePath("app");
    in = tmp.filePath("in");
    ASSERT_TRUE(QDir().mkpath(app + "/lib"));
    ASSERT_TRUE(QDir().mkpath(app + "/thumbs"));
    ASSERT_TRUE(QDir().mkpath(in));
  }
  // Without a name this is the folder itself, which is how the tests list it.
  QString lib(const QString& name = {}) const { return app + "/lib/" + name; }
  QString thumbs(const QString& name = {}) const { return app + "/thumbs/" + name; }

  // Removes the whole tree when the fixture is destroyed.
  QTemporaryDir tmp;
  QString app;
  QString in;
};

// A path that cannot be examined counts as being on another device.
bool sameDevice(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
         sa.st_dev == sb.st_dev;
}

TEST_F(ImportTest, CopiesTheFileAndWritesItsThumbnail) {
  // From another file system (a USB stick, a second disk, tmpfs) copy_file_range
  // answers EXDEV and the copy goes on with plain reads and writes.
  QTemporaryDir otherFs(QStringLiteral("/dev/shm/kivara-import-XXXXXX"));
  struct Source {
    const char* where;
    QString dir;
  };
  const Source sources[] = {{"same file system", in}, {"another file system", otherFs.path()}};
  // Runs on across both sources and both spellings of the directory, because the library is not
  // emptied in between: 2 after the first source, 4 after the second.
  int imported = 0;
  for (const Source& s : sources) {
    SCOPED_TRACE(s.where);
    // By now the first source has been checked in full; skipping ends the test here but keeps any
    // failure already recorded.
    if (s.dir == otherFs.path() && (!otherFs.isValid() || sameDevice(otherFs.path(), app))) {
      GTEST_SKIP() << "/dev/shm is missing or on the library's own file system: the cross-file-system copy is not tested";
    }
    const QString source = s.dir + "/Cat.GIF";
    writeBytes(source, makeGif(20, 10, {{255, 0, 0}}, {solidFrame(0, 0, 20, 10, 0)}));
    // With the common umask of 022 a new file would get 0644, so 0640 on the copy shows that the
    // mode was carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    const QByteArray original = readBytes(source);

    // A data directory is normally given with its trailing "/", but a bare path works too.
    for (const QString& appDir : {app + "/", app}) {
      SCOPED_TRACE(appDir.toStdString());
      const QString text = importFile(source, appDir);
      const Answer a = parseAnswer(text);
      EXPECT_EQ(a.extension, "gif");
      // Compared as text because parsing loses the order of the keys and the spacing. The
      // extension is lower-cased while the name in the facts keeps its capitals.
      EXPECT_TRUE(text.startsWith("{ \"uuid\": \"" + a.uuid + "\", \"extension\": \"gif\", \"thumbnailGeneration\": " +
                                  QString::number(kThumbnailGeneration) + ", \"facts\": { \"name\": \"Cat.GIF\", "))
          << text.toStdString();

      EXPECT_EQ(readBytes(lib(a.uuid + ".gif")), original);
      EXPECT_EQ(permissionBits(lib(a.uuid + ".gif")), mode_t(0640));
      const Pixels thumb = readImage(thumbs(a.uuid + ".jpg"));
      // The 20 × 10 source is enlarged twentyfold, so that its longer side becomes 400.
      EXPECT_EQ(thumb.width, 400);
      EXPECT_EQ(thumb.height, 200);

      // The import copies: the source must keep its bytes and its mode.
      EXPECT_EQ(readBytes(source), original);
      EXPECT_EQ(permissionBits(source), mode_t(0640));
      ++imported;
    }
    // Whole files under their final names only: no partial is left beside them.
    EXPECT_EQ(entries(lib()).size(), imported);
    EXPECT_EQ(entries(thumbs()).size(), imported);
  }
}

TEST_F(ImportTest, UndecodableFilesAreImportedWithoutThumbnail) {
  writeImage(in + "/real.png", noise(64, 64, 3, 1));
  const QByteArray png = readBytes(in + "/real.png");
  struct Case {
    const char* name;
    QByteArray content;
    const char* extension;
    // The default serves the generated empty-file cases below, which give only three values.
    const char* noThumbnail = "empty file";
  };
  // A damaged image of a known kind is still taken.
  std::vector<Case> cases = {
      {"garbage.gif", "GIF89a and then nothing that decodes", "gif", "damaged"},
      {"dot.", png.left(40), "", "damaged"},
  };
  // An empty file of every format with a decoder: one empty GIF or WebP used to
  // abort the whole process inside libvips.
  std::vector<QByteArray> emptyNames;
  for (const QString& ext : detail::decodableExtensions()) emptyNames.push_back(("empty." + ext).toUtf8());
  // The cases keep pointers into emptyNames, so all names are collected first and the vector must
  // not change while the cases run. Skipping 6 characters drops "empty.", which leaves "gif" of
  // "empty.gif".
  for (const QByteArray& name : emptyNames) cases.push_back({name.constData(), {}, name.constData() + 6});
  // The names come from the decoder list, so this makes sure the two formats that matter most are
  // really among them.
  for (const char* crasher : {"empty.gif", "empty.webp"}) {
    EXPECT_NE(std::find(emptyNames.begin(), emptyNames.end(), QByteArray(crasher)), emptyNames.end()) << crasher;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(in + "/" + c.name, c.content);
    const Answer a = parseAnswer(importFile(in + "/" + c.name, app), QLatin1String(c.noThumbnail));
    EXPECT_EQ(a.extension, c.extension);
    // For "dot." the extension is empty and the library file's name ends in a bare dot.
    EXPECT_EQ(readBytes(lib(a.uuid + "." + c.extension)), c.content);
  }
  EXPECT_EQ(entries(thumbs()), QStringList{});

  // Nowhere to put a thumbnail is no reason to refuse the file either.
  ASSERT_TRUE(QDir(thumbs()).removeRecursively());
  writeImage(in + "/fine.png", noise(20, 20, 3, 6));
  const Answer a = parseAnswer(importFile(in + "/fine.png", app), QStringLiteral("the thumbnail could not be written"));
  EXPECT_EQ(readBytes(lib(a.uuid + ".png")), readBytes(in + "/fine.png"));
  // The import must not create the missing folder by itself.
  EXPECT_FALSE(QFileInfo::exists(thumbs()));
}

TEST_F(ImportTest, RefusesWhatCannotBeCopiedAndLeavesNothing) {
  writeBytes(in + "/noext", "x");
  writeBytes(in + "/.gif", "x");
  // These six bytes pass as a GIF, so in the case without lib/ the missing folder is the only
  // reason left to refuse.
  writeBytes(in + "/fine.gif", "GIF89a");
  writeBytes(in + "/notes.txt", "shopping: milk, bread\n");
  writeBytes(in + "/paper.gif", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  // The length is given because the zero bytes would otherwise end the string.
  writeBytes(in + "/bundle.png", QByteArray("PK\x03\x04\x14\0\0\0", 8));
  ASSERT_TRUE(QDir().mkpath(in + "/x.gif"));
  // A plain open for reading would wait for a writer that never comes, so the refusal must also
  // come without blocking.
  ASSERT_EQ(::mkfifo(QFile::encodeName(in + "/pipe.gif").constData(), 0600), 0);
  QTemporaryDir bare;  // a data directory without lib/
  struct Case {
    const char* what;
    QString path;
    QString appDir;
    std::string reason;  // shown to the person importing, beside the file's name
  };
  const Case cases[] = {
      {"no extension", in + "/noext", app, "no extension"},
      {"leading dot only", in + "/.gif", app, "no extension"},
      {"missing source", in + "/missing.gif", app, "not found"},
      {"folder", in + "/x.gif", app, "is a folder"},
      {"fifo", in + "/pipe.gif", app, "not a regular file"},
      // Whatever the name says: text, a PDF, an archive.
      {"text", in + "/notes.txt", app, "not an image"},
      {"pdf named .gif", in + "/paper.gif", app, "not an image"},
      {"zip named .png", in + "/bundle.png", app, "not an image"},
      {"lib missing", in + "/fine.gif", bare.path(), "library folder does not exist: \"" + bare.path().toStdString() + "/lib\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      importFile(c.path, c.appDir);
      ADD_FAILURE() << "no error";
    } catch (const ImportError& e) {
      // The whole message is compared, not just a part of it.
      EXPECT_EQ(e.what(), c.reason);
    }
    EXPECT_EQ(entries(lib()), QStringList{});
    EXPECT_EQ(entries(thumbs()), QStringList{});
    // The import must not create lib/ in a directory that lacks it.
    EXPECT_EQ(entries(bare.path()), QStringList{});
  }
  // Six files, the folder and the pipe; missing.gif was never made.
  EXPECT_EQ(entries(in).size(), 8);  // sources untouched
  // A refused import must not stay counted, or memory would never be returned.
  EXPECT_EQ(ImageWork::inFlight(), 0);
}

TEST_F(ImportTest, CopyFailingPartWayLeavesNothing) {
  // A file-size limit makes the copy fail after its first 64 KiB, as a full disk would.
  const QByteArray big = QByteArray("GIF89a") + QByteArray(1 << 20, 'x');
  // Written before the limit is lowered, since this file is itself larger than the limit.
  writeBytes(in + "/big.gif", big);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The signal's default action ends the process. Once it is ignored, a write past the limit fails
  // with EFBIG, which the import can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit goes down; an ordinary process could not raise the hard one again.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // EXPECT rather than ASSERT, so that a failure still reaches the lines restoring the limit and
  // the handler, which hold for the whole process.
  EXPECT_THROW(importFile(in + "/big.gif", app), ImportError);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(entries(lib()), QStringList{});
  EXPECT_EQ(entries(thumbs()), QStringList{});
  EXPECT_EQ(readBytes(in + "/big.gif"), big);
}

TEST_F(ImportTest, CopyWhoseSizeIsNotTheSourcesIsRefused) {
  // A file still being written grows while it is copied, and its copy then
  // differs from what the file's size said; so does a procfs file, which
  // claims 0 bytes and reads as many: it stands in for the moving target.
  if (!QFileInfo::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
  // The link gives the procfs file a name with an image extension, so it is not turned away for
  // lacking one.
  ASSERT_TRUE(QFile::link("/proc/self/status", in + "/growing.gif"));
  try {
    importFile(in + "/growing.gif", app);
    ADD_FAILURE() << "no error";
  } catch (const ImportError& e) {
    // Only this part of the message is fixed here; other text may surround it.
    EXPECT_NE(std::string(e.what()).find("changed while it was being copied"), std::string::npos) << e.what();
  }
  EXPECT_EQ(entries(lib()), QStringList{});
  EXPECT_EQ(entries(thumbs()), QStringList{});
}

TEST_F(ImportTest, AnswerStaysJsonWhateverTheExtension) {
  // A quote and a backslash, a tab, a newline and letters outside ASCII: the first three need
  // escaping inside a JSON string.
  const char* names[] = {"a.b\"c\\d", "tab.x\ty", "line.q\nz", "uni.ÆØ"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const QString source = in + "/" + QString::fromUtf8(name);
    // The signature gets the file accepted as a GIF that does not decode, and the name makes each
    // file's content different.
    const QByteArray content = QByteArray("GIF89a") + name;
    writeBytes(source, content);
    const QString text = importFile(source, app);
    // A newline in the extension must appear escaped, so the answer stays on one line.
    EXPECT_FALSE(text.contains('\n'));
    const Answer a = parseAnswer(text, QStringLiteral("damaged"));
    // After the JSON is parsed, the extension must be exactly what extensionOf reads from the
    // path.
    EXPECT_EQ(a.extension, *extensionOf(source));
    EXPECT_EQ(readBytes(lib(a.uuid + "." + a.extension)), content);
  }
}

TEST_F(ImportTest, ConcurrentImportsStayApart) {
  writeImage(in + "/still.png", noise(300, 200, 4, 2));
  writeBytes(in + "/anim.gif",
             makeGif(50, 40, {{0, 255, 0}, {0, 0, 255}}, {solidFrame(0, 0, 50, 40, 0), solidFrame(0, 0, 50, 40, 1)}));
  writeImage(in + "/photo.jpg", noise(1200, 900, 3, 3));
  const QString sources[] = {in + "/still.png", in + "/anim.gif", in + "/photo.jpg"};
  // Fractions are cut off: 300 × 200 gives 200 * 400 / 300 = 266.67, so 266.
  const ThumbSize expected[] = {{400, 266}, {400, 320}, {400, 300}};

  constexpr int kThreads = 6, kEach = 4;
  // Sized before the threads start, and each thread appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<std::pair<int, QString>>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread 0 takes sources 0, 1, 2, 0 and thread 1 takes 1, 2, 0, 1, so different formats
        // overlap and several threads read the same file.
        const int which = (t + i) % 3;
        answers[t].emplace_back(which, importFile(sources[which], app));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ImageWork::inFlight(), 0);

  for (const auto& perThread : answers) {
    for (const auto& [which, text] : perThread) {
      // Checked on the main thread after the joins, when nothing is being written any more.
      const Answer a = parseAnswer(text);
      EXPECT_EQ(readBytes(lib(a.uuid + "." + a.extension)), readBytes(sources[which]));
      const Pixels thumb = readImage(thumbs(a.uuid + ".jpg"));
      EXPECT_EQ(thumb.width, expected[which].width);
      EXPECT_EQ(thumb.height, expected[which].height);
    }
  }
  // 6 × 4 = 24 files: two imports sharing a uuid and extension, or a leftover partial, would
  // change the count.
  EXPECT_EQ(entries(lib()).size(), kThreads * kEach);
  EXPECT_EQ(entries(thumbs()).size(), kThreads * kEach);
}

}  // namespace
}  // namespace kivara::library
