#include "http.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <iterator>

namespace shell::net {

namespace {

// HTTP/2 carries no reason phrase; the usual ones keep errors readable.
QString usualReason(int status) {
  switch (status) {
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 408: return QStringLiteral("Request Timeout");
    case 410: return QStringLiteral("Gone");
    case 429: return QStringLiteral("Too Many Requests");
    case 500: return QStringLiteral("Internal Server Error");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    case 504: return QStringLiteral("Gateway Timeout");
    default: return {};
  }
}

bool loopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

// The statuses that send the client elsewhere, when they name where.
QString redirectTarget(QNetworkReply* reply, int status) {
  static const int followed[] = {301, 302, 303, 305, 307, 308};
  if (std::find(std::begin(followed), std::end(followed), status) == std::end(followed)) return {};
  return QString::fromUtf8(reply->rawHeader("Location"));
}

// Hops a request may take before it counts as a loop.
constexpr int kMaxRedirects = 10;

int timerMs(std::chrono::milliseconds d) { return int(std::clamp<long long>(d.count(), 1, INT_MAX)); }

QString seconds(std::chrono::milliseconds d) { return QString::number(double(d.count()) / 1000.0) + QStringLiteral(" s"); }

QString authority(const QUrl& url) {
  return url.port() < 0 ? url.host() : url.host() + QLatin1Char(':') + QString::number(url.port());
}

// One request without following a redirect: either the response (status,
// body) is filled in, or *redirect names where the server sends us next.
void fetchOnce(const HttpRequest& rq, const QUrl& url, HttpResponse& out, QUrl* redirect) {
  QNetworkAccessManager nam;
  QNetworkRequest request(url);
  request.setRawHeader("Accept", rq.accept);
  request.setRawHeader("User-Agent", rq.userAgent);
  // Redirects are followed by httpGet, one request each: each hop is held to
  // the same rule as the first address, a loop is named as one, and Qt 6.4's
  // own following sent a redirecting request again on a kept connection
  // after a few hops to one server (answering "status 100" in the end).
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setRawHeader("Connection", "close");
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  if (!rq.extraCaCertificates.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(rq.extraCaCertificates);
    request.setSslConfiguration(tls);
  }

  QNetworkReply* reply = nam.get(request);
  QEventLoop loop;
  bool stoppedByUs = false;  // the reply was aborted here; its own error says nothing
  bool statusTaken = false;
  qint64 limit = rq.maxBytes;
  qint64 received = 0;

  const auto stop = [&](const QString& error) {
    if (!error.isEmpty()) {
      out.failed = true;
      out.error = error;
    }
    stoppedByUs = true;
    reply->abort();
  };
  const auto takeStatus = [&]() -> bool {
    if (statusTaken) return true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return false;
    statusTaken = true;
    if (const QString location = redirectTarget(reply, status.toInt()); !location.isEmpty()) {
      *redirect = url.resolved(QUrl(location));
      stop({});
      return false;
    }
    out.status = status.toInt();
    out.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (out.reason.isEmpty()) out.reason = usualReason(out.status);
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && length >= 0) out.contentLength = length;
    out.contentType = reply->rawHeader("Content-Type");
    if (out.status < 200 || out.status > 299) {
      stop({});  // the body of a refusal is not wanted
      return false;
    }
    if (out.contentLength) {
      if (*out.contentLength > rq.maxBytes) {
        out.tooLarge = true;
        stop({});
        return false;
      }
      limit = std::min(limit, *out.contentLength);
    }
    return true;
  };
  const auto readBody = [&] {
    if (stoppedByUs || !takeStatus()) return;
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty()) return;
    if (received + chunk.size() > limit) {
      out.tooLarge = true;
      out.body.clear();
      stop({});
      return;
    }
    received += chunk.size();
    if (rq.sink) {
      QString why;
      if (!rq.sink(chunk, &why)) {
        stop(why);
        return;
      }
    } else {
      out.body += chunk;
    }
    if (rq.onChunk) rq.onChunk(chunk.size(), out.contentLength);
  };

  // One timer for both waits: until the request is sent (connect, TLS), and
  // then from each sign of life to the next. Qt's own transfer timeout would
  // give no way to tell the two apart in the error.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  bool connecting = true;
  const auto alive = [&] {
    connecting = false;
    watchdog.start(timerMs(rq.idleTimeout));
  };
  QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
    if (stoppedByUs) return;
    stop(connecting ? QStringLiteral("no connection to ") + authority(url) + QStringLiteral(" within ") +
                          seconds(rq.connectTimeout)
                    : QStringLiteral("the server ") + authority(url) + QStringLiteral(" sent nothing for ") +
                          seconds(rq.idleTimeout));
  });
  QObject::connect(reply, &QNetworkReply::requestSent, &loop, alive);
  QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, alive);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
    if (stoppedByUs) return;
    alive();
    takeStatus();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, readBody);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer poll;
  if (rq.cancelled) {
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (!stoppedByUs && rq.cancelled()) stop(QStringLiteral("cancelled"));
    });
    poll.start(200);
  }
  watchdog.start(timerMs(rq.connectTimeout));
  if (!reply->isFinished()) loop.exec();
  poll.stop();
  watchdog.stop();

  readBody();  // what arrived together with the end
  const QNetworkReply::NetworkError error = reply->error();
  const QString errorText = reply->errorString();
  if (!stoppedByUs) {
    takeStatus();
    if (!statusTaken) {
      out.failed = true;
      out.error = errorText;
    } else if (redirect->isEmpty() && out.status >= 200 && out.status <= 299 && error != QNetworkReply::NoError) {
      out.failed = true;  // e.g. the connection closed before the announced length arrived
      out.error = errorText;
    }
  }
  delete reply;
}

}  // namespace

QString refusedAddress(const QUrl& url, bool plainHttpToLoopback) {
  const QString shown = url.toDisplayString();
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return QStringLiteral("not an absolute address: ") + shown;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return {};
  if (plainHttpToLoopback && scheme == QLatin1String("http") && loopbackHost(url.host())) return {};
  return QStringLiteral("refusing an address that is not https: ") + shown;
}

HttpResponse httpGet(const HttpRequest& rq) {
  HttpResponse out;
  QUrl url = rq.url;
  if (const QString why = refusedAddress(url, rq.plainHttpToLoopback); !why.isEmpty()) {
    out.failed = true;
    out.error = why;
    out.refusedUrl = url;
    return out;
  }
  for (int hops = 0;; ++hops) {
    QUrl next;
    fetchOnce(rq, url, out, &next);
    if (out.failed || next.isEmpty()) break;
    if (hops == kMaxRedirects) {
      out.failed = true;
      out.error = QStringLiteral("too many redirects (more than %1)").arg(kMaxRedirects);
      break;
    }
    if (const QString why = refusedAddress(next, rq.plainHttpToLoopback); !why.isEmpty()) {
      out.failed = true;
      out.error = QStringLiteral("refused redirect: ") + why;
      out.refusedUrl = next;
      break;
    }
    url = next;
  }
  if (out.failed || out.tooLarge || out.status < 200 || out.status > 299) out.body.clear();
  return out;
}

}  // namespace shell::net
