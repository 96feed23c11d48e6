// What the Linux platform file does that no other does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/platform/platform.h"

using namespace shell;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class Env {
 public:
  // Takes a snapshot of the variable before changing it; passing nullopt as the value removes the
  // variable, while an empty QByteArray sets it to an empty string. The two are different inputs
  // for the folder tests below.
  Env(const char* name, std::optional<QByteArray> value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    if (value) qputenv(name, *value);
    else qunsetenv(name);
  }
  ~Env() {
    if (old_) qputenv(name_, *old_);
    else qunsetenv(name_);
  }

 private:
  // Held as a pointer, not copied, so the name has to outlive the object; the callers pass string
  // literals.
  const char* name_;
  // Empty when the variable did not exist, so the destructor removes it again instead of leaving
  // it set to an empty string.
  std::optional<QByteArray> old_;
};

}  // namespace

TEST(PlatformLinux, PerUserFoldersFollowTheXdgRules) {
  const QString home = QDir::homePath();
  struct Case {
    const char* name;
    std::optional<QByteArray> value;
    QString data;
    QString cache;
  } cases[] = {
      {"unset", std::nullopt, home + "/.local/share", home + "/.cache"},
      {"empty", QByteArray(""), home + "/.local/share", home + "/.cache"},
      {"relative (ignored)", QByteArray("rel/dir"), home + "/.local/share", home + "/.cache"},
      {"absolute", QByteArray("/srv/x/"), "/srv/x", "/srv/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both guards live for one pass of the loop, so the real environment is back before the next
    // case sets its own. The absolute case also shows the trailing slash going: "/srv/x/" comes
    // back as "/srv/x".
    Env data("XDG_DATA_HOME", c.value);
    Env cache("XDG_CACHE_HOME", c.value);
    EXPECT_EQ(platform::dataHome(), c.data);
    EXPECT_EQ(platform::cacheHome(), c.cache);
  }
}

TEST(PlatformLinux, TheRuntimeFolderIsXdgsWhenAbsoluteElseTheTemporaryOne) {
  for (const auto& [value, expected] : std::initializer_list<std::pair<std::optional<QByteArray>, QString>>{
           {std::nullopt, QDir::cleanPath(QDir::tempPath())},
           {QByteArray("rel/dir"), QDir::cleanPath(QDir::tempPath())},
           {QByteArray("/run/user/1000/"), "/run/user/1000"},
       }) {
    Env runtime("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(platform::runtimeHome(), expected) << (value ? value->constData() : "unset");
  }
}

// A trash record as the desktop writes it, absolute in the home trash and
// relative to the volume's top in a volume's own; pointed elsewhere, or left
// alone when it does not describe the file moved.
TEST(PlatformLinux, PointsATrashRecordAtAnotherOrigin) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString top = dir.path();
  ASSERT_TRUE(QDir(top).mkpath("Trash/files") && QDir(top).mkpath("Trash/info"));
  // The file and its record are paired by name: files/X goes with info/X.trashinfo.
  const QString trashed = top + "/Trash/files/deal with it.gif";
  // The path the file had at the moment it was trashed, which the record names; original is the
  // path that should replace it there.
  const QString movedFrom = top + "/lib/.trash-u/deal with it.gif";
  const QString original = top + "/lib/u.gif";
  struct Case {
    const char* what;
    QByteArray path;  // as written, percent-encoded
    int result;
    QByteArray after;
  } cases[] = {
      {"absolute", QUrl::toPercentEncoding(movedFrom, "/"), 0, QUrl::toPercentEncoding(original, "/")},
      {"relative to the volume", "lib/.trash-u/deal%20with%20it.gif", 0, "lib/u.gif"},
      {"relative, of another file", "other/deal%20with%20it.gif", EINVAL, "other/deal%20with%20it.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The date line follows the path so that the comparison below also proves the rest of the
    // record survives the rewrite byte for byte.
    const QByteArray record = "[Trash Info]\nPath=" + c.path + "\nDeletionDate=2026-12-18T02:00:00\n";
    QFile info(top + "/Trash/info/deal with it.gif.trashinfo");
    ASSERT_TRUE(info.open(QIODevice::WriteOnly | QIODevice::Truncate));
    info.write(record);
    info.close();
    // In the third case the record names other/ while movedFrom lies in lib/.trash-u/, so the call
    // answers EINVAL and the path must read back as it was written.
    EXPECT_EQ(platform::setTrashOrigin(trashed, movedFrom, original), c.result);
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    EXPECT_EQ(info.readAll(), "[Trash Info]\nPath=" + c.after + "\nDeletionDate=2026-12-18T02:00:00\n");
    info.close();
  }
  // No record was written for none.gif, and its absence is reported as ENOENT, apart from the
  // EINVAL of a record that does not fit.
  EXPECT_EQ(platform::setTrashOrigin(top + "/Trash/files/none.gif", movedFrom, original), ENOENT);
}

TEST(PlatformLinux, RenamesWithoutReplacing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString a = dir.filePath("a"), b = dir.filePath("b"), c = dir.filePath("c");
  // Each file holds its own path as content, so reading b later tells whether a was moved over it.
  for (const QString& p : {a, b}) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(p.toUtf8());
  }
  EXPECT_EQ(platform::renameNoReplace(a, b), EEXIST);
  EXPECT_TRUE(QFile::exists(a));
  QFile kept(b);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), b.toUtf8());
  // The same source moves once the target name is free, so the refusal above came from b being
  // there.
  EXPECT_EQ(platform::renameNoReplace(a, c), 0);
  EXPECT_FALSE(QFile::exists(a));
  EXPECT_TRUE(QFile::exists(c));
}

