#pragma once
#include <QString>

#include "shell/invocation.h"

namespace kivara {
// The host's own commands. Returns false for a name it does not know.
bool handleCommand(shell::Invocation& inv);

// Whether dir (any spelling: normalised before comparing, a trailing "/" or
// not) is a data directory setup_database registered. Thread-safe. Commands
// that write into a data directory the page names check it with this.
bool isRegisteredDataDir(const QString& dir);
}  // namespace kivara
