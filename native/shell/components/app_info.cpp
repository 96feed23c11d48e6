// The application's name and versions; hiding and showing all windows.
#include "shell/app_handle.h"
#include "shell/window.h"
#include "table.h"

namespace shell {

namespace {

class AppInfoComponent : public TableComponent {
 public:
  AppInfoComponent() : TableComponent("app") {
    on("name", [](Invocation& inv) { inv.reply->resolve(inv.app->config().productName); });
    on("version", [](Invocation& inv) { inv.reply->resolve(inv.app->config().version); });
    on("shell_version", [](Invocation& inv) { inv.reply->resolve(inv.app->config().shellVersion); });
    on("hide", [](Invocation& inv) {
      for (const auto& l : inv.app->windowLabels()) inv.app->window(l)->hide();
      inv.reply->resolve(QJsonValue());
    });
    on("show", [](Invocation& inv) {
      for (const auto& l : inv.app->windowLabels()) inv.app->window(l)->show();
      inv.reply->resolve(QJsonValue());
    });
  }
};

}  // namespace

std::unique_ptr<Component> makeAppInfoComponent() { return std::make_unique<AppInfoComponent>(); }

}  // namespace shell
