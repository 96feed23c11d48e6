/*
 * Collects the size, SHA-256 and picture facts of a library file and writes them as JSON. The file
 * is read once: the same pass hashes the bytes and keeps them, and the decoding works on that
 * copy, so the facts describe one content even if the file changes meanwhile. A file that cannot
 * be opened or read throws FactsError, whereas one that is too large to keep, unrecognised or
 * undecodable merely leaves picture facts unset, which the JSON shows as null. The first frame is
 * also reduced to a 64-bit hash, and two such hashes are compared by counting differing bits.
 */
#include "library/import/facts.h"

#include "library/import/detail.h"
#include "library/import/thumbnail.h"
#include "shell/json.h"

#include <QFile>

#include <sodium.h>
#include <vips/vips.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivara::library {

namespace {

// libvips' own decoders, as the content names them (the thumbnail goes by the
// same signatures, so a JPEG saved as .png has its facts and its thumbnail).
// Formats read through ImageMagick are left out: its sniffing takes far more
// than a signature promises, and a fact is not worth that risk.
constexpr std::pair<std::string_view, const char*> kLoaders[] = {
    {"gifload", "gifload_source"},   {"pngload", "pngload_source"},   {"jpegload", "jpegload_source"},
    {"webpload", "webpload_source"}, {"tiffload", "tiffload_source"}, {"heifload", "heifload_source"},
    {"jxlload", "jxlload_source"},
};

// Owns one reference to a VipsImage; copying is deleted because two owners would release it twice.
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (p_) g_object_unref(p_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  VipsImage* get() const { return p_; }
  VipsImage* operator->() const { return p_; }
  // Releases the held image and offers the empty slot to a libvips call. An image must not be
  // input and output of one call, hence the pattern below: write into a second Ref, then take()
  // it.
  VipsImage** out() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
    return &p_;
  }
  // Becomes the other's image; the other is left empty.
  void take(Ref& other) {
    if (p_) g_object_unref(p_);
    p_ = std::exchange(other.p_, nullptr);
  }

 private:
  VipsImage* p_ = nullptr;
};

// size counts the bytes read, even those not kept. Once whole is false, data may hold just the
// beginning of the file, so check whole before using it.
struct Bytes {
  std::vector<unsigned char> data;
  std::int64_t size = 0;
  bool whole = false;  // false: too large to keep, hashed as it streamed by
};

Bytes readAndHash(const QString& file, QString* sha256) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG check
  // then turns it away.
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FactsError(("cannot open " + file.toStdString() + ": " + std::strerror(errno)));
  // Closes the descriptor on the throwing paths too.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw FactsError(("cannot read " + file.toStdString() + ": " + std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) throw FactsError("not a regular file: " + file.toStdString());

  Bytes bytes;
  // A first estimate, good for reserving memory. The file may still grow, so the loop decides
  // again by the bytes really read.
  bytes.whole = std::uint64_t(st.st_size) <= detail::kMaxFileBytes;
  if (bytes.whole) bytes.data.reserve(size_t(st.st_size));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> chunk(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FactsError(("cannot read " + file.toStdString() + ": " + std::strerror(errno)));
    }
    crypto_hash_sha256_update(&state, chunk.data(), size_t(n));
    bytes.size += n;
    // size already includes this chunk: a file of exactly kMaxFileBytes is kept, one byte more is
    // not. Once whole is false it stays false, so data cannot get a gap, while hashing goes on to
    // the end.
    if (bytes.whole && std::uint64_t(bytes.size) <= detail::kMaxFileBytes)
      bytes.data.insert(bytes.data.end(), chunk.data(), chunk.data() + n);
    else
      bytes.whole = false;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  *sha256 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
  return bytes;
}

// Chooses by at most the first 64 bytes, not by the file name. A decoder missing from kLoaders
// gives null, like unknown content.
const char* loaderFor(const Bytes& bytes) {
  const char* decoder = decoderByContent(
      std::string_view(reinterpret_cast<const char*>(bytes.data.data()), std::min<size_t>(bytes.data.size(), 64)));
  if (!decoder) return nullptr;
  for (const auto& [name, loader] : kLoaders) {
    if (name == decoder) return loader;
  }
  return nullptr;
}

