#pragma once

#include <QString>

#include <stdexcept>
#include <string_view>

namespace kivara::library {

struct ThumbnailError : std::runtime_error {
  // reason: a few words for the person who imported the file ("not an image",
  // "damaged", "too large", "empty file", "not a regular file", ...); what()
  // has the details for the log.
  explicit ThumbnailError(const std::string& message, QString reason = QStringLiteral("damaged"))
      : runtime_error(message), reason_(std::move(reason)) {}
  const QString& reason() const { return reason_; }

 private:
  QString reason_;
};

// Which thumbnailer made a thumbnail, recorded beside the entry: thumbnails of
// an older one (none recorded) are made again once. Raise it whenever
// thumbnails come out visibly different.
inline constexpr int kThumbnailGeneration = 1;

// Transparent areas are composed onto this grey (#C8C8C8): light enough that a
// black logo stands out, dark enough that a white sticker still has an edge,
// in the light and the dark theme alike.
inline constexpr int kBackdropGrey = 200;

// Whether a file starting with these bytes (its first 64 or all it has) is an
// image of a kind the thumbnailer knows, told by its signature alone: text,
// PDF and archives are not; a damaged image of a known kind is.
bool looksLikeImage(std::string_view head);

// The libvips decoder those first bytes name ("gifload", "pngload", ...;
// "magickload" for the formats only ImageMagick reads), or nullptr when they
// name none: the one signature table every reader of library files goes by.
const char* decoderByContent(std::string_view head);

struct ThumbSize {
  int width;
  int height;
};

// The longer side becomes 400 (399 when 400/n*n rounds just below 400 in double),
// the other keeps the proportions, truncated; each side is at least 1 pixel.
ThumbSize thumbnailSize(int w, int h);

// Decodes `libraryFile` with the decoder its content names (never its
// extension), through its embedded colour profile to sRGB, composes
// transparency onto kBackdropGrey, resamples it with Lanczos 3 to thumbnailSize() of the upright image and
// writes a baseline JPEG (quality 75) to `thumbnailFile`, replacing it atomically
// and durably (synced, renamed, folder synced). An empty file is refused before
// any decoder sees it. Throws ThumbnailError and leaves no file behind on any
// failure.
void createThumbnail(const QString& libraryFile, const QString& thumbnailFile);

// The paths create_thumbnail works on, from the names a page may send: the
// UUID (36 lower-case hexadecimal digits and hyphens, 8-4-4-4-12) and the
// extension (the text after the last "." of an imported name, so no "/", "."
// or NUL, and valid text; not empty either, as no decoder takes that). `appDir`
// must be an absolute path without NUL. Throws ThumbnailError naming the
// argument that is refused.
struct ThumbnailPaths {
  QString libraryFile;
  QString thumbnail;
};
ThumbnailPaths thumbnailPathsFor(const QString& uuid, const QString& extension, const QString& appDir);

// Starts libvips once for the process; safe to call from any thread, any number
// of times. createThumbnail() calls it itself.
void initImaging();

// Process-wide: keeps the large image buffers of thumbnails mapped between
// uses instead of returning them to the system each time (glibc), which made a
// thumbnail about a third slower. For a program's start, before threads exist.
void tuneAllocatorForImages();

// Held for the length of every import and thumbnail. When the last one in
// flight ends, the memory their decodes freed goes back to the system: the
// tuning above keeps it mapped while work follows work, which is the point,
// but an idle app should not keep the peak of its largest image.
class ImageWork {
 public:
  ImageWork();
  ~ImageWork();
  ImageWork(const ImageWork&) = delete;
  ImageWork& operator=(const ImageWork&) = delete;
  // Imports and thumbnails in flight in this process.
  static int inFlight();
};

}  // namespace kivara::library
