// Events from a page to every window or to one.
#include "shell/app.h"
#include "table.h"

namespace shell {

namespace {

class EventComponent : public TableComponent {
 public:
  EventComponent() : TableComponent("event") {
    on("emit", [](Invocation& inv) {
      const QString event = args::requireString(inv, "event");
      inv.app->emitAll(event, args::optionalValue(inv, "payload"), inv.windowLabel);
      inv.reply->resolve(QJsonValue());
    });
    on("emit_to", [](Invocation& inv) {
      const QString target = args::requireString(inv, "target");
      const QString event = args::requireString(inv, "event");
      inv.app->emitTo(target, event, args::optionalValue(inv, "payload"));
      inv.reply->resolve(QJsonValue());
    });
  }
};

}  // namespace

std::unique_ptr<Component> makeEventComponent() { return std::make_unique<EventComponent>(); }

}  // namespace shell
