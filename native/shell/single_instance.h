#pragma once
// One running copy per user. The first start listens on a local socket in a
// private folder (mode 0700, this user's) of the per-user runtime folder; a
// later start hands the paths of its command line to it over that socket and
// ends, and the running copy opens them.
//
// On the socket a connection carries frames: a 4-byte big-endian length, then
// that many bytes, a kind ('P': paths, each absolute, NUL-separated; 'E': the
// end, nothing more) and the body. The listener answers the end frame with
// the one byte 'A' once the paths are taken. A frame holds at most 1 MiB and
// a connection at most 16 frames: 16 MiB of paths, far more than a command
// line can carry (Linux caps one near 2 MiB), so a file manager's 10,000
// files go in a few frames and a folder is one path. A connection must be
// done within 10 s, and at most 8 are served at once; a peer of another user
// is not heard at all. Whatever breaks a rule is dropped and logged, unanswered.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;

namespace shell::single_instance {

inline constexpr qsizetype kMaxFrame = qsizetype(1) << 20;
inline constexpr int kMaxFrames = 16;
inline constexpr int kMaxConnections = 8;
inline constexpr std::chrono::seconds kConnectionTime{10};

// The frames that hand over these paths, the end frame included.
QByteArray encode(const QStringList& paths);

// Reads one connection's frames as their bytes arrive.
class Decoder {
 public:
  enum class State { More, Done, Refused };
  // Consumes from buffer what it can read; the paths found are appended to
  // paths(). Once Refused, why() says why, and it stays so.
  State feed(QByteArray& buffer);
  const QStringList& paths() const { return paths_; }
  const QString& why() const { return why_; }

 private:
  State refuse(QString why);
  QStringList paths_;
  QString why_;
  int frames_ = 0;
  State state_ = State::More;
};

// The private folder of the channel for an application id, in the per-user
// runtime folder.
QString channelFolder(const QString& identifier);

// What a start found in the channel's folder.
struct Claim {
  enum class Outcome {
    Listening,  // this copy is the one: server listens
    HandedOff,  // a running copy took the paths
    NoAnswer,   // a running copy took the connection but never answered
    Unavailable // no channel could be had (the folder, the socket): run alone
  };
  Outcome outcome = Outcome::Unavailable;
  std::unique_ptr<QLocalServer> server;
  QString message;  // for NoAnswer and Unavailable: what went wrong
};

// Becomes the listening copy, or hands paths to the copy listening in folder.
// A socket left by a copy that ended without closing it (a crash, a kill) is
// removed; two starts at the same moment are put in order by a lock file, so
// exactly one listens. Needs a Qt application object; blocks for at most
// about `wait` (the lock, the running copy's answer).
Claim claim(const QString& folder, const QStringList& paths, std::chrono::milliseconds wait);

// Serves the claimed socket: each complete hand-off of a peer of this user is
// given to onPaths on the main thread, then answered. Main thread only.
class Listener {
 public:
  Listener(std::unique_ptr<QLocalServer> server, std::function<void(const QStringList&)> onPaths);
  ~Listener();  // stops listening and removes the socket
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  void accept();
  std::unique_ptr<QLocalServer> server_;
  std::function<void(const QStringList&)> onPaths_;
  int open_ = 0;
};

}  // namespace shell::single_instance
