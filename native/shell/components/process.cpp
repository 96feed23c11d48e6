// Relaunch and exit.
#include <QCoreApplication>

#include "shell/app_handle.h"
#include "table.h"

namespace shell {

namespace {

// Ends or restarts the application at a page's request, resolving the reply first because the
// process is about to go away.
class ProcessComponent : public TableComponent {
 public:
  ProcessComponent() : TableComponent("process") {
    on("relaunch", [](Invocation& inv) {
      inv.reply->resolve(QJsonValue());
      inv.app->relaunch();
    });
    on("exit", [](Invocation& inv) {
      inv.reply->resolve(QJsonValue());
      // Only asks the event loop to stop, so this handler still returns normally; the code
      // defaults to 0.
      QCoreApplication::exit(int(args::optionalNumber(inv, "code", 0)));
    });
  }
};

}  // namespace

std::unique_ptr<Component> makeProcessComponent() { return std::make_unique<ProcessComponent>(); }

}  // namespace shell
