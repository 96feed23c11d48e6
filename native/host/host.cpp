#include "host.h"

#include "commands.h"
#include "config.h"
#include "shell/app.h"
#include "shell/store/store_component.h"

namespace kivara {

int run(int& argc, char** argv) {
  shell::AppBuilder builder;
  builder.component(std::make_unique<shell::store::StoreComponent>())
      .setup([](shell::AppHandle&) {})
      .commands(&handleCommand);
  return builder.run(argc, argv, builtInConfig());
}

}  // namespace kivara
