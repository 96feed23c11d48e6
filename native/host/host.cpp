#include "host.h"

#include "commands.h"
#include "config.h"
#include "library_lock.h"
#include "menu.h"
#include "named_files.h"
#include "recovery_command.h"
#include "set_aside.h"
#include "library/layout.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/persisted_scope.h"
#include "shell/store/store_component.h"
#include "shell/window_state.h"

namespace kivara {

int run(int& argc, char** argv) {
  // Before anything else: --help, --version and a usage error end here,
  // having started nothing.
  const shell::command_line::Result line = shell::command_line::handle(argc, argv, commandLineTexts());
  if (line.exitStatus) return *line.exitStatus;
  // Files of the app data folder that are not settings: a store named after
  // one would read it as JSON and, once saved, replace it.
  QStringList notStores = library::layout::databaseFileNames();
  notStores << QStringLiteral(".window-state") << QStringLiteral(".persisted-scope") << QStringLiteral("spec.json")
            << QLatin1String(library::layout::kLockFile);
  shell::AppBuilder builder;
  builder.component(std::make_unique<shell::WindowStateComponent>())
      .component(std::make_unique<shell::PersistedScopeComponent>())
      .component(std::make_unique<shell::store::StoreComponent>(std::move(notStores)))
      .component(library_lock::create())
      .component(recovery_command::create())
      .component(named_files::create())
      .component(set_aside::create())
      .commands(&handleCommand)
      .menu(applicationMenu())
      .onMenuEvent(&onMenuEvent)
      .commandLine(line.kept, line.paths);
  return builder.run(argc, argv, builtInConfig());
}

}  // namespace kivara
