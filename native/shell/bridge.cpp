#include "bridge.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>

#include "app.h"
#include "json.h"
#include "window.h"

namespace shell {

Bridge::Bridge(App* app, WebWindow* window) : QObject(window), app_(app), window_(window) {}

void Bridge::invoke(int id, const QString& command, const QString& argsJson) {
  QPointer<Bridge> self(this);
  // Answers may come from any thread. Each is posted to the application
  // object, which outlives every window; whether this window still exists is
  // asked only on the main thread, where windows are destroyed, so an answer
  // for a closed window is dropped instead of reaching a dead object. The
  // route is held by shared ownership and closes with the App, so an answer
  // from work abandoned at exit is dropped too.
  std::shared_ptr<AnswerRoute> route = app_->answerRoute();
  auto reply = std::make_shared<Reply>([self, route, id](bool ok, QByteArray text) {
    std::lock_guard lock(route->mu);
    if (!route->target) return;
    QMetaObject::invokeMethod(
        route->target,
        [self, id, ok, text = std::move(text)] {
          if (self) emit self->answered(id, ok, QString::fromUtf8(text));
        },
        Qt::QueuedConnection);
  });
  Invocation inv;
  inv.command = command;
  inv.windowLabel = window_->label();
  inv.reply = reply;
  inv.app = app_;
  QJsonValue args;
  QString error;
  if (argsJson.isEmpty()) {
    args = QJsonObject();
  } else if (!json::parse(argsJson.toUtf8(), &args, &error)) {
    reply->reject(QStringLiteral("invalid args for command %1: %2").arg(command, error));
    return;
  }
  if (!args.isObject()) {
    reply->reject(QStringLiteral("invalid args for command %1: expected a map, found %2").arg(command, json::describe(args)));
    return;
  }
  inv.args = args.toObject();
  app_->dispatch(inv);
}

}  // namespace shell