TEST(PlatformLinux, CopiesAcrossFileSystems) {
  // /dev/shm is a tmpfs, so the kernel's in-file-system copy answers EXDEV and
  // the copy must go on by reads and writes.
  if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) GTEST_SKIP() << "no writable /dev/shm";
  QTemporaryDir shm(QStringLiteral("/dev/shm/shell-test-XXXXXX"));
  QTemporaryDir disk;
  ASSERT_TRUE(shm.isValid());
  QByteArray content(300000, Qt::Uninitialized);
  // The content spans several 64 KiB blocks, and the period of 251 does not divide that size: byte
  // 65536 holds 25, not 0. A block that is repeated, dropped or swapped therefore changes the
  // comparison.
  for (qsizetype i = 0; i < content.size(); ++i) content[i] = char(i % 251);
  const QString from = shm.path() + "/in", to = disk.path() + "/out";
  {
    QFile f(from);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  // The second pass copies the first one's output back to /dev/shm under a new name, so both
  // directions cross file systems and the second depends on the first having succeeded.
  for (const auto& [src, dst] : {std::pair{from, to}, std::pair{to, from + "2"}}) {
    const int in = ::open(QFile::encodeName(src).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QFile::encodeName(dst).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_EQ(platform::copyContent(in, out), 0);
    ::close(in);
    ::close(out);
    QFile f(dst);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content) << src.toStdString() << " -> " << dst.toStdString();
  }
}

TEST(PlatformLinux, RevealLetsThroughTheOneFileManagerCallOnly) {
  const ShellProgram reveal = platform::revealProgram(QStringLiteral("reveal"));
  EXPECT_EQ(reveal.name, "reveal");
  EXPECT_EQ(reveal.program, "gdbus");
  EXPECT_FALSE(reveal.anyArgs);
  const QStringList call = {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                            "['file:///home/u/lib/a b.gif']", "''"};
  // As the shell component matches them: each argument against the whole
  // pattern at its position.
  auto allowed = [&](const QStringList& args) {
    // Checked before the loop, since the arguments index the validators by position.
    if (args.size() != reveal.argValidators.size()) return false;
    for (qsizetype i = 0; i < args.size(); ++i) {
      if (!QRegularExpression(QRegularExpression::anchoredPattern(reveal.argValidators[i])).match(args[i]).hasMatch())
        return false;
    }
    return true;
  };
  // The unchanged call has to pass first; each refusal below then rests on the one argument that
  // was replaced.
  EXPECT_TRUE(allowed(call));
  struct Case {
    qsizetype index;
    const char* replacement;
  } refused[] = {
      {1, "--system"},
      {3, "org.freedesktop.systemd1"},
      {3, "orgXfreedesktopXFileManager1"},  // dots are dots
      {7, "org.freedesktop.FileManager1.ShowFolders"},
      {8, "['file:///a', 'file:///b']"},
      {8, "['http://example.com/x']"},
      {9, "'x'"},
  };
  for (const auto& r : refused) {
    QStringList args = call;
    args[r.index] = QString::fromUtf8(r.replacement);
    EXPECT_FALSE(allowed(args)) << r.replacement;
  }
  // Nine of the ten arguments, all valid in themselves: the count alone refuses them.
  EXPECT_FALSE(allowed(call.mid(0, 9)));
}

