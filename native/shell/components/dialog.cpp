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
    on("open", [](Invocation& inv) {
      const bool directory = args::optionalBool(inv, "directory", false);
      const bool multiple = args::optionalBool(inv, "multiple", false);
      const bool recursive = args::optionalBool(inv, "recursive", false);
      const QString title = args::optionalString(inv, "title");
      const QString start = args::optionalPath(inv, "defaultPath");
      QWidget* parent = inv.app->window(inv.windowLabel);
      QStringList picked;
      if (directory) {
        const QString d = QFileDialog::getExistingDirectory(parent, title, start);
        if (!d.isEmpty()) picked << d;
      } else if (multiple) {
        picked = QFileDialog::getOpenFileNames(parent, title, start, filterText(inv));
      } else {
        const QString f = QFileDialog::getOpenFileName(parent, title, start, filterText(inv));
        if (!f.isEmpty()) picked << f;
      }
      // What the user picked is theirs to reach from the page.
      for (const auto& p : picked) {
        if (directory) inv.app->fsScope().allowDirectory(p, recursive);
        else inv.app->fsScope().allowFile(p);
      }
      if (picked.isEmpty()) inv.reply->resolve(QJsonValue());
      else if (multiple) inv.reply->resolve(QJsonArray::fromStringList(picked));
      else inv.reply->resolve(picked.first());
    });
    on("ask", [](Invocation& inv) {
      const QString message = args::requireString(inv, "message");
      const QString title = args::optionalString(inv, "title", inv.app->config().productName);
      const auto answer = QMessageBox::question(inv.app->window(inv.windowLabel), title, message);
      inv.reply->resolve(answer == QMessageBox::Yes);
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
