// Native file choosers and questions. What the user picks is granted to the file scope.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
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
        QStringList picked = result == QDialog::Accepted ? d->selectedFiles() : QStringList();
        if (result == QDialog::Accepted && multiple) picked << typedButMissing(d, picked);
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
  // Qt's own dialog answers several typed names ("a" "b") with only those it
  // found in its list, so a name that does not exist would vanish without a
  // word; handed on, it fails its import with a reason like any other.
  static QStringList typedButMissing(QFileDialog* d, const QStringList& picked) {
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!edit || !edit->text().contains(QLatin1Char('"'))) return {};
    const QStringList tokens = edit->text().split(QLatin1Char('"'));
    QStringList missing;
    // Odd tokens are the names, even ones what stands between them.
    for (qsizetype i = 1; i < tokens.size(); i += 2) {
      if (tokens[i].isEmpty()) continue;
      const QString path = QDir::cleanPath(d->directory().absoluteFilePath(tokens[i]));
      if (!picked.contains(path) && !missing.contains(path) && !QFileInfo::exists(path)) missing << path;
    }
    return missing;
  }

  static QString filterText(Invocation& inv) {
    QStringList parts;
    for (const auto& f : args::optionalValue(inv, "filters").toArray()) {
      const QJsonObject o = f.toObject();
      QStringList globs;
      // "*" stands for every name, with or without an extension.
      for (const auto& e : o.value("extensions").toArray())
        globs << (e.toString() == QLatin1String("*") ? QStringLiteral("*") : "*." + e.toString());
      parts << QStringLiteral("%1 (%2)").arg(o.value("name").toString(), globs.join(' '));
    }
    return parts.join(";;");
  }
};

}  // namespace

std::unique_ptr<Component> makeDialogComponent() { return std::make_unique<DialogComponent>(); }

}  // namespace shell
