// The application's name and versions; the paths it was asked to open;
// hiding and showing all windows.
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
    // What the application was asked to open (command line, later starts),
    // each handed to the first page that asks.
    on("take_opened_paths", [](Invocation& inv) { inv.reply->resolve(inv.app->takeOpenedPaths()); });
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
