#pragma once
#include "shell/config.h"

namespace kivara {
// The application's built-in configuration; nothing of it is read at run time.
shell::ShellConfig builtInConfig();
}  // namespace kivara
