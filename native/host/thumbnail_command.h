#pragma once
#include "shell/invocation.h"

namespace kivara {
// `create_thumbnail` {uuid, extension, appDirIncoming}: writes
// `<appDirIncoming>thumbs/<uuid>.jpg` from `<appDirIncoming>lib/<uuid>.<extension>`
// on the async runtime. Answers null, or the refused argument or the codec's
// error. Pages send names, never paths, so the command can only ever read a
// library file and write its thumbnail. Returns false for any other command.
bool handleThumbnailCommand(shell::Invocation& inv);
}  // namespace kivara
