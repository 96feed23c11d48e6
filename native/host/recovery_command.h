#pragma once
// The start-up recovery as a host command, and the marker of an orderly exit.
//
// recover_library {appDirIncoming} runs natively on the async runtime (see
// library/recovery) and answers {listed, orphans: [{uuid, extension,
// thumbnail}], partialsRemoved, discarded: [uuid], failures: [text]}: the
// library files without a row, for the page to insert. At an orderly exit
// the marker is written for every data directory recovered in this session,
// naming what may still lack a row: the orphans answered and this session's
// imports (their rows are the page's to write, and an exit can come first).
#include <QString>
#include <memory>

#include "shell/component.h"
#include "shell/invocation.h"

namespace kivara::recovery_command {

// Handles recover_library; false for any other command.
bool handle(shell::Invocation& inv);

// An import is about to land a copy in dir's lib/ (dir normalised): the
// recovery of this process leaves it to the import's flow, and the marker at
// exit names it.
void noteImport(const QString& dir, const QString& uuid, const QString& extension);

// Writes the markers at the application's orderly exit.
std::unique_ptr<shell::Component> create();

}  // namespace kivara::recovery_command
