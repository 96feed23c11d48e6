#pragma once
// Drops from other programs that name web addresses rather than files (an
// image or a link dragged out of a web browser), with the image's own bytes
// when the drop carries them.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QMimeData;

namespace shell {

// Reported to every window when such a drop lands on a window that takes
// drops: {urls: the http(s) addresses, file: the image's bytes as a file, or
// null}, the source the window dropped on. The file lies in the configured
// folder (ShellConfig::droppedBytesFolder), which the file scope must allow.
inline constexpr char kAddressDropEvent[] = "shell://address-drop";

// Bytes past this are not kept (the addresses still go out).
inline constexpr qsizetype kMaxDroppedBytes = 100LL * 1024 * 1024;

struct AddressDrop {
  QStringList urls;
  QString imageType;  // the MIME type of bytes, e.g. "image/png"
  QByteArray bytes;
};

// The web addresses of a drop (text/uri-list, or Firefox's text/x-moz-url)
// and the first image format it carries; nothing when it names a local file
// or carries neither an http(s) address nor an image.
std::optional<AddressDrop> droppedAddresses(const QMimeData* mime);

// The same question from the formats alone, for each move of a drag: an
// image's bytes are read only when it is dropped.
bool offersAddresses(const QMimeData* mime);

// Writes the bytes into a new private sub-folder of folder, under a name
// taken from the first address's last segment and an extension from the
// image type. Answers the path; throws std::runtime_error with the reason.
// Blocking: for the async runtime.
QString keepDroppedBytes(const QString& folder, const AddressDrop& drop);

}  // namespace shell
