#pragma once
// Images named by a web address, fetched so that the import can take them as
// it takes a dropped file.
//
// download_image {url}
//   downloads the address (https only, every redirect held to the same rule)
//   on the long lane into a hidden partial file in this process's private
//   folder, at most 100 MiB and 30 s in all, and keeps it only when its first
//   bytes are an image's. Answers {path, name}: the file, named after the
//   address's last path segment with the extension its bytes call for, alone
//   in a folder of its own (the page removes that folder once imported; what
//   is left goes at exit), and that name. Refusals are plain words: "the
//   server answered 404 Not Found", "not an image (text/html)", "larger than
//   100 MiB", "took longer than 30 s", "only https addresses are downloaded".
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include "shell/invocation.h"

namespace kivara::downloads {

inline constexpr qint64 kMaxImageBytes = 100LL * 1024 * 1024;

// The file name an address suggests: its last path segment, decoded; empty
// when it has none.
QString suggestedName(const QUrl& url);

// The extension the first bytes of an image call for, or fallback when they
// are of a kind without one of its own; empty when they are no image.
QString extensionFor(std::string_view head, const QString& fallback);

// Authorities trusted beside the system's for downloads: only the test hooks
// set any (a throw-away one for a server on this machine). Call before any
// window exists.
void trustAuthorities(const QList<QSslCertificate>& certificates);

// Handles download_image; false for any other command.
bool handle(shell::Invocation& inv);

}  // namespace kivara::downloads
