// The self-update: at start it repairs what an interrupted install left, then
// runs the update check once in the background, asking its questions in
// native dialogs on the main thread and announcing every status and download
// progress to all windows. Pages have no operations here.
#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <filesystem>

#include "shell/app_handle.h"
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
  AppFront(AppHandle& app, bool dialogs) : app_(app), dialogs_(dialogs) {}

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

 private:
  AppHandle& app_;
  bool dialogs_;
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

    // Before any window: an install cut short is repaired whether or not
    // this build checks for updates.
    try {
      const up::Recovery r = up::recoverAtStart(std::filesystem::path(QFile::encodeName(s.executableFolder).toStdString()),
                                                s.productName.toStdString());
      if (r != up::Recovery::Nothing) std::fprintf(stderr, "update: %s\n", up::recoveryText(r));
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
    QTimer::singleShot(0, qApp, [&app, s, dialogs] {
      runtime::spawn([&app, s, dialogs] {
        AppFront front(app, dialogs);
        updater::runCheck(s, front);
      });
    });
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
