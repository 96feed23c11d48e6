#pragma once
// The update check, from the request to the release endpoint to the offer to
// restart, with everything the user or the windows see left to a front: the
// application's updater component shows dialogs and emits events, the
// command-line front prints and answers from its flags. Both run this same
// code.
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include "update/install.h"

namespace shell::updater {

// Status texts of the announcements.
inline constexpr const char* kDownloaded = "DOWNLOADED";
inline constexpr const char* kDone = "DONE";
inline constexpr const char* kUpToDate = "UPTODATE";
inline constexpr const char* kError = "ERROR";

inline constexpr const char* kNoValidRelease = "Could not fetch a valid release JSON from the remote";
inline constexpr qint64 kMaxDownloadBytes = qint64{1} << 30;

struct CheckSettings {
  QString productName;     // names the dialogs, the User-Agent and the install marker
  QString currentVersion;  // a semantic version
  QStringList endpoints;   // may hold {{current_version}}, {{target}}, {{arch}}
  QString pubkey;          // Base64 of a minisign public-key file
  QString target;          // "linux", "darwin"
  QString arch;            // "x86_64", "aarch64"
  QString executableFolder;  // where the running program lies; the install folder follows from it
  // Every request's bounds on waiting (see HttpRequest): a server that stops
  // answering ends the check with an error instead of holding it.
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds idleTimeout{30000};
  // Off: the folder swap always takes the two renames (see installArchive),
  // for tests of that road on file systems that could exchange.
  bool exchangeFolders = true;
};

// What the check needs from its surroundings. Called on the check's thread.
class CheckFront {
 public:
  virtual ~CheckFront() = default;
  // error is set for "ERROR" only.
  virtual void status(const QString& status, const std::optional<QString>& error) = 0;
  virtual void progress(qint64 chunkLength, std::optional<qint64> contentLength) = 0;
  // A Yes/No question; true for Yes.
  virtual bool ask(const QString& title, const QString& message) = 0;
  // The user chose to restart into the new version.
  virtual void restart() = 0;
  // True once the check should give up (the application is leaving).
  virtual bool cancelled() { return false; }
  // Each step of the folder swap, as it is reached.
  virtual void installStep(kivara::update::InstallStep step) { (void)step; }
};

// The dialog texts.
QString offerTitle(const QString& productName);
QString offerMessage(const QString& productName, const QString& offered, const QString& current, const QString& notes);
QString restartTitle();
QString restartMessage();

// Runs the whole check once; every outcome reaches the front (an error as an
// "ERROR" status), nothing is thrown.
void runCheck(const CheckSettings& settings, CheckFront& front);

}  // namespace shell::updater
