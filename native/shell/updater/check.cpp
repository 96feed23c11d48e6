#include "check.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/net/http.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/version.h"

namespace shell::updater {

namespace up = kivara::update;
using net::HttpRequest;
using net::HttpResponse;
using net::httpGet;
using net::refusedAddress;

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
    rq.connectTimeout = s.connectTimeout;
    rq.idleTimeout = s.idleTimeout;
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

// The archive as it arrived, written to a file beside the install folder
// (its file system, never memory) and read back through a mapping; removed
// when this ends, and at the next start should a crash come first.
class DownloadFile {
 public:
  explicit DownloadFile(const std::filesystem::path& installFolder)
      : file_(QFile::decodeName(up::downloadFilePrefixOf(installFolder).c_str()) + QStringLiteral("XXXXXX")) {
    if (!file_.open()) throw up::UpdateError("could not create the download file: " + std8(file_.errorString()));
    // Qt may open a file without a name (O_TMPFILE on Linux) and give it one
    // only when asked; named now, it shows where it is on every system.
    (void)file_.fileName();
  }
  bool write(const QByteArray& chunk, QString* error) {
    // Straight through to the file: a buffer would only hold back what the
    // progress already announced as received.
    if (file_.write(chunk) == chunk.size() && file_.flush()) return true;
    *error = QStringLiteral("could not write the download to ") + file_.fileName() + QStringLiteral(": ") +
             file_.errorString();
    return false;
  }
  std::string_view map() {
    if (!file_.flush()) throw up::UpdateError("could not write the download: " + std8(file_.errorString()));
    if (file_.size() == 0) return {};
    const uchar* data = file_.map(0, file_.size());
    if (!data) throw up::UpdateError("could not read the download back: " + std8(file_.errorString()));
    return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(file_.size())};
  }
  // Once the archive is extracted it is not needed; gone before the swap, so
  // that a crash during it leaves nothing of the download.
  void remove() { file_.remove(); }

 private:
  QTemporaryFile file_;
};

void download(const CheckSettings& s, const up::Download& d, CheckFront& front, DownloadFile& file) {
  HttpRequest rq;
  rq.url = QUrl(q8(d.url), QUrl::StrictMode);
  rq.accept = "application/octet-stream";
  rq.userAgent = userAgent(s);
  rq.maxBytes = kMaxDownloadBytes;
  rq.onChunk = [&front](qint64 chunk, std::optional<qint64> length) { front.progress(chunk, length); };
  rq.cancelled = [&front] { return front.cancelled(); };
  rq.sink = [&file](const QByteArray& chunk, QString* error) { return file.write(chunk, error); };
  rq.connectTimeout = s.connectTimeout;
  rq.idleTimeout = s.idleTimeout;
  const HttpResponse r = httpGet(rq);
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
  DownloadFile file(folder);
  download(s, d, front, file);
  front.status(kDownloaded, std::nullopt);

  const std::string_view data = file.map();
  up::verifySignature(data, std8(s.pubkey), d.signature);
  up::installArchive(folder, up::installMarkerOf(std::filesystem::path(QFile::encodeName(s.executableFolder).toStdString()),
                                                 std8(s.productName)),
                     data,
                     [&front, &file](up::InstallStep step) {
                       if (step == up::InstallStep::Staged) file.remove();
                       front.installStep(step);
                     },
                     up::InstallOptions{.limits = {}, .exchange = s.exchangeFolders});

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
