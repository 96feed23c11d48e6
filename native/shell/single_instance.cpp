#include "single_instance.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QtEndian>

#include <cstdio>

#include <unistd.h>

#include "platform/platform.h"

namespace shell::single_instance {

namespace {

constexpr char kPaths = 'P';
constexpr char kEnd = 'E';
constexpr char kAnswer = 'A';
constexpr qsizetype kHeader = 4;

void log(const QString& text) {
  std::fprintf(stderr, "single instance: %s\n", text.toLocal8Bit().constData());
}

void appendFrame(QByteArray& out, char kind, const QByteArray& body) {
  char length[kHeader];
  qToBigEndian(quint32(body.size() + 1), length);
  out.append(length, kHeader);
  out.append(kind);
  out.append(body);
}

}  // namespace

QByteArray encode(const QStringList& paths) {
  QByteArray out;
  QByteArray body;
  for (const QString& p : paths) {
    const QByteArray name = QFile::encodeName(p);
    // Longer than a frame: no system has such a path, and the reader would refuse it.
    if (name.size() + 1 >= kMaxFrame) continue;
    if (body.size() + name.size() + 2 > kMaxFrame) {
      appendFrame(out, kPaths, body);
      body.clear();
    }
    if (!body.isEmpty()) body.append('\0');
    body.append(name);
  }
  if (!body.isEmpty()) appendFrame(out, kPaths, body);
  appendFrame(out, kEnd, {});
  return out;
}

Decoder::State Decoder::refuse(QString why) {
  why_ = std::move(why);
  paths_.clear();
  return state_ = State::Refused;
}

Decoder::State Decoder::feed(QByteArray& buffer) {
  while (state_ == State::More && buffer.size() >= kHeader) {
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    if (length == 0) return refuse(QStringLiteral("an empty frame"));
    if (length > quint32(kMaxFrame)) return refuse(QStringLiteral("a frame of %1 bytes (at most %2)").arg(length).arg(kMaxFrame));
    if (buffer.size() < kHeader + qsizetype(length)) break;
    const char kind = buffer.at(kHeader);
    const QByteArray body = buffer.mid(kHeader + 1, length - 1);
    buffer.remove(0, kHeader + length);
    if (++frames_ > kMaxFrames) return refuse(QStringLiteral("more than %1 frames").arg(kMaxFrames));
    if (kind == kEnd) {
      if (!body.isEmpty()) return refuse(QStringLiteral("an end frame with a body"));
      if (!buffer.isEmpty()) return refuse(QStringLiteral("bytes after the end frame"));
      return state_ = State::Done;
    }
    if (kind != kPaths) return refuse(QStringLiteral("a frame of unknown kind %1").arg(int(quint8(kind))));
    for (const QByteArray& name : body.split('\0')) {
      if (!name.startsWith('/')) return refuse(QStringLiteral("a path that is not absolute"));
      paths_ << QFile::decodeName(name);
    }
  }
  return state_;
}

QString channelFolder(const QString& identifier) {
  // The uid keeps users apart where the runtime folder is the shared
  // temporary one.
  return platform::runtimeHome() + QLatin1Char('/') + identifier + QStringLiteral("-instance-") + QString::number(::getuid());
}

Claim claim(const QString& folder, const QStringList& paths, std::chrono::milliseconds wait) {
  Claim c;
  if (!platform::makePrivateFolder(folder)) {
    c.message = QStringLiteral("cannot use the folder %1").arg(folder);
    return c;
  }
  // Held from the look at the socket until this copy listens (or has handed
  // over): a second start waits for the first to be ready, and never removes
  // a socket another start has just made. A lock left by a process that died
  // is taken over (QLockFile looks whether its process still runs).
  QLockFile lock(folder + QStringLiteral("/lock"));
  if (!lock.tryLock(int(wait.count()))) {
    c.message = QStringLiteral("another start holds %1/lock").arg(folder);
    return c;
  }
  const QString name = folder + QStringLiteral("/socket");
  {
    QLocalSocket peer;
    peer.connectToServer(name);
    if (peer.waitForConnected(int(wait.count()))) {
      const QDeadlineTimer deadline(wait);
      peer.write(encode(paths));
      while (peer.bytesToWrite() > 0 && peer.waitForBytesWritten(int(deadline.remainingTime()))) {
      }
      while (peer.bytesAvailable() < 1 && peer.state() == QLocalSocket::ConnectedState &&
             peer.waitForReadyRead(int(deadline.remainingTime()))) {
      }
      if (peer.bytesAvailable() >= 1 && peer.read(1).at(0) == kAnswer) {
        c.outcome = Claim::Outcome::HandedOff;
        return c;
      }
      c.outcome = Claim::Outcome::NoAnswer;
      c.message = QStringLiteral("the running copy did not answer (%1)").arg(peer.errorString());
      return c;
    }
  }
  // Nobody listens: none started yet, or the socket is what a copy that
  // crashed left behind (connection refused).
  QLocalServer::removeServer(name);
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(name)) {
    c.message = QStringLiteral("cannot listen on %1: %2").arg(name, server->errorString());
    return c;
  }
  // Qt makes it 0700; a socket needs no execute bit. The folder (0700)
  // already keeps everyone else out.
  QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  c.outcome = Claim::Outcome::Listening;
  c.server = std::move(server);
  return c;
}

