// One running copy: the channel's frames and limits, and the claim of the
// socket by a first start, a later one and one after a crash.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstring>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "shell/single_instance.h"

using namespace shell;
using single_instance::Decoder;

namespace {

// The length is passed in rather than worked out, so a test can send one that does not fit the
// body. An honest length counts the kind byte and the body, not the four length bytes: "/a" needs
// 3. It is written big-endian.
QByteArray frame(quint32 length, char kind, const QByteArray& body) {
  QByteArray out(4, '\0');
  qToBigEndian(length, out.data());
  return out + kind + body;
}

TEST(SingleInstanceFrames, ManyPathsRoundTripInAnyChunks) {
  // 10,000 paths of about 200 bytes: more than one frame.
  QStringList paths;
  for (int i = 0; i < 10000; ++i) paths << QStringLiteral("/home/someone/Pictures/%1/").arg(i) + QString(170, QChar(u'é'));
  const QByteArray wire = single_instance::encode(paths);
  // Keeps the test meaningful: if the limit grew past this message, it would no longer need more
  // than one frame.
  EXPECT_GT(wire.size(), single_instance::kMaxFrame);
  // The sizes go from large pieces down to 3 bytes, less than the four-byte length, so even a
  // header arrives split over two calls.
  for (const qsizetype chunk : {qsizetype(1) << 20, qsizetype(4093), qsizetype(3)}) {
    Decoder d;
    QByteArray buffer;
    Decoder::State state = Decoder::State::More;
    // Goes on only while the decoder asks for more. New bytes are appended to whatever feed left
    // in the buffer, as a reader of a socket would do.
    for (qsizetype at = 0; at < wire.size() && state == Decoder::State::More; at += chunk) {
      buffer.append(wire.mid(at, chunk));
      state = d.feed(buffer);
    }
    EXPECT_EQ(state, Decoder::State::Done) << d.why().toStdString();
    EXPECT_EQ(d.paths(), paths);
  }
  // An empty list still encodes to a complete message: the decoder ends in Done and does not wait
  // for more.
  Decoder none;
  QByteArray empty = single_instance::encode({});
  EXPECT_EQ(none.feed(empty), Decoder::State::Done);
  EXPECT_TRUE(none.paths().isEmpty());
}

TEST(SingleInstanceFrames, GarbageAndOversizedAreRefused) {
  QByteArray tooMany;
  // The <= makes one frame more than the limit, each of them valid by itself, so it is their
  // number that gets refused.
  for (int i = 0; i <= single_instance::kMaxFrames; ++i) tooMany += frame(3, 'P', "/a");
  // In the text case the first four bytes, "GET ", read as a length of 1195725856. The empty path
  // case has the body "/a", NUL, NUL, "/": 5 bytes and the kind make 6, and the gap between the
  // two NULs is the empty path.
  const struct {
    const char* what;
    QByteArray wire;
    const char* why;
  } cases[] = {
      {"100 MB frame, refused from its header", frame(100u << 20, 'P', "/a"), "a frame of 104857600 bytes"},
      {"text instead of frames", QByteArray("GET / HTTP/1.1\r\n\r\n"), "a frame of"},
      {"zero length", frame(0, 'P', {}), "an empty frame"},
      {"unknown kind", frame(3, 'X', "/a"), "unknown kind"},
      {"relative path", frame(5, 'P', "a.gif"), "not absolute"},
      {"empty path between two", frame(6, 'P', QByteArray("/a\0\0/b", 6).left(5)), "not absolute"},
      {"too many frames", tooMany, "more than 16 frames"},
      {"end with a body", frame(2, 'E', "x"), "end frame with a body"},
      {"bytes after the end", frame(1, 'E', {}) + "x", "after the end frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Decoder d;
    QByteArray buffer = c.wire;
    EXPECT_EQ(d.feed(buffer), Decoder::State::Refused);
    EXPECT_TRUE(d.why().contains(QLatin1String(c.why))) << d.why().toStdString();
    // Nothing may be handed out from a refused message, not even paths from valid frames that came
    // before the bad one.
    EXPECT_TRUE(d.paths().isEmpty());
    // Refused stays refused, whatever follows.
    QByteArray more = single_instance::encode({"/a"});
    EXPECT_EQ(d.feed(more), Decoder::State::Refused);
  }
}

// Runs the event loop until done() or 10 s.
template <typename F>
bool spinUntil(F done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asks once more, so a condition met during the last round counts even if the time is up.
  return done();
}

TEST(SingleInstanceClaim, FirstListensLaterHandsOverStaleIsTakenOver) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + "/channel";

  // A socket a crashed copy left: bound, never listened on again.
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  {
    // bind creates the socket file and close does not remove it, so the name stays behind with
    // nobody listening.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(folder + "/socket");
    // The address was zeroed above, so the copied name is followed by a NUL.
    std::memcpy(addr.sun_path, name.constData(), name.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }

  single_instance::Claim first = single_instance::claim(folder, {}, std::chrono::seconds(5));
  ASSERT_EQ(first.outcome, single_instance::Claim::Outcome::Listening) << first.message.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder + "/socket").constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The socket and its folder must be open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Declared before the listener, whose callback holds a reference to it, so it outlives the
  // listener.
  QList<QStringList> received;
  auto listener = std::make_unique<single_instance::Listener>(std::move(first.server),
                                                              [&](const QStringList& p) { received << p; });

  // A later start, from a thread of its own as another process would be.
  auto later = std::async(std::launch::async, [&] {
    return single_instance::claim(folder, {"/x/a.gif", "/x/b c.gif"}, std::chrono::seconds(5)).outcome;
  });
  // Polls with a zero wait while the event loop runs. The listener works on this thread, so
  // calling get() straight away would block the very loop that has to answer the claim.
  ASSERT_TRUE(spinUntil([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(later.get(), single_instance::Claim::Outcome::HandedOff);
  ASSERT_EQ(received.size(), 1);
  EXPECT_EQ(received[0], (QStringList{"/x/a.gif", "/x/b c.gif"}));

  // A peer that sends garbage is dropped unanswered; the next one is heard.
  auto garbage = std::async(std::launch::async, [&] {
    QLocalSocket s;
    s.connectToServer(folder + "/socket");
    if (!s.waitForConnected(5000)) return QByteArray("no connection");
    // The header announces 100 MiB but only 1000 bytes follow, so the peer has to be dropped on
    // the header, without waiting for the rest.
    s.write(frame(100u << 20, 'P', QByteArray(1000, 'x')));
    s.waitForBytesWritten(5000);
    s.waitForDisconnected(5000);
    return s.readAll();
  });
  ASSERT_TRUE(spinUntil([&] { return garbage.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // Empty means connected and dropped without a reply; a failed connection would have returned its
  // own text.
  EXPECT_EQ(garbage.get(), QByteArray());
  auto again = std::async(std::launch::async, [&] {
    return single_instance::claim(folder, {"/y.gif"}, std::chrono::seconds(5)).outcome;
  });
  ASSERT_TRUE(spinUntil([&] { return again.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(again.get(), single_instance::Claim::Outcome::HandedOff);
  // Two and not three: the garbage did not reach the callback.
  ASSERT_EQ(received.size(), 2);
  EXPECT_EQ(received[1], QStringList{"/y.gif"});

  // Once the running copy stops listening, the next start listens itself.
  listener.reset();
  // Can run on this thread, unlike the claims above, as no listener is left that would need the
  // event loop to answer.
  single_instance::Claim next = single_instance::claim(folder, {}, std::chrono::seconds(5));
  EXPECT_EQ(next.outcome, single_instance::Claim::Outcome::Listening) << next.message.toStdString();
}

}  // namespace
