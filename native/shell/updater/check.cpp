#include "check.h"

#include <QFile>

#include <cstdio>
#include <filesystem>
#include <string>

#include "http.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/version.h"

namespace shell::updater {

namespace up = kivara::update;

namespace {

std::string std8(const QString& s) { return s.toStdString(); }
QString q8(const std::string& s) { return QString::fromStdString(s); }

QByteArray userAgent(const CheckSettings& s) { return (s.productName + "-updater/" + s.currentVersion).toUtf8(); }

QString substitute(QString endpoint, const CheckSettings& s) {
  endpoint.replace(QLatin1String("{{current_version}}"), s.currentVersion);
  endpoint.replace(QLatin1String("{{target}}"), s.target);
  endpoint.replace(QLatin1String("{{arch}}"), s.arch);
  return endpoint;
}

// Step 1 and 2: the first endpoint that answers with a manifest that
// converts. Nothing when one answered 204 (up to date).
std::optional<up::Manifest> fetchManifest(const CheckSettings& s, CheckFront& front) {
  std::optional<std::string> lastError;
  for (const QString& endpoint : s.endpoints) {
    HttpRequest rq;
    rq.url = QUrl(substitute(endpoint, s), QUrl::StrictMode);
    rq.accept = "application/json";
    rq.userAgent = userAgent(s);
    rq.maxBytes = static_cast<qint64>(up::kMaxManifestBytes);
    rq.cancelled = [&front] { return front.cancelled(); };
    const HttpResponse r = httpGet(rq);
    if (r.tooLarge) throw up::manifestTooLarge();
    if (r.failed || r.status < 200 || r.status > 299) {
      // Unreachable or refusing: the next endpoint may do better. The
      // reason goes to the log, as the announcement has one text for all.
      std::fprintf(stderr, "update check: %s: %s\n", qPrintable(rq.url.toDisplayString()),
                   r.failed ? qPrintable(r.error) : qPrintable(QString::number(r.status) + ' ' + r.reason));
      continue;
    }
    if (r.status == 204) return std::nullopt;
    try {
      return up::parseManifest(std::string_view(r.body.constData(), static_cast<std::size_t>(r.body.size())));
    } catch (const up::ManifestBodyError&) {
      throw;
    } catch (const up::UpdateError& e) {
      lastError = e.what();
    }
  }
  throw up::UpdateError(lastError.value_or(kNoValidRelease));
}

QByteArray download(const CheckSettings& s, const up::Download& d, CheckFront& front) {
  HttpRequest rq;
  rq.url = QUrl(q8(d.url), QUrl::StrictMode);
  rq.accept = "application/octet-stream";
  rq.userAgent = userAgent(s);
  rq.maxBytes = kMaxDownloadBytes;
  rq.onChunk = [&front](qint64 chunk, std::optional<qint64> length) { front.progress(chunk, length); };
  rq.cancelled = [&front] { return front.cancelled(); };
  HttpResponse r = httpGet(rq);
  if (r.tooLarge) {
    throw up::UpdateError("the download is larger than " +
                          std::to_string(r.contentLength && *r.contentLength < kMaxDownloadBytes ? *r.contentLength
                                                                                                 : kMaxDownloadBytes) +
                          " bytes");
  }
  if (r.failed) throw up::UpdateError("Download request failed: " + std8(r.error));
  if (r.status < 200 || r.status > 299) {
    throw up::UpdateError("Download request failed with status: " + std::to_string(r.status) +
                          (r.reason.isEmpty() ? "" : " " + std8(r.reason)));
  }
  return std::move(r.body);
}

void check(const CheckSettings& s, CheckFront& front) {
  const std::optional<up::Version> current = up::parseVersion(std8(s.currentVersion));
  if (!current) throw up::UpdateError("invalid current version: " + up::versionError(std8(s.currentVersion)));

  const std::optional<up::Manifest> manifest = fetchManifest(s, front);
  if (!manifest) {
    front.status(kUpToDate, std::nullopt);
    return;
  }
  const bool newer = manifest->version > *current;
  const up::Download d = manifest->downloadFor(up::platformKey(std8(s.target), std8(s.arch)));
  if (!newer) {
    front.status(kUpToDate, std::nullopt);
    return;
  }
  // Refused before the question: offering what cannot be installed would
  // only end in an error after the download.
  const std::filesystem::path folder = up::updatableInstallFolder(
      std::filesystem::path(QFile::encodeName(s.executableFolder).toStdString()), std8(s.productName));
  if (const QString why = refusedAddress(QUrl(q8(d.url), QUrl::StrictMode)); !why.isEmpty()) {
    throw up::UpdateError(std8(why));
  }

  const QString offered = q8(manifest->version.toString());
  if (!front.ask(offerTitle(s.productName), offerMessage(s.productName, offered, q8(current->toString()),
                                                         q8(manifest->notes)))) {
    return;
  }
  const QByteArray archive = download(s, d, front);
  front.status(kDownloaded, std::nullopt);

  const std::string_view data(archive.constData(), static_cast<std::size_t>(archive.size()));
  up::verifySignature(data, std8(s.pubkey), d.signature);
  up::installArchive(folder, data, [&front](up::InstallStep step) { front.installStep(step); });

  front.status(kDone, std::nullopt);
  if (front.ask(restartTitle(), restartMessage())) front.restart();
}

}  // namespace

QString offerTitle(const QString& productName) {
  return QStringLiteral("A new version of ") + productName + QStringLiteral(" is available! ");
}

QString offerMessage(const QString& productName, const QString& offered, const QString& current, const QString& notes) {
  return productName + ' ' + offered + QStringLiteral(" is now available -- you have ") + current +
         QStringLiteral(".\n\nWould you like to install it now?\n\nRelease Notes:\n") + notes;
}

QString restartTitle() { return QStringLiteral("Ready to Restart"); }

QString restartMessage() {
  return QStringLiteral("The installation was successful, do you want to restart the application now?");
}

void runCheck(const CheckSettings& settings, CheckFront& front) {
  try {
    check(settings, front);
  } catch (const std::exception& e) {
    front.status(kError, QString::fromStdString(e.what()));
  }
}

}  // namespace shell::updater
