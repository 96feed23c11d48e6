#pragma once

namespace kivara {
// Assembles the application and runs it; returns the process exit status.
int run(int& argc, char** argv);
}  // namespace kivara
