// The self-update: at start it repairs what an interrupted install left, then
// runs the update check once in the background, asking its questions in
// native dialogs on the main thread and announcing every status and download
// progress to all windows. Pages have no operations here.
#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "shell/app_handle.h"
#include "shell/platform/platform.h"
#include "shell/runtime.h"
#include "shell/updater/check.h"
#include "shell/updater/main_thread_question.h"
#include "table.h"
#include "update/manifest.h"

namespace shell {

namespace {

namespace up = kivara::update;

// Event names of the announcements.
constexpr const char* kStatusEvent = "updater:status";
constexpr const char* kProgressEvent = "updater:download-progress";

class AppFront : public updater::CheckFront {
 public:
  AppFront(AppHandle& app, bool dialogs, bool holdBetweenRenames)
      : app_(app), dialogs_(dialogs), holdBetweenRenames_(holdBetweenRenames) {}

  void status(const QString& status, const std::optional<QString>& error) override {
    // The log line is what a user or a test can read after the fact: no page
    // may be listening yet when the check ends early.
    if (error) std::fprintf(stderr, "update check: %s: %s\n", qPrintable(status), qPrintable(*error));
    else std::fprintf(stderr, "update check: %s\n", qPrintable(status));
    app_.emitAll(QString::fromLatin1(kStatusEvent),
                 QJsonObject{{"status", status}, {"error", error ? QJsonValue(*error) : QJsonValue()}});
  }

  void progress(qint64 chunkLength, std::optional<qint64> contentLength) override {
    app_.emitAll(QString::fromLatin1(kProgressEvent),
                 QJsonObject{{"chunkLength", chunkLength},
                             {"contentLength", contentLength ? QJsonValue(double(*contentLength)) : QJsonValue()}});
  }

  bool ask(const QString& title, const QString& message) override {
    // Without the built-in dialog nobody could agree, and nothing is
    // installed unasked.
    if (!dialogs_ || cancelled()) return false;
    std::fprintf(stderr, "update check: asking \"%s\"\n", qPrintable(title));
    // The worker waits, the main thread never does: a quit while the
    // question is up (or before the main thread got to it) ends the wait at
    // once, as a No, instead of holding the exit until its grace runs out.
    const std::optional<bool> yes = updater::askOnMainThread(
        [title, message](updater::Answer answer) {
          if (runtime::shuttingDown()) {
            answer(false);
            return;
          }
          auto* box = new QMessageBox(QMessageBox::Information, title, message, QMessageBox::Yes | QMessageBox::No);
          box->setDefaultButton(QMessageBox::Yes);
          box->setWindowModality(Qt::ApplicationModal);
          box->setAttribute(Qt::WA_DeleteOnClose);
          QObject::connect(box, &QMessageBox::finished, box,
                           [answer](int result) { answer(result == QMessageBox::Yes); });
          QObject::connect(qApp, &QCoreApplication::aboutToQuit, box, [box] { box->done(QMessageBox::No); });
          box->open();
        },
        [this] { return cancelled(); });
    return yes.value_or(false);
  }

  void restart() override {
    QMetaObject::invokeMethod(qApp, [&app = app_] { app.relaunch(); }, Qt::QueuedConnection);
  }

  bool cancelled() override { return runtime::shuttingDown(); }

  void installStep(up::InstallStep step) override {
    if (step != up::InstallStep::MovedAside || !holdBetweenRenames_) return;
    std::fprintf(stderr, "update: holding between the two renames\n");
    while (!cancelled()) QThread::msleep(50);
    // Leaves the disk as a crash at this point would.
    throw up::UpdateError("the install was stopped between its two renames");
  }

 private:
  AppHandle& app_;
  bool dialogs_;
  bool holdBetweenRenames_;
};

class UpdaterComponent : public Component {
 public:
  QString name() const override { return QStringLiteral("updater"); }

  void initialize(AppHandle& app, const QJsonValue& config) override {
    (void)config;
    const ShellConfig& c = app.config();
    updater::CheckSettings s;
    s.productName = c.productName;
    s.currentVersion = c.version;
    s.endpoints = c.updater.endpoints;
    s.pubkey = c.updater.pubkey;
    s.target = QString::fromStdString(up::currentTarget());
    s.arch = QString::fromStdString(up::currentArch());
    s.executableFolder = QCoreApplication::applicationDirPath();
    s.exchangeFolders = c.updater.exchangeFolders;

    // Before any window: an install cut short is repaired whether or not
    // this build checks for updates.
    try {
      const std::filesystem::path executableFolder(QFile::encodeName(s.executableFolder).toStdString());
      const std::optional<std::filesystem::path> restored =
          up::installFolderOfBackup(executableFolder, s.productName.toStdString());
      // Taken before the recovery moves the file (the system follows it).
      const std::filesystem::path self(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
      const up::Recovery r = up::recoverAtStart(executableFolder, s.productName.toStdString());
      if (r != up::Recovery::Nothing) std::fprintf(stderr, "update: %s\n", up::recoveryText(r));
      if (restored && r == up::Recovery::RolledBack) startAgainFrom(*restored / self.lexically_relative(up::backupFolderOf(*restored)));
    } catch (const up::UpdateError& e) {
      std::fprintf(stderr, "update: %s\n", e.what());
    }

    if (!c.updater.active) {
      if (c.updater.announceInactive)
        std::fprintf(stderr, "update check: inactive%s\n",
                     c.updater.pubkey.isEmpty() ? " (this build carries no update public key)" : "");
      return;
    }
    // Once the event loop runs, which is after the windows and the set-up hook.
    const bool dialogs = c.updater.dialog;
    const bool hold = c.updater.holdBetweenRenames;
    QTimer::singleShot(0, qApp, [&app, s, dialogs, hold] {
      runtime::spawn([&app, s, dialogs, hold] {
        AppFront front(app, dialogs, hold);
        updater::runCheck(s, front);
      });
    });
  }

  // Started from the backup a crash between the two renames left, the
  // program now lies in the install folder again, where its launcher entry
  // points and where a later update and relaunch look: it starts again from
  // there, before any window, with the same arguments.
  static void startAgainFrom(const std::filesystem::path& executable) {
    const QByteArray program(executable.c_str());
    QList<QByteArray> arguments{program};
    for (const QString& a : QCoreApplication::arguments().mid(1)) arguments << QFile::encodeName(a);
    std::vector<char*> argv;
    for (QByteArray& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fprintf(stderr, "update: starting again from %s\n", program.constData());
    const int err = platform::replaceProcess(program, argv.data());
    std::fprintf(stderr, "update: could not start again from the install folder: %s\n", std::strerror(err));
  }

  bool handle(const QString& operation, Invocation& inv) override {
    (void)operation;
    (void)inv;
    return false;
  }
};

}  // namespace

std::unique_ptr<Component> makeUpdaterComponent() { return std::make_unique<UpdaterComponent>(); }

}  // namespace shell
