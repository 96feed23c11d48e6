#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace kivara::library {

struct FactsError : std::runtime_error {
  using runtime_error::runtime_error;
};

// What the library keeps of an entry's file beside its row. Everything but
// the size and the hash is empty when the content does not decode (a damaged
// file, or one of a format read only through ImageMagick): those facts are
// better missing than guessed.
struct Facts {
  std::int64_t size = 0;
  // As the person sees the image: a JPEG turned by its EXIF orientation
  // reports its upright width and height.
  std::optional<int> width;
  std::optional<int> height;
  // 1 for a still image.
  std::optional<int> frames;
  // The sum of an animation's frame delays; empty for a still image.
  std::optional<std::int64_t> durationMs;
  QString sha256;  // lower-case hex
  // Difference hash of the first frame: shrunk to 9 × 8 grey cells, bit
  // 8·row + column set when a cell is darker than its right neighbour.
  // Near-identical pictures (resized, recompressed) differ in a few bits.
  std::optional<std::uint64_t> dhash;
};

// Reads the library file once, hashes its bytes and decodes its header (and
// the first frame, small, for the difference hash) with the decoder its
// content names, whatever the file is called. Throws FactsError only when the file cannot be read.
Facts factsOf(const QString& libraryFile);

// The number of bits in which two difference hashes differ.
int hashDistance(std::uint64_t a, std::uint64_t b);

// The name of a path's file as a person saw it: the last component, with any
// byte that is not valid UTF-8 shown as U+FFFD.
QString displayName(const QString& path);

// The facts as one JSON object (an absent fact is null), with the name when
// one is given. The difference hash travels as the decimal text of a signed
// 64-bit number: SQLite keeps it as that integer, and JavaScript's numbers
// would round it.
QString factsJson(const Facts& facts, const std::optional<QString>& name = std::nullopt);

}  // namespace kivara::library
