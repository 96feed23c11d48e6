// The command line: what is taken as a path, what ends the program, what the
// toolkit and a relaunch get.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "shell/command_line.h"

using namespace shell;

namespace {

// The second field follows the program name in the --version output, and the third comes right
// after the usage line of --help.
const command_line::Texts kTexts{"prog", "1.2.3", "Opens each PATH."};

// Puts the program's own name in front, as argv has it, since parse takes the whole argument list.
// That is why the kept list in the tests below starts with "/usr/bin/prog" even when no argument
// passes through.
command_line::Result parseIn(const QString& cwd, QList<QByteArray> args) {
  args.prepend("/usr/bin/prog");
  return command_line::parse(args, cwd, kTexts);
}

// Gives each test a fresh folder whose names are awkward on purpose: a space, a percent sign, a
// non-ASCII letter, and a link that makes a second name for a.gif. The folder and its contents go
// away with the QTemporaryDir member.
class CommandLine : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test works on half a folder.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path();
    // Must come before the loop: opening a file for writing does not create the folder it lies in.
    ASSERT_TRUE(QDir(root).mkpath("sub folder"));
    for (const char* name : {"a.gif", "sub folder/b c%.gif", "sub folder/é.png"}) {
      QFile f(root + "/" + QString::fromUtf8(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(root + "/a.gif", root + "/link.gif"));
  }
  QTemporaryDir dir;
  QString root;
};

// Parses each list with root as the working folder. A bad path adds one line to the error text but
// sets no exit status, and the good paths beside it are still returned.
TEST_F(CommandLine, PathsAreResolvedOnceEachAndBadOnesNamed) {
  // Arguments arrive as bytes in the file system's encoding, so absolute paths are built from the
  // encoded root.
  const QByteArray r = QFile::encodeName(root);
  struct Case {
    const char* what;
    QList<QByteArray> args;
    QStringList paths;     // relative to root
    QStringList problems;  // a piece of each line on standard error, in order
  };
  // The URI cases encode with "/" left out, so "b c%.gif" travels as "b%20c%25.gif" while the
  // separators stay. In the case with three names, all four arguments lead to a.gif and one path
  // comes back.
  const QList<Case> cases = {
      {"relative file and folder", {"a.gif", "sub folder"}, {"a.gif", "sub folder"}, {}},
      {"absolute path", {r + "/a.gif"}, {"a.gif"}, {}},
      {"dot segments", {"./sub folder/../a.gif"}, {"a.gif"}, {}},
      {"file URI, spaces and percent-encoding", {"file://" + QUrl::toPercentEncoding(root + "/sub folder/b c%.gif", "/")}, {"sub folder/b c%.gif"}, {}},
      {"file URI with localhost, non-ASCII name", {"file://localhost" + QUrl::toPercentEncoding(root + "/sub folder/é.png", "/")}, {"sub folder/é.png"}, {}},
      {"FILE scheme in capitals", {"FILE://" + r + "/a.gif"}, {"a.gif"}, {}},
      {"the same file by three names", {"a.gif", r + "/a.gif", "link.gif", "file://" + r + "/a.gif"}, {"a.gif"}, {}},
      {"missing path, the rest still taken", {"nope.gif", "a.gif"}, {"a.gif"}, {"nope.gif: no such file or folder"}},
      {"other scheme", {"https://example.com/x.gif", "a.gif"}, {"a.gif"}, {"only files can be opened, not https: addresses"}},
      {"file URI of another host", {"file://elsewhere/x.gif"}, {}, {"not the address of a file on this computer"}},
      {"file URI with a query", {"file://" + r + "/a.gif?x=1"}, {}, {"not the address of a file on this computer"}},
      {"relative file URI", {"file:a.gif"}, {}, {"not the address of a file on this computer"}},
      {"percent-encoded NUL", {"file://" + r + "/a%00.gif"}, {}, {"cannot hold a NUL"}},
      {"empty argument", {""}, {}, {"an empty argument is not a path"}},
      {"a name with a colon is a path", {"a:b.gif"}, {}, {"a:b.gif: no such file or folder"}},
      {"100 KB argument", {QByteArray(100 * 1024, 'x')}, {}, {"an argument of 102400 bytes is longer than any path may be"}},
      {"after --, a dash is a path", {"--", "--help"}, {}, {"--help: no such file or folder"}},
      {"a lone dash is a path", {"-"}, {}, {"-: no such file or folder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const command_line::Result res = parseIn(root, c.args);
    EXPECT_FALSE(res.exitStatus.has_value());
    QStringList expected;
    for (const QString& p : c.paths) expected << root + "/" + p;
    EXPECT_EQ(res.paths, expected);
    // Messages end in a newline; skipping empty parts drops the piece after the last one, so the
    // count is that of the messages.
    const QStringList lines = res.error.split('\n', Qt::SkipEmptyParts);
    // Has to be fatal, because the loop below indexes problems by line number.
    ASSERT_EQ(lines.size(), c.problems.size()) << res.error.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].startsWith("prog: ")) << lines[i].toStdString();
      EXPECT_TRUE(lines[i].contains(c.problems[i])) << lines[i].toStdString();
    }
    // A long argument is named, but cut short.
    EXPECT_LT(res.error.size(), 400);
    // Paths are taken out of the kept list, good and bad alike.
    EXPECT_EQ(res.kept, QList<QByteArray>{"/usr/bin/prog"});
  }
}