TEST(PlatformLinux, FolderOpenTakesOneFolderUrlOnly) {
  const auto open = platform::folderOpenProgram(QStringLiteral("open-folder"));
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->program, "xdg-open");
  EXPECT_FALSE(open->anyArgs);
  ASSERT_EQ(open->argValidators.size(), 1);
  const QRegularExpression re(QRegularExpression::anchoredPattern(open->argValidators[0]));
  for (const char* ok : {"file:///", "file:///home/u/lib/", "file:///home/u/%27a%20b%5C/-x/"})
    EXPECT_TRUE(re.match(QString::fromUtf8(ok)).hasMatch()) << ok;
  // Most of these end in a slash too, so that alone is not enough: a query, a fragment, a raw
  // space, a host or an empty path component still refuses the URL.
  for (const char* refused : {"file:///home/u/a.desktop", "http://example.com/", "file:///home/u/?x=/", "file:///a#b/",
                              "file:///a b/", "--help", "file://host/a/", "file:////"})
    EXPECT_FALSE(re.match(QString::fromUtf8(refused)).hasMatch()) << refused;
}

// The single-instance channel hears only this user's processes: the peer's
// user as the kernel records it at connect time.
TEST(PlatformLinux, PeerOfAnotherUserIsNotThisUser) {
  int pair[2];
  // Both ends are created by this process, so the peer's user is its own effective user.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  QString who;
  EXPECT_TRUE(platform::peerIsThisUser(pair[0], &who));
  EXPECT_TRUE(who.startsWith(QStringLiteral("uid %1").arg(::geteuid()))) << who.toStdString();
  ::close(pair[0]);
  ::close(pair[1]);
  // A descriptor that cannot be asked about counts as a stranger.
  EXPECT_FALSE(platform::peerIsThisUser(-1, &who));

  if (::geteuid() != 0) GTEST_SKIP() << "another user's peer needs root to become that user";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The child gives up root before it connects, and then needs search permission on this folder
  // and write permission on the socket, hence the second chmod below.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
  const QByteArray name = QFile::encodeName(dir.path() + "/socket");
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero is not copied; it comes from addr being zeroed, and the name has to be
  // shorter than sun_path.
  std::memcpy(addr.sun_path, name.constData(), name.size());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::chmod(name.constData(), 0777), 0);
  // Listening starts before the fork, so the child's connect cannot arrive too early.
  ASSERT_EQ(::listen(server, 1), 0);
  const pid_t child = ::fork();
  // The group changes first, because after setuid the child may no longer change it. The child
  // leaves through _exit on every path, so it does not run the parent's cleanup, such as removing
  // the temporary folder.
  if (child == 0) {
    // nobody
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    // This read blocks until the parent closes its end, which keeps the peer alive while it is
    // examined. Waiting for the child before that close would deadlock.
    char c;
    (void)::read(fd, &c, 1);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  const int peer = ::accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_FALSE(platform::peerIsThisUser(peer, &who));
  EXPECT_TRUE(who.startsWith(QStringLiteral("uid 65534"))) << who.toStdString();
  ::close(peer);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 3 means the user could not be changed and 4 that the connect failed; zero confirms
  // the peer really was the other user.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(server);
}
