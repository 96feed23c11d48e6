#pragma once

#include <QString>

#include <stdexcept>

namespace kivara::library {

struct ThumbnailError : std::runtime_error {
  using runtime_error::runtime_error;
};

struct ThumbSize {
  int width;
  int height;
};

// The longer side becomes 400 (399 when 400/n*n rounds just below 400 in double),
// the other keeps the proportions, truncated; each side is at least 1 pixel.
ThumbSize thumbnailSize(int w, int h);

// Decodes `libraryFile` with the decoder its extension names (the content must
// agree), resamples it with Lanczos 3 to thumbnailSize() of the upright image and
// writes a baseline JPEG (quality 75) to `thumbnailFile`, replacing it atomically.
// Throws ThumbnailError and leaves no file behind on any failure.
void createThumbnail(const QString& libraryFile, const QString& thumbnailFile);

// Starts libvips once for the process; safe to call from any thread, any number
// of times. createThumbnail() calls it itself.
void initImaging();

// Process-wide: keeps the large image buffers of thumbnails mapped between
// uses instead of returning them to the system each time (glibc), which made a
// thumbnail about a third slower. For a program's start, before threads exist.
void tuneAllocatorForImages();

}  // namespace kivara::library
