// Native file choosers and questions. What the user picks is granted to the file scope.
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>

#include "shell/app_handle.h"
#include "shell/scope.h"
#include "shell/window.h"
#include "table.h"

namespace shell {

namespace {

class DialogComponent : public TableComponent {
 public:
  DialogComponent() : TableComponent("dialog") {
    // Dialogs open without a loop of their own: the request is answered when
    // the dialog closes, and meanwhile every window and its page keep working.
    on("open", [](Invocation& inv) {
      const bool directory = args::optionalBool(inv, "directory", false);
      const bool multiple = args::optionalBool(inv, "multiple", false);
      const bool recursive = args::optionalBool(inv, "recursive", false);
      const QString title = args::optionalString(inv, "title");
      const QString start = args::optionalPath(inv, "defaultPath");
      auto* d = new QFileDialog(inv.app->window(inv.windowLabel), title, start, filterText(inv));
      d->setAttribute(Qt::WA_DeleteOnClose);
      // Tests drive Qt's own dialog; the platform's may live in another process.
      if (inv.app->config().testHooks) d->setOption(QFileDialog::DontUseNativeDialog);
      if (directory) {
        d->setFileMode(QFileDialog::Directory);
        d->setOption(QFileDialog::ShowDirsOnly);
      } else {
        d->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
      }
      auto reply = inv.reply;
      AppHandle* app = inv.app;
      QObject::connect(d, &QFileDialog::finished, d, [d, reply, app, directory, multiple, recursive](int result) {
        const QStringList picked = result == QDialog::Accepted ? d->selectedFiles() : QStringList();
        // What the user picked is theirs to reach from the page.
        for (const auto& p : picked) {
          if (directory) app->fsScope().allowDirectory(p, recursive);
          else app->fsScope().allowFile(p);
        }
        if (picked.isEmpty()) reply->resolve(QJsonValue());
        else if (multiple) reply->resolve(QJsonArray::fromStringList(picked));
        else reply->resolve(picked.first());
      });
      d->open();
    });
    on("ask", [](Invocation& inv) {
      const QString message = args::requireString(inv, "message");
      const QString title = args::optionalString(inv, "title", inv.app->config().productName);
      auto* box = new QMessageBox(QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No,
                                  inv.app->window(inv.windowLabel));
      box->setAttribute(Qt::WA_DeleteOnClose);
      auto reply = inv.reply;
      QObject::connect(box, &QMessageBox::finished, box,
                       [reply](int result) { reply->resolve(result == QMessageBox::Yes); });
      box->open();
    });
  }

 private:
  static QString filterText(Invocation& inv) {
    QStringList parts;
    for (const auto& f : args::optionalValue(inv, "filters").toArray()) {
      const QJsonObject o = f.toObject();
      QStringList globs;
      for (const auto& e : o.value("extensions").toArray()) globs << "*." + e.toString();
      parts << QStringLiteral("%1 (%2)").arg(o.value("name").toString(), globs.join(' '));
    }
    return parts.join(";;");
  }
};

}  // namespace

std::unique_ptr<Component> makeDialogComponent() { return std::make_unique<DialogComponent>(); }

}  // namespace shell
