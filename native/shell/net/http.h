#pragma once
// The application's HTTP client (the update check, downloads of images): one
// GET at a time, blocking the calling thread (which runs its own event loop
// meanwhile), with a cap on the body and bounded waits.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace shell::net {

// https only; plain http is allowed to this machine alone when
// plainHttpToLoopback (the updater's tests serve releases from a loopback
// address). Returns the refusal text, or an empty text when the address may
// be used.
QString refusedAddress(const QUrl& url, bool plainHttpToLoopback = true);

struct HttpResponse {
  // The request failed before a status arrived (refused address or redirect,
  // connection, TLS, a body cut short, cancelled): the reason is in error.
  bool failed = false;
  QString error;
  // Set when the failure is an address refused by the rule above (the first
  // one or a redirect's): that address.
  QUrl refusedUrl;
  int status = 0;
  QString reason;  // the reason phrase, or the usual one for the status when the server sent none
  std::optional<qint64> contentLength;
  QByteArray contentType;  // as the server sent it, parameters included
  QByteArray body;  // only for a 2xx status, and only without a sink
  bool tooLarge = false;  // the body (or its announced length) passed the cap: nothing kept
};

struct HttpRequest {
  QUrl url;
  QByteArray accept;
  QByteArray userAgent;
  // Whether plain http to a loopback address is allowed (see refusedAddress).
  bool plainHttpToLoopback = true;
  // Authorities trusted beside the system's (a test's throw-away one).
  QList<QSslCertificate> extraCaCertificates;
  // The body is refused past this many bytes, or past its Content-Length
  // when that is smaller.
  qint64 maxBytes = 0;
  // Every chunk of a 2xx body as it arrives: its length and the announced
  // Content-Length, if any.
  std::function<void(qint64 chunkLength, std::optional<qint64> contentLength)> onChunk;
  // Asked a few times a second; true gives the request up.
  std::function<bool()> cancelled;
  // Given, every chunk of a 2xx body goes here instead of into the response
  // (a large download is never held in memory); false stops the request
  // with that error.
  std::function<bool(const QByteArray& chunk, QString* error)> sink;
  // Bounds on waiting: to reach the server and send the request (each hop of
  // a redirect anew), and then between any two signs of life (headers, body
  // bytes). Either running out fails the request with a text that says so.
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds idleTimeout{30000};
};

HttpResponse httpGet(const HttpRequest& request);

}  // namespace shell::net
