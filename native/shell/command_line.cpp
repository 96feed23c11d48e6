/*
 * Sorts the process's arguments, in one pass from left to right, into what to open, what to hand
 * to the toolkit and what to print. handle() gathers argv and the current folder, parse() does the
 * sorting, and resolve() turns one argument into an existing absolute path or a reason to refuse
 * it. A refused path adds a message and the rest still goes through, while help, version and a
 * usage error end the pass at once with an exit status and no paths.
 */
#include "command_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cstdio>

namespace shell::command_line {

namespace {

// The toolkit's own options (QGuiApplication, QApplication), taken with one
// dash or two; a desktop or a debugging session may pass them.
const QSet<QByteArray>& toolkitOptionsWithValue() {
  // Names stand without dashes, because parse() strips one or two before looking them up.
  static const QSet<QByteArray> s{"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                  "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style",
                                  "stylesheet"};
  return s;
}
const QSet<QByteArray>& toolkitFlags() {
  static const QSet<QByteArray> s{"reverse", "nograb", "dograb", "sync", "widgetcount"};
  return s;
}
// Everything after it is the web engine's (Chromium's switches).
constexpr char kWebEngineArgs[] = "--webEngineArgs";

// An argument as messages name it: a very long one cut short.
QString shown(const QByteArray& arg) {
  // Counted in bytes and cut before decoding, so a huge argument is never converted whole.
  constexpr qsizetype kShown = 80;
  const QString text = QString::fromLocal8Bit(arg.left(kShown));
  return arg.size() > kShown ? text + QStringLiteral("...") : text;
}

// "scheme://..." names an address rather than a file; a plain name such as
// "a:b.gif" stays a path.
bool looksLikeAddress(const QByteArray& arg) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
  // Latin-1 gives one character per byte, so the matched length below is also a byte offset into
  // arg. For "a:b.gif" the match is "a:" and the rest, "b.gif", lacks the "//", so it stays a
  // path; "file:" counts even without slashes.
  const QString text = QString::fromLatin1(arg.left(64));
  const auto m = re.match(text);
  if (!m.hasMatch()) return false;
  return m.captured(0).compare(QLatin1String("file:"), Qt::CaseInsensitive) == 0 || arg.mid(m.capturedLength()).startsWith("//");
}

QString usageLine(const Texts& t) { return QStringLiteral("Usage: %1 [OPTION]... [PATH]...").arg(t.program); }

QString helpText(const Texts& t) {
  QString out = usageLine(t) + QLatin1Char('\n');
  if (!t.summary.isEmpty()) out += t.summary + QLatin1Char('\n');
  out += QStringLiteral(
      "\n"
      "Each PATH is a file or a folder, relative to the current folder, or a\n"
      "file:// address as file managers pass them.\n"
      "\n"
      "Options:\n"
      "  -h, --help     show this help and exit\n"
      "      --version  show the version and exit\n"
      "      --         take every argument after it as a PATH\n"
      "\n"
      "The toolkit's own options (-platform, -style, ...) are passed on to it.\n");
  return out;
}

// One of the two is always empty; parse() tests problem to tell which.
struct PathArg {
  QString path;     // absolute, when taken
  QString problem;  // why not, otherwise
};

PathArg resolve(const QByteArray& arg, const QString& workingFolder) {
  if (arg.isEmpty()) return {{}, QStringLiteral("an empty argument is not a path")};
  // Measured on the argument as given, so in an address each percent escape counts as three bytes;
  // 4096 bytes pass, 4097 do not.
  if (arg.size() > kMaxPathBytes) {
    return {{}, QStringLiteral("%1: an argument of %2 bytes is longer than any path may be").arg(shown(arg)).arg(arg.size())};
  }
  QByteArray bytes;
  if (looksLikeAddress(arg)) {
    const QUrl url(QString::fromUtf8(arg), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("file")) {
      return {{}, QStringLiteral("%1: only files can be opened, not %2: addresses").arg(shown(arg), scheme.isEmpty() ? QStringLiteral("such") : scheme)};
    }
    const QString host = url.host();
    if (!url.isValid() || url.hasQuery() || url.hasFragment() ||
        !(host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)) {
      return {{}, QStringLiteral("%1: not the address of a file on this computer").arg(shown(arg))};
    }
    // The name's own bytes: file managers percent-encode them as they are.
    bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // argv cannot carry a NUL, but "%00" in an address decodes to one, and system calls would end
    // the path there.
    if (bytes.contains('\0')) return {{}, QStringLiteral("%1: a path cannot hold a NUL character").arg(shown(arg))};
    if (!bytes.startsWith('/')) return {{}, QStringLiteral("%1: not the address of a file on this computer").arg(shown(arg))};
  } else {
    bytes = arg;
  }
  QString path = QFile::decodeName(bytes);
  // With "/home/u" as the working folder, "../a.gif" becomes "/home/u/../a.gif" and then
  // "/home/a.gif".
  if (!QDir::isAbsolutePath(path)) path = workingFolder + QLatin1Char('/') + path;
  path = QDir::cleanPath(path);
  const QFileInfo info(path);
  // exists() follows links, so a link whose target is gone is refused here too.
  if (!info.exists()) return {{}, QStringLiteral("%1: no such file or folder").arg(shown(arg))};
  if (!info.isFile() && !info.isDir()) return {{}, QStringLiteral("%1: neither a file nor a folder").arg(shown(arg))};
  return {path, {}};
}

}  // namespace

