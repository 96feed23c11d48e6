// Window creation and control.
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <cmath>

#include "shell/app.h"
#include "shell/app_handle.h"
#include "shell/window.h"
#include "table.h"

namespace shell {

namespace {

// Sizes and positions beyond what a window can take are refused.
constexpr double kMaxExtent = kMaxWindowExtent;

// The range test runs on the unrounded number, and NaN and the infinities are turned away first,
// since lround has no defined result for them. Positions may be negative, as a screen can lie left
// of or above the primary one; sizes start at 0. Halves round away from zero: 799.5 gives 800, and
// a position of -10.5 gives -11.
int checkedExtent(const QString& command, const QString& key, double v, bool position) {
  const double low = position ? -kMaxExtent : 0;
  if (!std::isfinite(v) || v < low || v > kMaxExtent)
    throw CommandError(QStringLiteral("invalid args `%1` for command `%2`: %3 is outside %4 to %5 logical pixels")
                           .arg(key, command, QString::number(v), QString::number(low), QString::number(kMaxExtent)));
  return int(std::lround(v));
}

int extentArg(Invocation& inv, const QString& key, double fallback, bool position) {
  return checkedExtent(inv.command, key, args::optionalNumber(inv, key, fallback), position);
}

// Looks only at values that are numbers and drops the rounded results: this is a gate before
// windowConfigFrom, which does no range checks of its own. A missing key or a value of another
// type passes here and gets its default there.
void checkExtents(const QString& command, const QJsonObject& o) {
  for (const char* key : {"width", "height", "minWidth", "minHeight", "maxWidth", "maxHeight"})
    if (o.value(key).isDouble()) checkedExtent(command, QLatin1String(key), o.value(key).toDouble(), false);
  for (const char* key : {"x", "y"})
    if (o.value(key).isDouble()) checkedExtent(command, QLatin1String(key), o.value(key).toDouble(), true);
}

// Never throws: a key that is missing or of the wrong type falls back to the value given here.
// Passing c.url, c.width and c.height as fallbacks keeps the defaults in WindowConfig as the
// single source, so options without a url open index.html at 800 by 600. fileDropEnabled is not
// read and stays true.
WindowConfig windowConfigFrom(const QJsonObject& o) {
  WindowConfig c;
  c.label = o.value("label").toString();
  c.url = o.value("url").toString(c.url);
  c.title = o.value("title").toString();
  c.width = o.value("width").toInt(c.width);
  c.height = o.value("height").toInt(c.height);
  c.minWidth = o.value("minWidth").toInt(0);
  c.minHeight = o.value("minHeight").toInt(0);
  c.maxWidth = o.value("maxWidth").toInt(0);
  c.maxHeight = o.value("maxHeight").toInt(0);
  // Presence is tested instead of relying on a fallback of 0, because 0 is a real position at the
  // screen edge: without x the result is -1, which leaves the placing to the window system, while
  // an x of 0 stays 0.
  c.x = o.contains("x") ? o.value("x").toInt() : -1;
  c.y = o.contains("y") ? o.value("y").toInt() : -1;
  c.center = o.value("center").toBool(false);
  c.resizable = o.value("resizable").toBool(true);
  c.fullscreen = o.value("fullscreen").toBool(false);
  c.maximized = o.value("maximized").toBool(false);
  c.visible = o.value("visible").toBool(true);
  c.decorations = o.value("decorations").toBool(true);
  c.transparent = o.value("transparent").toBool(false);
  c.focus = o.value("focus").toBool(true);
  c.hiddenTitle = o.value("hiddenTitle").toBool(false);
  c.titleBarTransparent = o.value("titleBarTransparent").toBool(false);
  c.parent = o.value("parent").toString();
  return c;
}

// Without a label, or with null, a command acts on the window it was called from. The result is
// never null, so callers use it unchecked; an unknown label ends the command with an error.
WebWindow* target(Invocation& inv) {
  const QString label = args::optionalString(inv, "label", inv.windowLabel);
  WebWindow* w = inv.app->window(label);
  if (!w) throw CommandError(QStringLiteral("window not found: %1").arg(label));
  return w;
}

QJsonObject size(const QSize& s) { return {{"width", s.width()}, {"height", s.height()}}; }

// The constructor fills the operation table; simple() and query() wrap the handlers that need
// nothing but a window. Each handler does its work first and resolves last, so a CommandError
// thrown on the way leaves the reply unanswered and free to carry the error.
class WindowComponent : public TableComponent {
 public:
  WindowComponent() : TableComponent("window") {
    on("create", [](Invocation& inv) {
      const QJsonValue opts = args::optionalValue(inv, "options");
      if (!opts.isObject()) throw CommandError("invalid args `options` for command `plugin:window|create`: expected a map");
      QString error;
      // Has to come before the conversion to WindowConfig, which holds plain ints and no longer
      // shows what the page sent.
      checkExtents(inv.command, opts.toObject());
      const WindowConfig cfg = windowConfigFrom(opts.toObject());
      // Another address (javascript:, data:, a web site) would run with the
      // bridge of an application window, or block every window in a dialog.
      const QString devUrl = inv.app->config().devUrl;
      // The address is tested in the form pageUrl resolves it to, not as the page wrote it, and
      // before createWindow, so a refused address never gets a window.
      if (!WebWindow::isOwnPage(WebWindow::pageUrl(cfg.url, devUrl), devUrl))
        throw CommandError(QStringLiteral("invalid args `options.url` for command `%1`: %2 is not one of the application's own pages")
                               .arg(inv.command, cfg.url));
      WebWindow* w = inv.app->createWindow(cfg, &error);
      if (!w) throw CommandError(error);
      // Done once the window exists, because centre() needs its actual size and screen. It moves
      // the window last, so center wins over x and y.
      if (cfg.center) centre(w);
      inv.reply->resolve(QJsonValue());
    });
    on("labels", [](Invocation& inv) { inv.reply->resolve(QJsonArray::fromStringList(inv.app->windowLabels())); });
    simple("close", [](WebWindow* w) { w->close(); });
    simple("show", [](WebWindow* w) { w->show(); });
    simple("hide", [](WebWindow* w) { w->hide(); });
    simple("set_focus", [](WebWindow* w) {
      // The order matters: activateWindow has no effect on a hidden window, so it is shown first,
      // and raise is needed because activation alone does not promise to bring it to the top.
      w->show();
      w->raise();
      w->activateWindow();
    });
    simple("center", [](WebWindow* w) { centre(w); });
    simple("maximize", [](WebWindow* w) { w->showMaximized(); });
    // showNormal also ends the minimised and full-screen states, not just the maximised one.
    simple("unmaximize", [](WebWindow* w) { w->showNormal(); });
    simple("toggle_maximize", [](WebWindow* w) { w->isMaximized() ? w->showNormal() : w->showMaximized(); });
    simple("minimize", [](WebWindow* w) { w->showMinimized(); });
    simple("start_dragging", [](WebWindow* w) {
      // The handle is null until the native window has been created; then nothing moves and the
      // command still succeeds. Otherwise the window system takes over the drag.
      if (auto* h = w->windowHandle()) h->startSystemMove();
    });
    on("set_title", [](Invocation& inv) {
      target(inv)->setWindowTitle(args::requireString(inv, "title"));
      inv.reply->resolve(QJsonValue());
    });
    on("set_size", [](Invocation& inv) {
      // Both numbers are read and checked before the window is touched, so a bad height does not
      // leave a new width behind. A missing side takes its default, not the present size: a width
      // of 1000 alone gives 1000 by 600.
      const int width = extentArg(inv, "width", 800, false);
      const int height = extentArg(inv, "height", 600, false);
      target(inv)->resize(width, height);
      inv.reply->resolve(QJsonValue());
    });
    on("set_min_size", [](Invocation& inv) {
      // null lifts the minimum.
      const QJsonValue size = args::optionalValue(inv, "size");
      if (!size.isUndefined() && !size.isNull() && !size.isObject())
        throw CommandError(QStringLiteral("invalid args `size` for command `%1`: expected a map or null").arg(inv.command));
      // A null or missing size becomes an empty object below, so both sides stay 0, which is no
      // minimum. A side left out is 0 as well: {"width": 400} sets 400 by 0.
      int extent[2] = {0, 0};
      int i = 0;
      for (const char* key : {"width", "height"}) {
        const QJsonValue v = size.toObject().value(key);
        if (!v.isUndefined() && !v.isNull() && !v.isDouble())
          throw CommandError(QStringLiteral("invalid args `size.%1` for command `%2`: expected a number").arg(QLatin1String(key), inv.command));
        extent[i++] = checkedExtent(inv.command, QStringLiteral("size.") + key, v.toDouble(0), false);
      }
      target(inv)->setMinimumSize(extent[0], extent[1]);
      inv.reply->resolve(QJsonValue());
    });
    on("set_position", [](Invocation& inv) {
      const int x = extentArg(inv, "x", 0, true);
      const int y = extentArg(inv, "y", 0, true);
      target(inv)->move(x, y);
      inv.reply->resolve(QJsonValue());
    });
    on("set_fullscreen", [](Invocation& inv) {
      WebWindow* w = target(inv);
      // Without the argument the window goes full screen. Leaving through showNormal clears the
      // maximised state too.
      args::optionalBool(inv, "fullscreen", true) ? w->showFullScreen() : w->showNormal();
      inv.reply->resolve(QJsonValue());
    });
    // The web view's own editing commands, as a text field's menu gives them:
    // what the application's Edit menu does while a field has the focus.
    on("edit", [](Invocation& inv) {
      // Built on the first call and shared by later ones. Names match exactly, including case, and
      // only these six actions can be reached from a page.
      static const QHash<QString, QWebEnginePage::WebAction> actions{
          {"cut", QWebEnginePage::Cut},           {"copy", QWebEnginePage::Copy}, {"paste", QWebEnginePage::Paste},
          {"select-all", QWebEnginePage::SelectAll}, {"undo", QWebEnginePage::Undo}, {"redo", QWebEnginePage::Redo}};
      const QString name = args::requireString(inv, "action");
      const auto it = actions.find(name);
      if (it == actions.end())
        throw CommandError(QStringLiteral("invalid args `action` for command `%1`: unknown editing action \"%2\"").arg(inv.command, name));
      target(inv)->view()->triggerPageAction(*it);
      inv.reply->resolve(QJsonValue());
    });
    // The check mark of a checkable menu item, in every window's menu bar.
    on("set_menu_item_checked", [](Invocation& inv) {
      const QString id = args::requireString(inv, "id");
      const bool checked = args::optionalBool(inv, "checked", true);
      // The menu operation exists on App, not on the AppHandle interface, hence the cast. A failed
      // cast and an unknown id give the same error.
      auto* app = dynamic_cast<App*>(inv.app);
      if (!app || !app->setMenuItemChecked(id, checked))
        throw CommandError(QStringLiteral("no checkable menu item \"%1\"").arg(id));
      inv.reply->resolve(QJsonValue());
    });
    query("is_maximized", [](WebWindow* w) { return QJsonValue(w->isMaximized()); });
    query("is_minimized", [](WebWindow* w) { return QJsonValue(w->isMinimized()); });
    query("is_fullscreen", [](WebWindow* w) { return QJsonValue(w->isFullScreen()); });
    query("is_visible", [](WebWindow* w) { return QJsonValue(w->isVisible()); });
    query("inner_size", [](WebWindow* w) { return QJsonValue(size(w->size())); });
    // frameGeometry includes the title bar and borders, which size() above leaves out.
    query("outer_size", [](WebWindow* w) { return QJsonValue(size(w->frameGeometry().size())); });
    // Reports the frame's corner, the same point that move() places in set_position.
    query("outer_position", [](WebWindow* w) {
      return QJsonValue(QJsonObject{{"x", w->frameGeometry().x()}, {"y", w->frameGeometry().y()}});
    });
    query("title", [](WebWindow* w) { return QJsonValue(w->windowTitle()); });
  }

 private:
  // Uses the area left free by panels and docks. With 1920 by 1040 free at the origin, the centre
  // is (959, 519), so an 800 by 600 window moves to (559, 219). With no screen at all it stays
  // where it is.
  static void centre(WebWindow* w) {
    if (QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) {
      const QRect r = s->availableGeometry();
      w->move(r.center() - QPoint(w->width() / 2, w->height() / 2));
    }
  }
  // Looks the window up on every call, as windows come and go after registration. It is not used
  // again once f returns, so f may close it.
  void simple(const QString& op, std::function<void(WebWindow*)> f) {
    on(op, [f](Invocation& inv) {
      f(target(inv));
      inv.reply->resolve(QJsonValue());
    });
  }
  void query(const QString& op, std::function<QJsonValue(WebWindow*)> f) {
    on(op, [f](Invocation& inv) { inv.reply->resolve(f(target(inv))); });
  }
};

}  // namespace

std::unique_ptr<Component> makeWindowComponent() { return std::make_unique<WindowComponent>(); }

}  // namespace shell