// Status 0 goes with text on standard output, 2 with text on standard error, and no status means
// the program carries on. When the program ends, paths come back empty even if a.gif stood before
// the option.
TEST_F(CommandLine, OptionsEndTheProgramOrPassToTheToolkit) {
  struct Case {
    const char* what;
    QList<QByteArray> args;
    std::optional<int> status;
    const char* output;  // a piece of standard output, or ""
    const char* error;   // a piece of standard error, or ""
    QList<QByteArray> kept;
    int paths;
  };
  // "-platform" and "--style" take the next argument as their value, so "offscreen" and "Fusion"
  // are not paths. After --webEngineArgs everything is kept, which leaves a.gif as the one path
  // and b.gif as an argument.
  const QList<Case> cases = {
      {"help", {"--help"}, 0, "Usage: prog [OPTION]... [PATH]...\nOpens each PATH.", "", {"/usr/bin/prog"}, 0},
      {"short help, even after a path", {"a.gif", "-h"}, 0, "--version", "", {"/usr/bin/prog"}, 0},
      {"version", {"--version"}, 0, "prog 1.2.3\n", "", {"/usr/bin/prog"}, 0},
      {"unknown option", {"a.gif", "--frobnicate"}, 2, "", "prog: unrecognized option '--frobnicate'\nUsage: prog", {"/usr/bin/prog"}, 0},
      {"unknown single-dash option", {"-x"}, 2, "", "Try 'prog --help'", {"/usr/bin/prog"}, 0},
      {"an option of the toolkit without its value", {"-platform"}, 2, "", "option '-platform' needs a value", {"/usr/bin/prog"}, 0},
      {"options of the toolkit pass, paths stay out",
       {"-platform", "offscreen", "a.gif", "--style", "Fusion", "-reverse"},
       std::nullopt, "", "", {"/usr/bin/prog", "-platform", "offscreen", "--style", "Fusion", "-reverse"}, 1},
      {"the web engine's arguments, all of them",
       {"a.gif", "--webEngineArgs", "--disable-gpu", "b.gif"},
       std::nullopt, "", "", {"/usr/bin/prog", "--webEngineArgs", "--disable-gpu", "b.gif"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const command_line::Result res = parseIn(root, c.args);
    EXPECT_EQ(res.exitStatus, c.status);
    // Looks at the first character of the expected text: an empty one demands an empty stream, not
    // just any match.
    if (*c.output) EXPECT_TRUE(res.output.contains(QString::fromUtf8(c.output))) << res.output.toStdString();
    else EXPECT_TRUE(res.output.isEmpty()) << res.output.toStdString();
    if (*c.error) EXPECT_TRUE(res.error.contains(QString::fromUtf8(c.error))) << res.error.toStdString();
    else EXPECT_TRUE(res.error.isEmpty()) << res.error.toStdString();
    EXPECT_EQ(res.kept, c.kept);
    EXPECT_EQ(res.paths.size(), c.paths);
  }
}

}  // namespace
