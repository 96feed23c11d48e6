// Test-only operations, answered only when the configuration's testHooks is
// on (otherwise the component reports every operation unknown, as if absent):
//   last_drag             the drag offered last (see test_hooks.h)
//   menu_items            the open popup menu's entries, or null
//   menu_choose {text}    chooses the entry with that text as a person would
//                         (keyboard: move to it, press Return)
//   menu_dismiss          closes the open popup menu without a choice
#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDrag>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <mutex>

#include "shell/app_handle.h"
#include "shell/test_hooks.h"
#include "table.h"

namespace shell {

namespace test_hooks {

namespace {
// Lets tests inspect the last drag and drive the open popup menu. Whoever starts a drag passes it
// to recordDrag, which stores a JSON summary in last; lastDrag hands out a copy, and both hold mu
// while touching it. The menu operations keep no state: each looks up the active popup again and
// works on it with key events.
std::mutex mu;
// Empty until a drag is recorded; each new one replaces the whole summary.
QJsonObject last;
}  // namespace

// Contents are reduced to a size and SHA-256 per format, enough to compare without carrying the
// bytes. A drag without mime data gives empty lists.
void recordDrag(const QDrag& drag, Qt::DropActions offered) {
  QJsonObject d;
  QJsonArray formats;
  QJsonObject data;
  const QMimeData* mime = drag.mimeData();
  for (const QString& f : mime ? mime->formats() : QStringList()) {
    formats << f;
    const QByteArray bytes = mime->data(f);
    data.insert(f, QJsonObject{{"size", bytes.size()},
                               {"sha256", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}});
  }
  QJsonArray urls;
  if (mime)
    for (const QUrl& u : mime->urls()) urls << u.toString(QUrl::FullyEncoded);
  QJsonArray actions;
  // Offered is a set of flags: copy and link together give ["copy", "link"], in this fixed order.
  for (const auto& [flag, name] : {std::pair{Qt::CopyAction, "copy"}, {Qt::MoveAction, "move"}, {Qt::LinkAction, "link"}})
    if (offered & flag) actions << QString::fromLatin1(name);
  d.insert("formats", formats);
  d.insert("data", data);
  d.insert("urls", urls);
  d.insert("actions", actions);
  d.insert("pixmap", QJsonObject{{"width", drag.pixmap().width()}, {"height", drag.pixmap().height()}});
  // Locked only for the assignment, since producing the mime data above may run other code.
  std::lock_guard lock(mu);
  last = d;
}

QJsonObject lastDrag() {
  std::lock_guard lock(mu);
  return last;
}

}  // namespace test_hooks

namespace {

// Null when no popup is open or the active one is not a QMenu, such as a combo box list.
QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// Texts keep any "&" mnemonic marker, and menu_choose compares against the same raw text, so
// "&Copy" must be asked for as "&Copy".
QJsonArray describe(const QMenu* menu) {
  QJsonArray out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) out << QJsonObject{{"separator", true}};
    else out << QJsonObject{{"text", a->text()}, {"enabled", a->isEnabled()}};
  }
  return out;
}

// Delivered synchronously, so the menu has handled the key when this returns and the event can
// live on the stack.
void press(QMenu* menu, int key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(menu, &down);
}

class TestHooksComponent : public TableComponent {
 public:
  TestHooksComponent() : TableComponent("test") {
    on("last_drag", [](Invocation& inv) { inv.reply->resolve(test_hooks::lastDrag()); });
    on("menu_items", [](Invocation& inv) {
      QMenu* menu = openMenu();
      inv.reply->resolve(menu ? QJsonValue(describe(menu)) : QJsonValue());
    });
    on("menu_choose", [](Invocation& inv) {
      const QString text = args::requireString(inv, "text");
      QMenu* menu = openMenu();
      if (!menu) throw CommandError(QStringLiteral("no menu is open"));
      // Among entries with equal text the last one is taken.
      QAction* chosen = nullptr;
      for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->text() == text) chosen = a;
      if (!chosen) throw CommandError(QStringLiteral("the open menu has no entry %1").arg(text));
      // Return acts on the active entry, so it has to be set before the key is sent.
      menu->setActiveAction(chosen);
      press(menu, Qt::Key_Return);
      inv.reply->resolve(QJsonValue());
    });
    on("menu_dismiss", [](Invocation& inv) {
      QMenu* menu = openMenu();
      if (!menu) throw CommandError(QStringLiteral("no menu is open"));
      press(menu, Qt::Key_Escape);
      inv.reply->resolve(QJsonValue());
    });
  }

  bool handle(const QString& op, Invocation& inv) override {
    // The setting is read on every call; when off, the table is not consulted and false is
    // returned, just as for an operation it lacks.
    return inv.app->config().testHooks && TableComponent::handle(op, inv);
  }
};

}  // namespace

std::unique_ptr<Component> makeTestHooksComponent() { return std::make_unique<TestHooksComponent>(); }

}  // namespace shell
