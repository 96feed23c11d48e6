#pragma once
// The program's command line, read before anything else starts: the options
// every application of the shell understands (--help, --version, "--" before
// paths), the files and folders it is asked to open (paths, or file:// URIs
// as file managers pass them), and Qt's own options, which pass through to
// the toolkit untouched. Anything else starting with "-" is a usage error.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace shell::command_line {

// What the application says about itself; the option lines are the shell's.
struct Texts {
  QString program;  // how usage lines and messages name the program
  QString version;
  QString summary;  // a paragraph under the usage line: what the paths do
};

// The longest argument taken as a path: longer ones are refused before any
// conversion (the system's own limit for a whole path).
inline constexpr qsizetype kMaxPathBytes = 4096;

struct Result {
  // Set when the program ends here: after --help or --version (0), or on a
  // usage error (2). What to print is in `output` and `error`.
  std::optional<int> exitStatus;
  QString output;  // for standard output
  QString error;   // for standard error: usage errors, and a line per argument refused
  // The absolute paths of the files and folders named, each once, in the
  // order given; only those that exist.
  QStringList paths;
  // argv[0] and the toolkit's options with their values: what the toolkit is
  // given, and what a relaunch passes again (never the paths, which would be
  // opened a second time).
  QList<QByteArray> kept;
};

// Reads arguments (argv, argv[0] included) against the working folder.
// Touches nothing but the file system's metadata of the paths named.
Result parse(const QList<QByteArray>& arguments, const QString& workingFolder, const Texts& texts);

// parse() on the process's own argv and working folder, with its texts
// printed: the caller leaves with exitStatus when it is set.
Result handle(int argc, char** argv, const Texts& texts);

}  // namespace shell::command_line
