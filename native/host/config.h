#pragma once
#include "shell/command_line.h"
#include "shell/config.h"

namespace kivara {
// The application's built-in configuration; only the developer hooks below
// are read from the environment, once.
shell::ShellConfig builtInConfig();

// How the command line names and describes the program (--help, --version).
shell::command_line::Texts commandLineTexts();

// Whether this build honours KIVARA_TEST_HOOKS and KIVARA_DEV_URL: only a
// build configured with -DKIVARA_DEVELOPER_HOOKS=ON (the test and development
// builds of scripts/test.sh and scripts/dev.sh). Defined in a file of its own,
// the one that switching the option recompiles.
bool developerHooksBuilt();

// The version this build carries (the cmake setting KIVARA_VERSION). Defined
// in a file of its own, so that building another version recompiles it alone.
const char* builtVersion();

// What the environment asks of the developer hooks, as a build that has them
// (hooksBuilt) or not takes it. Without them both variables are ignored and
// `notice` (when given) receives the one line that says so; it stays empty
// when neither variable is set.
struct DeveloperHooks {
  bool testHooks = false;  // KIVARA_TEST_HOOKS=1: the shell's "test" component
  QString devUrl;          // KIVARA_DEV_URL: pages from the development server
  // KIVARA_TEST_CA_FILE, read only with testHooks: a PEM file of authorities
  // that downloads trust beside the system's (a test's server on this machine).
  QString testCaFile;
  // KIVARA_TEST_UPDATE_SWAP, read only with testHooks: "renames" makes the
  // self-update's folder swap take its two renames even where the file system
  // can exchange; "renames-held" also holds it between them (see
  // shell::UpdaterConfig), for the release test's kill at that point.
  bool updateByRenames = false;
  bool updateHeldBetweenRenames = false;
};
DeveloperHooks developerHooks(bool hooksBuilt, QString* notice);
}  // namespace kivara