Result parse(const QList<QByteArray>& arguments, const QString& workingFolder, const Texts& texts) {
  Result r;
  r.kept << (arguments.isEmpty() ? texts.program.toLocal8Bit() : arguments.first());
  // Overwrites r.error, so complaints about earlier paths give way to the usage message.
  const auto usageError = [&](const QString& what) {
    r.exitStatus = 2;
    r.error = QStringLiteral("%1: %2\n%3\nTry '%1 --help' for more information.\n").arg(texts.program, what, usageLine(texts));
    r.paths.clear();
    return r;
  };
  QStringList problems;
  QSet<QString> seen;
  bool optionsOver = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QByteArray& arg = arguments[i];
    // A lone "-" is taken as a path, as is anything after "--".
    if (!optionsOver && arg.startsWith('-') && arg.size() > 1) {
      if (arg == "--") {
        optionsOver = true;
        continue;
      }
      // Order decides: "--help --bogus" exits with 0, "--bogus --help" with 2.
      if (arg == "-h" || arg == "--help") {
        r.exitStatus = 0;
        r.paths.clear();
        r.output = helpText(texts);
        return r;
      }
      if (arg == "--version") {
        r.exitStatus = 0;
        r.paths.clear();
        r.output = QStringLiteral("%1 %2\n").arg(texts.program, texts.version);
        return r;
      }
      // The switch itself is kept along with the rest, and nothing after it is read as a path or
      // an option.
      if (arg == kWebEngineArgs) {
        for (; i < arguments.size(); ++i) r.kept << arguments[i];
        break;
      }
      const QByteArray name = arg.mid(arg.startsWith("--") ? 2 : 1);
      if (toolkitFlags().contains(name)) {
        r.kept << arg;
        continue;
      }
      if (toolkitOptionsWithValue().contains(name)) {
        if (i + 1 >= arguments.size()) return usageError(QStringLiteral("option '%1' needs a value").arg(shown(arg)));
        // Stepping over the value here keeps it from being read as a path or an option: "-style x
        // a.gif" keeps two arguments and opens only a.gif.
        r.kept << arg << arguments[++i];
        continue;
      }
      return usageError(QStringLiteral("unrecognized option '%1'").arg(shown(arg)));
    }
    const PathArg p = resolve(arg, workingFolder);
    if (!p.problem.isEmpty()) {
      problems << p.problem;
      continue;
    }
    // The same file or folder named twice (by a link, a relative and an
    // absolute path, an address) is opened once.
    const QString canonical = QFileInfo(p.path).canonicalFilePath();
    if (seen.contains(canonical)) continue;
    seen.insert(canonical);
    // The path goes in as resolve() gave it, links unresolved; the canonical form serves only the
    // comparison, and the first spelling wins.
    r.paths << p.path;
  }
  // exitStatus stays unset, so refused paths alone do not end the program, even when none is left
  // to open.
  for (const QString& p : problems) r.error += texts.program + QStringLiteral(": ") + p + QLatin1Char('\n');
  return r;
}

Result handle(int argc, char** argv, const Texts& texts) {
  QList<QByteArray> arguments;
  for (int i = 0; i < argc; ++i) arguments << QByteArray(argv[i]);
  Result r = parse(arguments, QDir::currentPath(), texts);
  if (!r.output.isEmpty()) std::fputs(r.output.toLocal8Bit().constData(), stdout);
  if (!r.error.isEmpty()) std::fputs(r.error.toLocal8Bit().constData(), stderr);
  // A null stream flushes every open output stream, so the texts are out before the caller acts on
  // exitStatus.
  std::fflush(nullptr);
  return r;
}

}  // namespace shell::command_line
