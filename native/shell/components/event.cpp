// Events from a page to every window or to one.
#include "shell/app.h"
#include "shell/app_handle.h"
#include "table.h"

namespace shell {

// Refused in any letter case, so no near spelling of the prefix is left to
// pages either.
QString pageEventName(const QString& command, const QString& event) {
  if (event.startsWith(QLatin1String(kShellEventPrefix), Qt::CaseInsensitive))
    throw CommandError(QStringLiteral("event %1 is not allowed for command %2: events under %3 come from the application alone")
                           .arg(event, command, QLatin1String(kShellEventPrefix)));
  return event;
}

namespace {

QString pageEvent(Invocation& inv) { return pageEventName(inv.command, args::requireString(inv, "event")); }

class EventComponent : public TableComponent {
 public:
  EventComponent() : TableComponent("event") {
    on("emit", [](Invocation& inv) {
      const QString event = pageEvent(inv);
      inv.app->emitAll(event, args::optionalValue(inv, "payload"), inv.windowLabel);
      inv.reply->resolve(QJsonValue());
    });
    on("emit_to", [](Invocation& inv) {
      const QString target = args::requireString(inv, "target");
      const QString event = pageEvent(inv);
      inv.app->emitTo(target, event, args::optionalValue(inv, "payload"));
      inv.reply->resolve(QJsonValue());
    });
  }
};

}  // namespace

std::unique_ptr<Component> makeEventComponent() { return std::make_unique<EventComponent>(); }

}  // namespace shell
