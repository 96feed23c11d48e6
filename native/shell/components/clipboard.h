#pragma once
// The clipboard component's private folder, which the configuration puts in
// the file scope so that the pages can hand a pasted image on (to an import)
// and the component can take it back.
#include <QString>

namespace shell::clipboard {

// The per-user folder (mode 0700) under the runtime location that holds the
// image bytes read off the clipboard, one sub-folder per process; created
// when missing. Its resolved path, or empty when it cannot be made safely
// (another user's folder of that name, say). Named after the application's
// identifier, so two applications of this shell keep apart.
QString pastedRoot(const QString& identifier);

}  // namespace shell::clipboard
