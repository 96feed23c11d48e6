#pragma once
#include "shell/config.h"

namespace kivara {
// The application's built-in configuration; only the development server's
// address (KIVARA_DEV_URL) is read at run time, once.
shell::ShellConfig builtInConfig();
}  // namespace kivara
