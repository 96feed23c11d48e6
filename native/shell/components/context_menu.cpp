// Native context menus at the pointer. The page names the event each entry
// emits; the component emits it to the window that asked, with the entry's
// payload (or null), and "menu-did-close" when the menu closes, chosen or not,
// after the chosen entry's event.
//
//   popup {items: [item]}
//     item: {label, event?, payload?, disabled?, checked?, shortcut?,
//            subitems?: [item]} or {is_separator: true}
//   answers once the menu is showing. A menu still open when the next one is
//   asked for closes first, and its "menu-did-close" goes out before the
//   answer.
#include <QAction>
#include <QCursor>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "shell/app_handle.h"
#include "shell/window.h"
#include "table.h"

namespace shell {

namespace {

const QString kClosed = QStringLiteral("menu-did-close");

void addItems(QMenu* menu, const QJsonArray& items, AppHandle* app, const QString& label, int depth) {
  if (depth > 8) throw CommandError(QStringLiteral("menu items nest too deeply"));
  for (const auto& v : items) {
    const QJsonObject item = v.toObject();
    if (item.value("is_separator").toBool()) {
      menu->addSeparator();
      continue;
    }
    const QString text = item.value("label").toString();
    if (item.contains("subitems")) {
      QMenu* sub = menu->addMenu(text);
      sub->setEnabled(!item.value("disabled").toBool());
      addItems(sub, item.value("subitems").toArray(), app, label, depth + 1);
      continue;
    }
    QAction* action = menu->addAction(text);
    action->setEnabled(!item.value("disabled").toBool());
    if (item.contains("checked")) {
      action->setCheckable(true);
      action->setChecked(item.value("checked").toBool());
    }
    const QString shortcut = item.value("shortcut").toString();
    if (!shortcut.isEmpty()) action->setShortcut(QKeySequence(shortcut));
    const QString event = pageEventName(QStringLiteral("plugin:context_menu|popup"), item.value("event").toString());
    if (event.isEmpty()) continue;
    const QJsonValue payload = item.contains("payload") ? item.value("payload") : QJsonValue();
    QObject::connect(action, &QAction::triggered, action, [app, label, event, payload] { app->emitTo(label, event, payload); });
  }
}

class ContextMenuComponent : public TableComponent {
 public:
  ContextMenuComponent() : TableComponent("context_menu") {
    on("popup", [this](Invocation& inv) {
      const QJsonValue items = args::optionalValue(inv, "items");
      if (!items.isArray()) throw CommandError(QStringLiteral("invalid args `items` for command %1: expected a list").arg(inv.command));
      WebWindow* window = inv.app->window(inv.windowLabel);
      if (!window) throw CommandError(QStringLiteral("unsupported window handle"));
      closeOpenMenu(inv.app);

      auto* menu = new QMenu(window);
      AppHandle* app = inv.app;
      const QString label = inv.windowLabel;
      try {
        addItems(menu, items.toArray(), app, label, 0);
      } catch (...) {
        delete menu;  // refused before it was shown
        throw;
      }
      // A chosen entry is triggered after the menu hid; the close waits a turn
      // of the event loop so that it follows the entry's event.
      QObject::connect(menu, &QMenu::aboutToHide, menu, [this, app, label, menu] {
        // From here on its close is on its way; a next menu need not close it.
        if (open_ == menu) open_ = nullptr;
        QTimer::singleShot(0, menu, [app, label, menu] {
          app->emitTo(label, kClosed, QJsonValue());
          menu->deleteLater();
        });
      });
      open_ = menu;
      openLabel_ = label;
      menu->popup(QCursor::pos());
      inv.reply->resolve(QJsonValue());
    });
  }

 private:
  // The page's listeners for the next menu are already waiting, so the
  // earlier menu's close goes out now, before the next answer, and the page
  // can tell it apart by that order.
  void closeOpenMenu(AppHandle* app) {
    if (!open_) return;
    QMenu* menu = open_;
    open_ = nullptr;
    QObject::disconnect(menu, &QMenu::aboutToHide, nullptr, nullptr);
    menu->close();
    menu->deleteLater();
    app->emitTo(openLabel_, kClosed, QJsonValue());
  }

  QPointer<QMenu> open_;
  QString openLabel_;
};

}  // namespace

std::unique_ptr<Component> makeContextMenuComponent() { return std::make_unique<ContextMenuComponent>(); }

}  // namespace shell
