// Operations that let end-to-end tests act as the user where the page cannot:
// answer the open modal dialog, drop files onto a window, choose a menu item,
// see what the last drag offered and choose from the open popup menu.
// Each goes through the same objects a user's action does (the dialog the
// dialog command opened, the window's own drop handling, the menu's QAction),
// so the code under test is the code users run. Registered only when the
// application is built with ShellConfig::testHooks.
#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QPixmap>
#include <QApplication>
#include <QCryptographicHash>
#include <QDrag>
#include <QDropEvent>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <mutex>

#include "shell/app.h"
#include "shell/test_hooks.h"
#include "shell/window.h"
#include "table.h"

namespace shell {

namespace test_hooks {

namespace {
std::mutex mu;
QJsonObject last;
}  // namespace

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
  for (const auto& [flag, name] : {std::pair{Qt::CopyAction, "copy"}, {Qt::MoveAction, "move"}, {Qt::LinkAction, "link"}})
    if (offered & flag) actions << QString::fromLatin1(name);
  d.insert("formats", formats);
  d.insert("data", data);
  d.insert("urls", urls);
  d.insert("actions", actions);
  d.insert("pixmap", QJsonObject{{"width", drag.pixmap().width()}, {"height", drag.pixmap().height()}});
  std::lock_guard lock(mu);
  last = d;
}

QJsonObject lastDrag() {
  std::lock_guard lock(mu);
  return last;
}

}  // namespace test_hooks

namespace {

constexpr int kPollMs = 50;

QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

QMenuBar* menuBarOf(Invocation& inv) {
  auto* app = dynamic_cast<App*>(inv.app);
  const QString label = args::optionalString(inv, "label", inv.windowLabel);
  WebWindow* w = app ? app->window(label) : nullptr;
  QMenuBar* bar = w ? w->findChild<QMenuBar*>() : nullptr;
  if (!bar)
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* shared = qobject_cast<QMenuBar*>(top)) bar = shared;
  if (!bar) throw CommandError(QStringLiteral("no menu bar for window %1").arg(label));
  return bar;
}

QJsonArray describe(const QMenu* menu) {
  QJsonArray out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) out << QJsonObject{{"separator", true}};
    else out << QJsonObject{{"text", a->text()}, {"enabled", a->isEnabled()}};
  }
  return out;
}

void press(QMenu* menu, int key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(menu, &down);
}

QString fileModeName(QFileDialog::FileMode m) {
  switch (m) {
    case QFileDialog::AnyFile: return QStringLiteral("any");
    case QFileDialog::ExistingFile: return QStringLiteral("file");
    case QFileDialog::Directory: return QStringLiteral("directory");
    case QFileDialog::ExistingFiles: return QStringLiteral("files");
  }
  return {};
}

// What the dialog showed, for the test to check, then the answer it was given.
QJsonObject answerFileDialog(QFileDialog* d, const QJsonObject& a) {
  QJsonObject seen{{"kind", "file"},
                   {"title", d->windowTitle()},
                   {"directory", d->directory().absolutePath()},
                   {"filters", QJsonArray::fromStringList(d->nameFilters())},
                   {"mode", fileModeName(d->fileMode())}};
  if (!a.value("accept").toBool(true)) {
    d->reject();
    return seen;
  }
  const QJsonArray files = a.value("files").toArray();
  const QString folder = a.value("folder").toString();
  if (!folder.isEmpty()) {
    d->setDirectory(folder);
    if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->clear();
  } else if (files.size() == 1) {
    d->selectFile(files.first().toString());
  } else if (!files.isEmpty()) {
    // The widget dialog takes several names as "a" "b" in its name field;
    // absolute names may come from any folder.
    QStringList quoted;
    for (const auto& f : files) quoted << '"' + f.toString() + '"';
    if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(quoted.join(' '));
  }
  static_cast<QDialog*>(d)->accept();  // QFileDialog keeps its override protected
  return seen;
}

QJsonObject answerMessageBox(QMessageBox* box, const QJsonObject& a) {
  QJsonObject seen{{"kind", "message"},
                   {"title", box->windowTitle()},
                   {"text", box->text()},
                   {"informativeText", box->informativeText()}};
  const QString wanted = a.value("button").toString();
  for (QAbstractButton* b : box->buttons()) {
    if (b->text().remove('&').compare(wanted, Qt::CaseInsensitive) == 0) {
      b->click();
      return seen;
    }
  }
  throw CommandError(QStringLiteral("the message box has no button \"%1\"").arg(wanted));
}

class TestingComponent : public TableComponent {
 public:
  TestingComponent() : TableComponent("test") {
    // Waits for the application's open dialog, then answers it as a user
    // would: {accept, files | folder} for a file dialog, {button} for a
    // message box. Answers what the dialog showed.
    on("answer_dialog", [](Invocation& inv) {
      const QJsonObject a = inv.args;
      const int timeoutMs = a.value("timeoutMs").toInt(10000);
      auto reply = inv.reply;
      auto* timer = new QTimer(qApp);
      QObject::connect(timer, &QTimer::timeout, timer, [timer, waited = 0, reply, a, timeoutMs]() mutable {
        QFileDialog* fileDialog = nullptr;
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (!w->isVisible()) continue;
          if (auto* f = qobject_cast<QFileDialog*>(w)) fileDialog = f;
          else if (auto* b = qobject_cast<QMessageBox*>(w)) box = b;
        }
        if (!fileDialog && !box && (waited += kPollMs) < timeoutMs) return;
        timer->stop();
        timer->deleteLater();
        try {
          if (!fileDialog && !box) throw CommandError(QStringLiteral("no dialog opened within %1 ms").arg(timeoutMs));
          reply->resolve(fileDialog ? answerFileDialog(fileDialog, a) : answerMessageBox(box, a));
        } catch (const CommandError& e) {
          reply->reject(e.text());
        }
      });
      timer->start(kPollMs);
    });