Listener::Listener(std::unique_ptr<QLocalServer> server, std::function<void(const QStringList&)> onPaths)
    : server_(std::move(server)), onPaths_(std::move(onPaths)) {
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { accept(); });
}

Listener::~Listener() {
  // Closing removes the socket's name, so a start from now on listens itself
  // rather than waiting for an answer that would never come.
  if (server_) server_->close();
}

void Listener::accept() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    QString who;
    if (!platform::peerIsThisUser(peer->socketDescriptor(), &who)) {
      log(QStringLiteral("refused a connection from another user (%1)").arg(who));
      peer->abort();
      peer->deleteLater();
      continue;
    }
    if (open_ >= kMaxConnections) {
      log(QStringLiteral("refused a connection: %1 are open already").arg(kMaxConnections));
      peer->abort();
      peer->deleteLater();
      continue;
    }
    ++open_;
    // Counted down however it ends; the server as context, so that the
    // sockets it deletes with itself count nothing.
    QObject::connect(peer, &QObject::destroyed, server_.get(), [this] { --open_; });
    // Nothing a peer sends is held beyond one frame and its header.
    peer->setReadBufferSize(kMaxFrame + kHeader);
    auto decoder = std::make_shared<Decoder>();
    auto buffer = std::make_shared<QByteArray>();
    auto finished = std::make_shared<bool>(false);
    auto drop = [peer, finished](const QString& why) {
      *finished = true;
      log(QStringLiteral("dropped a connection: %1").arg(why));
      peer->abort();
      peer->deleteLater();
    };
    QObject::connect(peer, &QLocalSocket::disconnected, peer, [peer] { peer->deleteLater(); });
    QTimer::singleShot(kConnectionTime, peer, [finished, drop] {
      if (!*finished) drop(QStringLiteral("not done within %1 s").arg(kConnectionTime.count()));
    });
    QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer, decoder, buffer, finished, drop] {
      if (*finished) {
        peer->readAll();
        return;
      }
      while (peer->bytesAvailable() > 0) {
        buffer->append(peer->read(kMaxFrame + kHeader - buffer->size() + 1));
        switch (decoder->feed(*buffer)) {
          case Decoder::State::More:
            continue;
          case Decoder::State::Refused:
            drop(decoder->why());
            return;
          case Decoder::State::Done:
            *finished = true;
            onPaths_(decoder->paths());
            peer->write(QByteArray(1, kAnswer));
            peer->disconnectFromServer();
            return;
        }
      }
    });
  }
}

}  // namespace shell::single_instance
