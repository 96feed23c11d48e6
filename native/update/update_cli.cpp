// kivara-update-cli: the application's update check (the same code its
// updater component runs) against an endpoint, a public key and an install
// folder named on the command line, with the dialogs' answers as flags.
//
//   kivara-update-cli --endpoint URL --pubkey BASE64 --install-dir DIR
//                     --current-version VERSION [--target linux --arch x86_64]
//                     --offer yes|no --restart no
//                     [--connect-timeout-ms N] [--idle-timeout-ms N]
//
// Standard output carries every announcement as one JSON line:
//   {"status":"UPTODATE","error":null}
//   {"chunkLength":N,"contentLength":N|null}
// Standard error carries each question asked, as {"dialog":{"title":..,"message":..,"answer":..}},
// and log lines. The exit status is 0 whatever the check's outcome; only bad
// flags give 2. Like the application, it first repairs what an interrupted
// install left in DIR (the folder that holds the executable).
//
// For tests only, KIVARA_UPDATE_CLI_KILL_AT=staged|moved-aside|swapped makes
// the process kill itself at that step of the folder swap, as a crash would,
// and KIVARA_UPDATE_CLI_SWAP=renames swaps by two renames even where the file
// system could exchange the folders in one step.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "shell/updater/check.h"
#include "update/install.h"
#include "update/manifest.h"

namespace {

namespace up = kivara::update;

void printLine(FILE* out, const QByteArray& json) {
  const QByteArray line = json + '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), out);
  std::fflush(out);
}

void printLine(FILE* out, const QJsonObject& o) { printLine(out, QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// A JSON value as text; QJsonObject would sort the members, and the
// announcements read status first.
QByteArray jsonText(const QJsonValue& v) {
  const QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

class CliFront : public shell::updater::CheckFront {
 public:
  CliFront(bool offer, QString killAt) : offer_(offer), killAt_(std::move(killAt)) {}

  void status(const QString& status, const std::optional<QString>& error) override {
    printLine(stdout, "{\"status\":" + jsonText(status) + ",\"error\":" +
                          jsonText(error ? QJsonValue(*error) : QJsonValue()) + "}");
  }
  void progress(qint64 chunkLength, std::optional<qint64> contentLength) override {
    printLine(stdout, {{"chunkLength", chunkLength},
                       {"contentLength", contentLength ? QJsonValue(double(*contentLength)) : QJsonValue()}});
  }
  bool ask(const QString& title, const QString& message) override {
    // The first question is the offer; the second, after the install, the
    // restart, which this front always declines.
    const bool answer = asked_++ == 0 && offer_;
    printLine(stderr, {{"dialog", QJsonObject{{"title", title},
                                              {"message", message},
                                              {"answer", answer ? "yes" : "no"}}}});
    return answer;
  }
  void restart() override {}
  void installStep(up::InstallStep step) override {
    static const char* const names[] = {"staged", "moved-aside", "swapped"};
    if (killAt_ == QLatin1String(names[static_cast<int>(step)])) std::raise(SIGKILL);
  }

 private:
  bool offer_;
  QString killAt_;
  int asked_ = 0;
};

int usage(const char* why) {
  std::fprintf(stderr,
               "kivara-update-cli: %s\n"
               "usage: kivara-update-cli --endpoint URL --pubkey BASE64 --install-dir DIR --current-version VERSION\n"
               "                         [--target TARGET --arch ARCH] --offer yes|no --restart no\n"
               "                         [--connect-timeout-ms N] [--idle-timeout-ms N]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // Qt Network's services; the requests run their own event loops

  shell::updater::CheckSettings s;
  s.productName = QStringLiteral("kivara");
  s.target = QString::fromStdString(up::currentTarget());
  s.arch = QString::fromStdString(up::currentArch());
  QString offer, restart, pubkey;
  bool pubkeyGiven = false;

  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    const QString& flag = args[i];
    if (i + 1 >= args.size()) return usage(qPrintable(flag + " needs a value"));
    const QString value = args[++i];
    if (flag == QLatin1String("--endpoint")) s.endpoints << value;
    else if (flag == QLatin1String("--pubkey")) { s.pubkey = value; pubkeyGiven = true; }
    else if (flag == QLatin1String("--install-dir")) s.executableFolder = value;
    else if (flag == QLatin1String("--current-version")) s.currentVersion = value;
    else if (flag == QLatin1String("--target")) s.target = value;
    else if (flag == QLatin1String("--arch")) s.arch = value;
    else if (flag == QLatin1String("--offer")) offer = value;
    else if (flag == QLatin1String("--restart")) restart = value;
    else if (flag == QLatin1String("--connect-timeout-ms") || flag == QLatin1String("--idle-timeout-ms")) {
      bool ok = false;
      const qlonglong ms = value.toLongLong(&ok);
      if (!ok || ms <= 0) return usage(qPrintable(flag + " takes a positive number of milliseconds"));
      (flag == QLatin1String("--connect-timeout-ms") ? s.connectTimeout : s.idleTimeout) = std::chrono::milliseconds(ms);
    }
    else return usage(qPrintable("unknown flag " + flag));
  }
  static const QRegularExpression name(QStringLiteral("^[a-z0-9_]+$"));
  if (s.endpoints.isEmpty()) return usage("--endpoint is required");
  if (!pubkeyGiven || s.pubkey.isEmpty()) return usage("--pubkey is required");
  if (s.executableFolder.isEmpty()) return usage("--install-dir is required");
  if (s.currentVersion.isEmpty()) return usage("--current-version is required");
  if (!up::parseVersion(s.currentVersion.toStdString())) return usage("--current-version is not a semantic version");
  if (!name.match(s.target).hasMatch() || !name.match(s.arch).hasMatch()) {
    return usage("--target and --arch take lower-case names such as linux and x86_64");
  }
  if (offer != QLatin1String("yes") && offer != QLatin1String("no")) return usage("--offer takes yes or no");
  if (restart != QLatin1String("no")) return usage("--restart takes no (there is nothing to restart)");

  try {
    const up::Recovery r = up::recoverAtStart(
        std::filesystem::path(QFile::encodeName(s.executableFolder).toStdString()), s.productName.toStdString());
    if (r != up::Recovery::Nothing) std::fprintf(stderr, "update: %s\n", up::recoveryText(r));
  } catch (const up::UpdateError& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }

  s.exchangeFolders = qEnvironmentVariable("KIVARA_UPDATE_CLI_SWAP") != QLatin1String("renames");
  CliFront front(offer == QLatin1String("yes"), qEnvironmentVariable("KIVARA_UPDATE_CLI_KILL_AT"));
  shell::updater::runCheck(s, front);
  return 0;
}