    // Drags the given file URLs over the window and drops them, as the window
    // system delivers a user's drop: enter, move, drop, at the window's centre,
    // to the widget there. Answers whether the drop was accepted. `formats`
    // adds data the way another program offers it (a browser's
    // text/x-moz-url, an image's bytes): [{type, text} | {type, base64}],
    // text in UTF-16 when `utf16` is set.
    on("drop", [](Invocation& inv) {
      WebWindow* w = inv.app->window(args::optionalString(inv, "label", inv.windowLabel));
      if (!w) throw CommandError(QStringLiteral("window not found"));
      QList<QUrl> urls;
      for (const auto& u : args::optionalValue(inv, "urls").toArray()) urls << QUrl(u.toString(), QUrl::StrictMode);
      QWidget* target = w->view()->focusProxy() ? w->view()->focusProxy() : w->view();
      const QPoint at = target->rect().center();
      QMimeData mime;
      if (!urls.isEmpty()) mime.setUrls(urls);
      for (const auto& f : args::optionalValue(inv, "formats").toArray()) {
        const QJsonObject o = f.toObject();
        const QString type = o.value(QStringLiteral("type")).toString();
        if (type.isEmpty()) throw CommandError(QStringLiteral("a format without a type"));
        QByteArray data;
        if (o.contains(QStringLiteral("base64"))) {
          data = QByteArray::fromBase64(o.value(QStringLiteral("base64")).toString().toLatin1());
        } else {
          const QString text = o.value(QStringLiteral("text")).toString();
          data = o.value(QStringLiteral("utf16")).toBool()
                     ? QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)
                     : text.toUtf8();
        }
        mime.setData(type, data);
      }
      QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &move);
      QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &drop);
      inv.reply->resolve(QJsonObject{{"accepted", drop.isAccepted()}});
    });

    // Chooses a menu item through its own action, in the menu bar the given
    // window shows (or the application's one where the bar is shared).
    on("trigger_menu", [](Invocation& inv) {
      auto* app = dynamic_cast<App*>(inv.app);
      const QString label = args::optionalString(inv, "label", inv.windowLabel);
      const QString id = args::requireString(inv, "id");
      QAction* action = app ? app->menuAction(label, id) : nullptr;
      if (!action) throw CommandError(QStringLiteral("no menu item \"%1\" for window %2").arg(id, label));
      // Answered first: the item may end the application.
      inv.reply->resolve(QJsonValue());
      QTimer::singleShot(0, action, &QAction::trigger);
    });

    // The menu bar of the given window (or the shared one): each submenu's
    // title and items, with the id, keys, and check mark of each.
    on("menu_bar", [](Invocation& inv) {
      QMenuBar* bar = menuBarOf(inv);
      QJsonArray menus;
      for (QAction* m : bar->actions()) {
        if (!m->menu()) continue;
        QJsonArray items;
        for (QAction* a : m->menu()->actions()) {
          if (a->isSeparator()) {
            items << QJsonObject{{"separator", true}};
            continue;
          }
          QJsonArray keys;
          for (const QKeySequence& k : a->shortcuts()) keys << k.toString(QKeySequence::PortableText);
          items << QJsonObject{{"id", a->objectName()},
                               {"text", a->text()},
                               {"keys", keys},
                               {"enabled", a->isEnabled()},
                               {"checkable", a->isCheckable()},
                               {"checked", a->isChecked()}};
        }
        menus << QJsonObject{{"title", m->text()}, {"items", items}};
      }
      inv.reply->resolve(menus);
    });
    // Opens the menu bar's submenu with that title, as a click on it would.
    on("open_menu_bar_menu", [](Invocation& inv) {
      QMenuBar* bar = menuBarOf(inv);
      const QString title = args::requireString(inv, "title");
      for (QAction* m : bar->actions()) {
        if (m->menu() && m->text() == title) {
          bar->window()->activateWindow();
          bar->setActiveAction(m);
          inv.reply->resolve(QJsonValue());
          return;
        }
      }
      throw CommandError(QStringLiteral("the menu bar has no menu %1").arg(title));
    });
    // The whole screen as a PNG (base64), native menus and dialogs included.
    on("grab_screen", [](Invocation& inv) {
      QScreen* screen = QGuiApplication::primaryScreen();
      if (!screen) throw CommandError(QStringLiteral("no screen"));
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      screen->grabWindow(0).save(&buffer, "PNG");
      inv.reply->resolve(QString::fromLatin1(png.toBase64()));
    });

    // The drag offered last and the open popup menu (see test_hooks.h).
    on("last_drag", [](Invocation& inv) { inv.reply->resolve(test_hooks::lastDrag()); });
    on("menu_items", [](Invocation& inv) {
      QMenu* menu = openMenu();
      inv.reply->resolve(menu ? QJsonValue(describe(menu)) : QJsonValue());
    });
    on("menu_choose", [](Invocation& inv) {
      const QString text = args::requireString(inv, "text");
      QMenu* menu = openMenu();
      if (!menu) throw CommandError(QStringLiteral("no menu is open"));
      QAction* chosen = nullptr;
      for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->text() == text) chosen = a;
      if (!chosen) throw CommandError(QStringLiteral("the open menu has no entry %1").arg(text));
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
};

}  // namespace

std::unique_ptr<Component> makeTestingComponent() { return std::make_unique<TestingComponent>(); }

}  // namespace shell
