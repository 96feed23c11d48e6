#include "http.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace shell::updater {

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

// A redirect Qt follows once allowed: its status is not the answer. (The
// redirect target attribute is set only after the headers were reported.)
bool redirectPending(QNetworkReply* reply, int status) {
  static const int followed[] = {301, 302, 303, 305, 307, 308};
  return std::find(std::begin(followed), std::end(followed), status) != std::end(followed) &&
         reply->hasRawHeader("Location");
}

}  // namespace

QString refusedAddress(const QUrl& url) {
  const QString shown = url.toDisplayString();
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return QStringLiteral("not an absolute address: ") + shown;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return {};
  if (scheme == QLatin1String("http") && loopbackHost(url.host())) return {};
  return QStringLiteral("refusing an address that is not https: ") + shown;
}

HttpResponse httpGet(const HttpRequest& rq) {
  HttpResponse out;
  if (const QString why = refusedAddress(rq.url); !why.isEmpty()) {
    out.failed = true;
    out.error = why;
    return out;
  }

  QNetworkAccessManager nam;
  QNetworkRequest request(rq.url);
  request.setRawHeader("Accept", rq.accept);
  request.setRawHeader("User-Agent", rq.userAgent);
  // Each hop is held to the same rule as the first address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(10);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // A fresh connection per request: after a redirect to the same server, Qt
  // 6.4 at times sent the redirecting request again on the kept-alive
  // connection. A check makes two or three requests, so nothing is lost.
  request.setRawHeader("Connection", "close");
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

  QNetworkReply* reply = nam.get(request);
  QEventLoop loop;
  bool stoppedByUs = false;  // the reply was aborted here; its own error says nothing
  bool statusTaken = false;
  qint64 limit = rq.maxBytes;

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
    if (!status.isValid() || redirectPending(reply, status.toInt())) return false;
    statusTaken = true;
    out.status = status.toInt();
    out.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (out.reason.isEmpty()) out.reason = usualReason(out.status);
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && length >= 0) out.contentLength = length;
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
    if (out.body.size() + chunk.size() > limit) {
      out.tooLarge = true;
      out.body.clear();
      stop({});
      return;
    }
    out.body += chunk;
    if (rq.onChunk) rq.onChunk(chunk.size(), out.contentLength);
  };

  QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl& to) {
    if (const QString why = refusedAddress(to); !why.isEmpty()) {
      stop(QStringLiteral("refused redirect: ") + why);
      return;
    }
    emit reply->redirectAllowed();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
    if (!stoppedByUs) takeStatus();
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
  if (!reply->isFinished()) loop.exec();
  poll.stop();

  readBody();  // what arrived together with the end
  const QNetworkReply::NetworkError error = reply->error();
  const QString errorText = reply->errorString();
  if (!stoppedByUs) {
    takeStatus();
    if (!statusTaken) {
      out.failed = true;
      out.error = errorText;
    } else if (out.status >= 200 && out.status <= 299 && error != QNetworkReply::NoError) {
      out.failed = true;  // e.g. the connection closed before the announced length arrived
      out.error = errorText;
    }
  }
  if (out.failed || out.tooLarge || out.status < 200 || out.status > 299) out.body.clear();
  delete reply;
  return out;
}

}  // namespace shell::updater
