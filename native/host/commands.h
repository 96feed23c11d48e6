#pragma once
#include "shell/invocation.h"

namespace kivara {
// The host's own commands. Returns false for a name it does not know.
bool handleCommand(shell::Invocation& inv);
}  // namespace kivara
