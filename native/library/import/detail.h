#pragma once
// Internals shared with the tests and the benchmark; not part of the import API.

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace kivara::library::detail {

// Larger images get no thumbnail: a GIF or PNG of a few hundred bytes can declare a
// canvas of gigabytes, and decoding runs on the import's thread pool. 100 megapixels
// is well beyond any photo or GIF the library is meant for.
inline constexpr std::uint64_t kMaxDecodedPixels = 100'000'000;

// Larger files get no thumbnail: the file is read whole into memory first.
// Far beyond what a 100-megapixel image needs in any of the formats taken.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t(1) << 30;

struct ThumbnailOptions {
  // Let the JPEG decoder scale by 1/2, 1/4 or 1/8 while keeping at least twice the
  // thumbnail size for the Lanczos step. Off only to measure what it costs.
  bool jpegShrinkOnLoad = true;
  // Test seams for another program changing the file meanwhile: called once
  // the library file is open and checked, before its bytes are read; and once
  // they are read, before the decoder starts.
  std::function<void()> opened;
  std::function<void()> beforeDecode;
};

void createThumbnail(const QString& libraryFile, const QString& thumbnailFile,
                     const ThumbnailOptions& options);

// The extensions createThumbnail has a decoder for, lower case.
std::vector<QString> decodableExtensions();

// Separable Lanczos 3 for axes that keep or grow (dw >= sw, dh >= sh), on 8-bit
// interleaved pixels, sample centres aligned, edges clamped. libvips 8.14 enlarges
// with a bicubic even when asked for Lanczos 3, hence this.
std::vector<std::uint8_t> lanczos3Enlarge(const std::uint8_t* src, int sw, int sh,
                                          int bands, int dw, int dh);

}  // namespace kivara::library::detail