// The source refers to the bytes without copying them, and libvips decodes lazily, so bytes must
// outlive the image. Success here does not yet mean that the pixels are intact.
bool load(const char* loader, const Bytes& bytes, Ref* out, int jpegShrink = 1) {
  VipsSource* source = vips_source_new_from_memory(bytes.data.data(), bytes.data.size());
  if (!source) return false;
  int rc;
  if (jpegShrink > 1)
    rc = vips_call(loader, source, out->out(), "shrink", jpegShrink, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  else
    rc = vips_call(loader, source, out->out(), "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  g_object_unref(source);
  if (rc != 0) vips_error_clear();
  return rc == 0;
}

// The logical screen of a GIF, which libvips' decoder ignores for some sizes
// (the thumbnail puts its frame back on it too).
std::optional<std::pair<int, int>> gifScreen(const Bytes& bytes) {
  if (bytes.data.size() < 10 || std::memcmp(bytes.data.data(), "GIF", 3) != 0) return std::nullopt;
  // Little-endian: the bytes 0x40 0x01 give 64 + 256 = 320. Width is at offset 6 and height at 8,
  // which is why ten bytes are required.
  auto u16 = [&](int at) { return int(bytes.data[size_t(at)]) | int(bytes.data[size_t(at) + 1]) << 8; };
  if (u16(6) == 0 || u16(8) == 0) return std::nullopt;
  return std::pair{u16(6), u16(8)};
}

// Grey means of 9 × 8 cells of the upright first frame, then one bit per
// horizontal neighbour pair.
std::optional<std::uint64_t> differenceHash(const char* loader, const Bytes& bytes, Ref& first) {
  int w = first->Xsize;
  int h = vips_image_get_page_height(first.get());
  if (std::strcmp(loader, "jpegload_source") == 0) {
    // Decoding at an eighth costs a fraction and loses nothing 9 × 8 cells see.
    int k = 8;
    while (k > 1 && (w / k < 64 || h / k < 64)) k /= 2;
    // Both sides must keep 64 pixels: 1600 × 1200 is read at an eighth as 200 × 150, while 400 ×
    // 300 would fall to 50 × 37 and is read at a quarter.
    if (k > 1 && !load(loader, bytes, &first, k)) return std::nullopt;
    w = first->Xsize;
    h = first->Ysize;
  }
  Ref t;
  if (h != first->Ysize) {
    if (vips_crop(first.get(), t.out(), 0, 0, w, h, nullptr)) return std::nullopt;
    first.take(t);
  }
  // Box-shrunk to at most a few hundred pixels a side before anything is held
  // in memory; the cells below average what is left.
  const int shrinkX = std::max(1, w / 256), shrinkY = std::max(1, h / 256);
  // 4000 × 3000 gives factors 15 and 11, so about 267 × 273 remain. A side below 512 is left as it
  // is.
  if (shrinkX > 1 || shrinkY > 1) {
    if (vips_shrink(first.get(), t.out(), double(shrinkX), double(shrinkY), nullptr)) return std::nullopt;
    first.take(t);
  }
  // Turned after shrinking, when there are few pixels left to move.
  if (vips_autorot(first.get(), t.out(), nullptr)) return std::nullopt;
  first.take(t);
  if (first->Coding == VIPS_CODING_NONE && vips_image_guess_interpretation(first.get()) != VIPS_INTERPRETATION_B_W &&
      vips_image_guess_interpretation(first.get()) != VIPS_INTERPRETATION_GREY16) {
    if (vips_colourspace(first.get(), t.out(), VIPS_INTERPRETATION_B_W, nullptr)) return std::nullopt;
    first.take(t);
  }
  // Drops an alpha band, so there is one value per pixel, as the indexing below assumes.
  if (vips_extract_band(first.get(), t.out(), 0, nullptr)) return std::nullopt;
  first.take(t);
  if (vips_cast_double(first.get(), t.out(), nullptr)) return std::nullopt;
  first.take(t);

  size_t size = 0;
  // Here the pending operations are carried out, so damaged pixel data may first show up now and
  // leave the picture without a hash.
  auto* pixels = static_cast<double*>(vips_image_write_to_memory(first.get(), &size));
  if (!pixels) {
    vips_error_clear();
    return std::nullopt;
  }
  const int gw = first->Xsize, gh = first->Ysize;
  double cells[8][9] = {};
  for (int cy = 0; cy < 8; ++cy) {
    for (int cx = 0; cx < 9; ++cx) {
      // Every cell covers at least one pixel, however small the image.
      const int x0 = cx * gw / 9, x1 = std::max(x0 + 1, (cx + 1) * gw / 9);
      const int y0 = cy * gh / 8, y1 = std::max(y0 + 1, (cy + 1) * gh / 8);
      double sum = 0;
      for (int y = y0; y < y1 && y < gh; ++y)
        for (int x = x0; x < x1 && x < gw; ++x) sum += pixels[size_t(y) * gw + x];
      // Divides by the number of pixels summed, using the same limits as the loops.
      cells[cy][cx] = sum / double((std::min(x1, gw) - x0) * (std::min(y1, gh) - y0));
    }
  }
  g_free(pixels);
  // Cell cx of row cy sets bit cy * 8 + cx when its right neighbour is brighter: row 1, cell 2 is
  // bit 10. Equal cells set nothing, so a flat picture hashes to 0.
  std::uint64_t hash = 0;
  for (int cy = 0; cy < 8; ++cy)
    for (int cx = 0; cx < 8; ++cx)
      if (cells[cy][cx] < cells[cy][cx + 1]) hash |= std::uint64_t(1) << (cy * 8 + cx);
  return hash;
}

void imageFacts(const Bytes& bytes, Facts* facts) {
  if (!bytes.whole || bytes.data.empty()) return;
  const char* loader = loaderFor(bytes);
  if (!loader) return;
  initImaging();
  Ref img;
  if (!load(loader, bytes, &img)) return;
  int w = img->Xsize;
  int h = vips_image_get_page_height(img.get());
  int pages = 1;
  if (vips_image_get_typeof(img.get(), "n-pages") && vips_image_get_int(img.get(), "n-pages", &pages) != 0) pages = 1;
  if (std::strcmp(loader, "gifload_source") == 0) {
    if (const auto screen = gifScreen(bytes)) std::tie(w, h) = *screen;
  }
  // A photo stored as 4000 × 3000 with a quarter turn in its orientation tag is reported as 3000 ×
  // 4000, the way it is seen.
  const bool transposed = vips_image_get_orientation_swap(img.get());
  facts->width = transposed ? h : w;
  facts->height = transposed ? w : h;
  facts->frames = std::max(1, pages);
  if (pages > 1) {
    int* delays = nullptr;
    int n = 0;
    // The array belongs to the image and must not be freed. Delays are in milliseconds; negative
    // ones count as 0.
    if (vips_image_get_typeof(img.get(), "delay") && vips_image_get_array_int(img.get(), "delay", &delays, &n) == 0) {
      std::int64_t total = 0;
      for (int i = 0; i < n; ++i) total += std::max(0, delays[i]);
      facts->durationMs = total;
    }
  }
  // Skips the hash alone; the facts set above stay. Widened to 64 bits first, since the product
  // could overflow an int.
  if (std::uint64_t(img->Xsize) * std::uint64_t(vips_image_get_page_height(img.get())) > detail::kMaxDecodedPixels) return;
  // Comes last because it replaces the image in img with its reduced forms.
  facts->dhash = differenceHash(loader, bytes, img);
}

}  // namespace

Facts factsOf(const QString& libraryFile) {
  // Returns 1 when already initialised, so repeated calls are fine and a negative result alone is
  // an error.
  if (sodium_init() < 0) throw FactsError("the hashing library could not be started");
  Facts facts;
  const Bytes bytes = readAndHash(libraryFile, &facts.sha256);
  facts.size = bytes.size;
  imageFacts(bytes, &facts);
  return facts;
}

// From 0 for equal hashes to 64; 1011 and 0010 in binary differ in two bits.
int hashDistance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

QString displayName(const QString& path) {
  QStringView name = path;
  while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
  // "/a/cat.gif//" gives "cat.gif". Without a slash lastIndexOf is -1 and the whole name stays;
  // "/" alone gives an empty name.
  name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
  // Round trip through UTF-8: a lone surrogate becomes U+FFFD as well.
  return QString::fromUtf8(name.toString().toUtf8());
}

QString factsJson(const Facts& facts, const std::optional<QString>& name) {
  auto number = [](const auto& v) { return v ? QString::number(*v) : QStringLiteral("null"); };
  QString out = QStringLiteral("{ ");
  if (name) out += QLatin1String("\"name\": ") + QString::fromUtf8(shell::json::quote(*name)) + QLatin1String(", ");
  out += QLatin1String("\"size\": ") + QString::number(facts.size);
  out += QLatin1String(", \"width\": ") + number(facts.width);
  out += QLatin1String(", \"height\": ") + number(facts.height);
  out += QLatin1String(", \"frames\": ") + number(facts.frames);
  out += QLatin1String(", \"durationMs\": ") + number(facts.durationMs);
  out += QLatin1String(", \"sha256\": \"") + facts.sha256 + QLatin1String("\"");
  // Written as a signed decimal, so a hash with its top bit set comes out negative: 64 set bits
  // give "-1". It is quoted because readers that hold JSON numbers as doubles lose digits beyond
  // 2^53.
  out += QLatin1String(", \"dhash\": ") +
         (facts.dhash ? QLatin1String("\"") + QString::number(std::int64_t(*facts.dhash)) + QLatin1String("\"")
                      : QStringLiteral("null"));
  return out + QLatin1String(" }");
}

}  // namespace kivara::library
