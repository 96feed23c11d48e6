#include "library/import/thumbnail.h"

#include "library/import/detail.h"
#include "library/import/import.h"
#include "library/layout.h"
#include "shell/atomic_file.h"
#include "shell/platform/platform.h"

#include <QFile>

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace kivara::library {

namespace {

constexpr int kLongSide = 400;
constexpr int kJpegQuality = 75;
// libvips' reducers build one kernel of about 6 × factor taps and refuse factors
// above ~333; beyond this a box pre-shrink takes the bulk first.
constexpr double kMaxReduceFactor = 300.0;
// libvips 8.14 reduces 8-bit images with 12-bit fixed-point weights that are not
// renormalised: past this factor the result darkens (0.5 % at 16×, 3 % at 150×).
// Larger reductions run in float, about four times slower but exact.
constexpr double kMaxFixedPointFactor = 10.0;

// Owns one reference to a VipsImage.
class Image {
 public:
  Image() = default;
  explicit Image(VipsImage* p) : p_(p) {}
  ~Image() { reset(); }
  Image(Image&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Image& operator=(Image&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  VipsImage* get() const { return p_; }
  VipsImage* operator->() const { return p_; }
  // For libvips' `VipsImage** out` parameters.
  VipsImage** out() {
    reset();
    return &p_;
  }

 private:
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }
  VipsImage* p_ = nullptr;
};

const QString kNotAnImage = QStringLiteral("not an image");

// A library file's bytes as read once (see readContent). The blob is shared
// with every source made from it, so the bytes live as long as a decode needs
// them.
struct Content {
  QByteArray file;  // the path, for messages
  VipsBlob* blob = nullptr;
  Content() = default;
  Content(Content&& o) noexcept : file(std::move(o.file)), blob(std::exchange(o.blob, nullptr)) {}
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;
  Content& operator=(Content&&) = delete;
  ~Content() {
    if (blob) vips_area_unref(VIPS_AREA(blob));
  }
  std::string_view view() const {
    std::size_t n = 0;
    const void* p = vips_blob_get(blob, &n);
    return {static_cast<const char*>(p), n};
  }
};

[[noreturn]] void fail(const QString& message, const QString& reason = QStringLiteral("damaged")) {
  throw ThumbnailError(message.toStdString(), reason);
}

// libvips keeps one error buffer for the whole process; with several thumbnails
// at once the text may carry a neighbour's message too, which is still better
// than none.
[[noreturn]] void failVips(const QString& what, const QString& reason = QStringLiteral("damaged")) {
  char* buffer = vips_error_buffer_copy();
  QString detail = QString::fromUtf8(buffer).trimmed();
  g_free(buffer);
  fail(detail.isEmpty() ? what : what + QLatin1String(": ") + detail, reason);
}

// Decoders by content: the first bytes pick the decoder, whatever the file is
// called (a JPEG saved as .png, a WebP as .gif). Only formats that announce
// themselves are taken; ImageMagick's own sniffing accepts far more (scripts,
// vector formats), so its formats must show a signature here first.
const char* loaderFor(std::string_view head) {
  auto at = [&](std::size_t offset, std::string_view magic) { return head.substr(std::min(offset, head.size())).starts_with(magic); };
  auto u32le = [&](std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(head[offset + std::size_t(i)]);
    return v;
  };
  if (at(0, "GIF87a") || at(0, "GIF89a")) return "gifload";
  if (at(0, "\x89PNG\r\n\x1a\n")) return "pngload";
  if (at(0, "\xFF\xD8\xFF")) return "jpegload";
  if (at(0, "RIFF") && at(8, "WEBP")) return "webpload";
  if (at(0, std::string_view("II*\0", 4)) || at(0, std::string_view("MM\0*", 4)) || at(0, std::string_view("II+\0", 4)) ||
      at(0, std::string_view("MM\0+", 4)))
    return "tiffload";
  if (at(0, "#?RADIANCE") || at(0, "#?RGBE")) return "radload";
  if (head.size() >= 3 && head[0] == 'P' && std::string_view("123456Ff").find(head[1]) != std::string_view::npos &&
      std::isspace(std::uint8_t(head[2])))
    return "ppmload";
  if (at(0, "\x76\x2f\x31\x01")) return "openexrload";
  if (at(4, "ftyp")) {
    for (std::string_view brand : {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1", "avif", "avis"}) {
      if (at(8, brand)) return "heifload";
    }
  }
  if (at(0, "\xFF\x0A") || at(0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12))) return "jxlload";
  if (at(0, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12)) || at(0, "\xFF\x4F\xFF\x51")) return "jp2kload";
  // BMP: "BM" alone starts too many words; the size of a known info header follows.
  if (at(0, "BM") && head.size() >= 18) {
    switch (u32le(14)) {
      case 12: case 40: case 52: case 56: case 64: case 108: case 124:
        return "magickload";
      default:
        break;
    }
  }
  if ((at(0, std::string_view("\0\0\1\0", 4)) || at(0, std::string_view("\0\0\2\0", 4))) && head.size() >= 6 &&
      (head[4] != 0 || head[5] != 0))
    return "magickload";  // ICO, CUR: at least one image
  if (at(0, "DDS ") || at(0, "farbfeld") || at(0, "qoif")) return "magickload";
  return nullptr;
}

// The extensions of the formats above, for tests that go through every decoder.
constexpr std::string_view kDecodableExtensions[] = {
    "gif", "png", "jpg", "jpeg", "jpe", "jfif", "webp", "tif", "tiff", "hdr", "pnm", "ppm", "pgm", "pbm", "pfm",
    "exr", "heic", "heif", "avif", "jxl", "jp2", "j2k", "bmp", "ico", "cur", "dds", "ff",  "qoi",
};

struct Decoder {
  const char* loader;
};

Decoder decoderFor(const Content& content) {
  const char* loader = loaderFor(content.view().substr(0, 64));
  if (!loader) fail(QLatin1String("not an image: ") + QFile::decodeName(content.file), kNotAnImage);
  return {loader};
}

// Opening reads the header only; pixels are decoded when the pipeline runs.
// A JPEG or PNG cut short (a download that stopped) shows what arrived, as a
// GIF cut short does: the decoders fill the rest (grey or black). Elsewhere a
// damaged file fails rather than decoding as noise.
// The decoder reads the bytes already in memory (the source holds the blob),
// never the file again: what was checked is what is decoded.
Image load(const Decoder& decoder, const Content& content, int jpegShrink) {
  Image img;
  const char* op = decoder.loader;
  QByteArray name = QByteArray(op);
  void* input = nullptr;
  VipsSource* source = nullptr;
  if (std::strcmp(op, "openexrload") == 0) {
    // OpenEXR reads files only; its reader fails on a short file instead of
    // aborting, and the size was checked on the descriptor all the same.
    input = const_cast<char*>(content.file.constData());
  } else if (std::strcmp(op, "magickload") == 0) {
    name += "_buffer";  // this libvips has no source reader for ImageMagick
    input = content.blob;
  } else {
    name += "_source";
    source = vips_source_new_from_blob(content.blob);
    if (!source) failVips(QLatin1String("cannot open ") + QFile::decodeName(content.file));
    input = source;
  }
  int rc;
  const bool lenient = std::strcmp(op, "jpegload") == 0 || std::strcmp(op, "pngload") == 0;
  const VipsFailOn failOn = lenient ? VIPS_FAIL_ON_NONE : VIPS_FAIL_ON_ERROR;
  if (std::strcmp(op, "gifload") == 0) {
    // Frame 0 only, composed on the GIF's logical screen.
    rc = vips_call(name.constData(), input, img.out(), "n", 1, "page", 0, "access", VIPS_ACCESS_SEQUENTIAL,
                   "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  } else if (std::strcmp(op, "jpegload") == 0 && jpegShrink > 1) {
    rc = vips_call(name.constData(), input, img.out(), "shrink", jpegShrink, "access", VIPS_ACCESS_SEQUENTIAL,
                   "fail_on", failOn, nullptr);
  } else {
    rc = vips_call(name.constData(), input, img.out(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", failOn,
                   nullptr);
  }
  if (source) g_object_unref(source);  // the image keeps its own reference
  if (rc != 0) failVips(QLatin1String("cannot open ") + QFile::decodeName(content.file));
  return img;
}

// The largest DCT scaling that still leaves at least twice the thumbnail on both
// axes, so the final Lanczos 3 does the real filtering. libjpeg rounds scaled
// sizes up.
int jpegShrinkFor(int w, int h, int tw, int th) {
  for (int k : {8, 4, 2}) {
    const int sw = (w + k - 1) / k;
    const int sh = (h + k - 1) / k;
    if (sw >= 2 * tw && sh >= 2 * th) return k;
  }
  return 1;
}

// Through the image's embedded colour profile (Adobe RGB, ProPhoto, a
// camera's) to sRGB, so a wide-gamut red does not turn brown. A profile that
// cannot be used (damaged, or for another number of channels) is ignored
// rather than costing the thumbnail.
Image throughProfile(Image img) {
  Image t;
  if (vips_icc_transform(img.get(), t.out(), "srgb", "embedded", TRUE, "intent", VIPS_INTENT_RELATIVE, "depth", 8,
                         nullptr) == 0)
    return t;
  vips_error_clear();
  return img;
}

bool hasProfile(const Image& img) {
  return vips_icc_present() && vips_image_get_typeof(img.get(), VIPS_META_ICC_NAME) != 0;
}

// A plain 8-bit RGB image (most photos) goes through its profile once it is
// thumbnail-sized, which costs next to nothing; anything else (alpha to
// compose, grey, 16 bits) at its own size, before the rest.
bool profileAfterResample(const Image& img) {
  return hasProfile(img) && img->Coding == VIPS_CODING_NONE && img->Bands == 3 && img->BandFmt == VIPS_FORMAT_UCHAR &&
         vips_image_guess_interpretation(img.get()) == VIPS_INTERPRETATION_sRGB;
}

// The image's profile put back on the resampled pixels (the enlarger makes a
// new image, without the decoder's metadata).
Image withProfileOf(const QByteArray& profile, const Image& img) {
  Image t;
  if (vips_copy(img.get(), t.out(), nullptr)) failVips(QStringLiteral("cannot convert to sRGB"));
  vips_image_set_blob_copy(t.get(), VIPS_META_ICC_NAME, profile.constData(), size_t(profile.size()));
  return t;
}

QByteArray profileOf(const Image& img) {
  const void* data = nullptr;
  size_t size = 0;
  if (vips_image_get_blob(img.get(), VIPS_META_ICC_NAME, &data, &size)) return {};
  return QByteArray(static_cast<const char*>(data), qsizetype(size));
}

// Any decoded image to 8-bit sRGB, alpha kept; through its colour profile
// unless that is left for later (profileAfterResample).
Image toSrgb8(Image img, bool profileLater) {
  Image t;
  if (img->Coding == VIPS_CODING_RAD) {
    if (vips_rad2float(img.get(), t.out(), nullptr)) failVips(QStringLiteral("cannot unpack Radiance pixels"));
    img = std::move(t);
  } else if (img->Coding == VIPS_CODING_LABQ) {
    if (vips_LabQ2sRGB(img.get(), t.out(), nullptr)) failVips(QStringLiteral("cannot unpack LabQ pixels"));
    img = std::move(t);
  } else if (img->Coding != VIPS_CODING_NONE) {
    fail(QStringLiteral("unsupported pixel coding"));
  }

  // CMYK and Lab go to sRGB below, through the embedded profile where there is one.
  const VipsInterpretation kind = vips_image_guess_interpretation(img.get());
  const bool rgbOrGrey = kind == VIPS_INTERPRETATION_sRGB || kind == VIPS_INTERPRETATION_RGB16 ||
                         kind == VIPS_INTERPRETATION_B_W || kind == VIPS_INTERPRETATION_GREY16;
  if (rgbOrGrey && !profileLater && hasProfile(img)) img = throughProfile(std::move(img));
  if (vips_image_guess_interpretation(img.get()) != VIPS_INTERPRETATION_sRGB || img->BandFmt != VIPS_FORMAT_UCHAR) {
    if (vips_colourspace(img.get(), t.out(), VIPS_INTERPRETATION_sRGB, nullptr)) {
      failVips(QStringLiteral("cannot convert to sRGB"));
    }
    img = std::move(t);
  }
  if (img->BandFmt != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(img.get(), t.out(), nullptr)) failVips(QStringLiteral("cannot convert to 8 bits"));
    img = std::move(t);
  }
  return img;
}

// Three bands, transparency composed onto the fixed backdrop. Composing (not
// dropping alpha) keeps a black logo on a transparent PNG from becoming a
// black square; it is done before the resample, on the full image, so edges
// blend as they are drawn. Channels are filtered independently afterwards.
Image flattenToRgb(Image img) {
  Image t;
  if (img->Bands == 2 || img->Bands == 4) {
    double grey[1] = {double(kBackdropGrey)};
    VipsArrayDouble* background = vips_array_double_new(grey, 1);
    const int rc = vips_flatten(img.get(), t.out(), "background", background, nullptr);
    vips_area_unref(VIPS_AREA(background));
    if (rc) failVips(QStringLiteral("cannot compose transparency"));
    img = std::move(t);
    if (img->BandFmt != VIPS_FORMAT_UCHAR) {
      if (vips_cast_uchar(img.get(), t.out(), nullptr)) failVips(QStringLiteral("cannot convert to 8 bits"));
      img = std::move(t);
    }
  }
  if (img->Bands > 3) {
    if (vips_extract_band(img.get(), t.out(), 0, "n", 3, nullptr)) failVips(QStringLiteral("cannot drop extra bands"));
    img = std::move(t);
  } else if (img->Bands < 3) {
    Image first;
    if (vips_extract_band(img.get(), first.out(), 0, nullptr)) failVips(QStringLiteral("cannot read grey"));
    VipsImage* grey[3] = {first.get(), first.get(), first.get()};
    if (vips_bandjoin(grey, t.out(), 3, nullptr)) failVips(QStringLiteral("cannot expand grey to RGB"));
    img = std::move(t);
  }
  return img;
}

// nsgif, libvips' GIF decoder, distrusts logical screens wider or taller than
// 2048 and a few classic monitor sizes (640 × 480, 800 × 600, ...) and sizes the
// canvas to the frames instead. The screen size is read here so the first frame
// can be put back on the GIF's full canvas.
std::optional<ThumbSize> gifScreen(const Content& content) {
  const std::string_view head = content.view().substr(0, 10);
  if (head.size() < 10 || !head.starts_with("GIF")) return std::nullopt;
  auto u16 = [&](int at) { return int(std::uint8_t(head[at])) | int(std::uint8_t(head[at + 1])) << 8; };
  if (u16(6) == 0 || u16(8) == 0) return std::nullopt;
  return ThumbSize{u16(6), u16(8)};
}

// The decoded frame placed on a canvas of the given size (cut if larger). The
// canvas is transparent where the frame has alpha, and so comes out as the
// backdrop; black otherwise.
Image onCanvas(Image img, ThumbSize canvas) {
  Image t;
  if (img->Xsize > canvas.width || img->Ysize > canvas.height) {
    if (vips_crop(img.get(), t.out(), 0, 0, std::min(img->Xsize, canvas.width), std::min(img->Ysize, canvas.height),
                  nullptr)) {
      failVips(QStringLiteral("cannot fit the GIF frame"));
    }
    img = std::move(t);
  }
  if (vips_embed(img.get(), t.out(), 0, 0, canvas.width, canvas.height, "extend", VIPS_EXTEND_BLACK, nullptr)) {
    failVips(QStringLiteral("cannot fit the GIF frame"));
  }
  return t;
}

// True Lanczos 3 reduction on one axis (gap 0: no box pre-shrink), except when
// the factor is beyond what the reducer accepts.
Image reduceAxis(Image img, bool vertical, int target) {
  Image t;
  auto length = [&] { return vertical ? img->Ysize : img->Xsize; };
  double factor = double(length()) / target;
  if (factor > kMaxReduceFactor) {
    const int k = int(std::ceil(factor / (kMaxReduceFactor / 2)));
    const int rc = vertical ? vips_shrinkv(img.get(), t.out(), k, nullptr) : vips_shrinkh(img.get(), t.out(), k, nullptr);
    if (rc) failVips(QStringLiteral("cannot pre-shrink"));
    img = std::move(t);
    factor = double(length()) / target;
  }
  if (factor <= 1.0) return img;
  const int rc = vertical ? vips_reducev(img.get(), t.out(), factor, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr)
                          : vips_reduceh(img.get(), t.out(), factor, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr);
  if (rc) failVips(QStringLiteral("cannot resample"));
  return t;
}

Image enlarge(const Image& img, int tw, int th) {
  size_t size = 0;
  void* pixels = vips_image_write_to_memory(img.get(), &size);  // decodes: damage surfaces here
  if (!pixels) failVips(QStringLiteral("cannot decode"));
  std::vector<std::uint8_t> out;
  try {
    out = detail::lanczos3Enlarge(static_cast<const std::uint8_t*>(pixels), img->Xsize, img->Ysize, img->Bands, tw,
                                  th);
  } catch (...) {
    g_free(pixels);
    throw;
  }
  g_free(pixels);
  Image result(vips_image_new_from_memory_copy(out.data(), out.size(), tw, th, img->Bands, VIPS_FORMAT_UCHAR));
  if (!result.get()) failVips(QStringLiteral("cannot wrap resampled pixels"));
  result->Type = VIPS_INTERPRETATION_sRGB;
  return result;
}

// Exactly tw × th. Equal size copies the pixels untouched; libvips reduces the
// shrinking axes and our Lanczos grows the others.
Image resample(Image img, int tw, int th) {
  if (img->Xsize == tw && img->Ysize == th) return img;
  const bool exact = double(img->Xsize) / tw > kMaxFixedPointFactor || double(img->Ysize) / th > kMaxFixedPointFactor;
  Image t;
  if (exact) {
    if (vips_cast_float(img.get(), t.out(), nullptr)) failVips(QStringLiteral("cannot resample"));
    img = std::move(t);
  }
  // Vertical first: libvips' vertical reducer is vectorised and the horizontal
  // one then runs on a few rows only (about three times faster than the reverse).
  if (th < img->Ysize) img = reduceAxis(std::move(img), true, th);
  if (tw < img->Xsize) img = reduceAxis(std::move(img), false, tw);
  if (exact) {
    if (vips_round(img.get(), t.out(), VIPS_OPERATION_ROUND_RINT, nullptr)) failVips(QStringLiteral("cannot resample"));
    img = std::move(t);
    if (vips_cast_uchar(img.get(), t.out(), nullptr)) failVips(QStringLiteral("cannot resample"));
    img = std::move(t);
  }
  if (tw > img->Xsize || th > img->Ysize) img = enlarge(img, std::max(tw, img->Xsize), std::max(th, img->Ysize));
  // The reducers round their output size; an off-by-one must not change the
  // promised size.
  if (img->Xsize != tw || img->Ysize != th) {
    if (img->Xsize >= tw && img->Ysize >= th) {
      if (vips_crop(img.get(), t.out(), 0, 0, tw, th, nullptr)) failVips(QStringLiteral("cannot crop"));
    } else if (vips_embed(img.get(), t.out(), 0, 0, tw, th, "extend", VIPS_EXTEND_COPY, nullptr)) {
      failVips(QStringLiteral("cannot pad"));
    }
    img = std::move(t);
  }
  return img;
}

// Rotation needs random access, which the sequential decode does not give; the
// image is thumbnail-sized by now, so it is cheap to hold in memory.
Image turnUpright(const Image& img, int orientation) {
  Image mem(vips_image_copy_memory(img.get()));
  if (!mem.get()) failVips(QStringLiteral("cannot decode"));
  Image tagged;
  if (vips_copy(mem.get(), tagged.out(), nullptr)) failVips(QStringLiteral("cannot rotate"));
  vips_image_set_int(tagged.get(), VIPS_META_ORIENTATION, orientation);
  Image rotated;
  if (vips_autorot(tagged.get(), rotated.out(), nullptr)) failVips(QStringLiteral("cannot rotate"));
  return rotated;
}

// libvips' GIF and WebP loaders abort the whole process on an empty file, and
// on one that shrinks under them (an assertion in their source reader, not an
// error): another program, a sync client say, may empty a library file at any
// moment. So the file is opened once, checked on that descriptor and read
// whole into memory, and the decoder gets those bytes; nothing empty, and
// nothing that is not a plain file, reaches it.
int freeBytes(void* mem, void*) {
  g_free(mem);
  return 0;
}

Content readContent(const QByteArray& file, const detail::ThumbnailOptions& options) {
  const QString name = QFile::decodeName(file);
  // O_NONBLOCK: a FIFO put in place of the file fails below instead of hanging.
  const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fail(QLatin1String("cannot open ") + name + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(QLatin1String("cannot open ") + name + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) fail(QLatin1String("not a regular file: ") + name, QStringLiteral("not a regular file"));
  if (st.st_size == 0) fail(QLatin1String("empty file, nothing to decode: ") + name, QStringLiteral("empty file"));
  if (std::uint64_t(st.st_size) > detail::kMaxFileBytes) fail(QLatin1String("file too large to decode: ") + name, QStringLiteral("too large"));
  if (options.opened) options.opened();

  const std::size_t size = std::size_t(st.st_size);
  // One byte more than the size, to notice a file that grew meanwhile.
  auto* data = static_cast<char*>(g_malloc(size + 1));
  std::size_t got = 0;
  while (got < size + 1) {
    const ssize_t n = ::read(fd, data + got, size + 1 - got);
    if (n > 0) {
      got += std::size_t(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      g_free(data);
      fail(QLatin1String("cannot read ") + name + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(err)));
    }
  }
  if (got == 0) {
    g_free(data);
    fail(QLatin1String("emptied while it was read: ") + name, QStringLiteral("empty file"));
  }
  if (got != size) {
    g_free(data);
    fail(QLatin1String("changed size while it was read: ") + name, QStringLiteral("the file changed while it was read"));
  }
  Content content;
  content.file = file;
  content.blob = vips_blob_new(&freeBytes, data, size);
  return content;
}

std::atomic<int> imageWorkInFlight{0};

}  // namespace

bool looksLikeImage(std::string_view head) { return decoderByContent(head) != nullptr; }

const char* decoderByContent(std::string_view head) { return loaderFor(head.substr(0, 64)); }

ThumbSize thumbnailSize(int w, int h) {
  if (w < 1 || h < 1) return {1, 1};
  const double s = double(kLongSide) / double(std::max(w, h));
  auto side = [s](int n) {
    const double v = std::clamp(std::trunc(double(n) * s), 0.0, 4294967295.0);
    // A 1 × 1000 image would otherwise get a width of 0, which no JPEG can hold.
    return std::max(1, int(v));
  };
  return {side(w), side(h)};
}

void tuneAllocatorForImages() { shell::platform::keepLargeBuffersMapped(); }

void initImaging() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("kivara") != 0) failVips(QStringLiteral("cannot start libvips"));
    // One worker per pipeline: imports already run side by side on a pool, and
    // libvips' own threads would only fight them for the same cores.
    vips_concurrency_set(1);
    // Every library file is read once; a cache would only pin memory and file
    // handles, and would serve a stale decode if a path were ever rewritten.
    vips_cache_set_max(0);
  });
}

ImageWork::ImageWork() { imageWorkInFlight.fetch_add(1); }

ImageWork::~ImageWork() {
  // The freed buffers of large decodes stay in the allocator (the tuning keeps
  // them there); once no image work is left, their pages go back.
  if (imageWorkInFlight.fetch_sub(1) == 1) shell::platform::releaseFreeMemory();
}

int ImageWork::inFlight() { return imageWorkInFlight.load(); }

void createThumbnail(const QString& libraryFile, const QString& thumbnailFile) {
  const ImageWork work;
  detail::createThumbnail(libraryFile, thumbnailFile, detail::ThumbnailOptions{});
}

ThumbnailPaths thumbnailPathsFor(const QString& uuid, const QString& extension, const QString& appDir) {
  if (!layout::isUuidText(uuid)) {
    fail(QLatin1String("invalid uuid \"") + uuid + QLatin1String("\": expected 36 lower-case hexadecimal digits and hyphens"));
  }
  if (extension.isEmpty()) fail(QStringLiteral("invalid extension: it is empty"));
  if (!layout::isExtensionText(extension)) {
    fail(QStringLiteral("invalid extension: it must be the text after the last \".\" of a file name"));
  }
  if (!appDir.startsWith(QLatin1Char('/')) || appDir.contains(QChar(0)) || !appDir.isValidUtf16()) {
    fail(QStringLiteral("invalid appDirIncoming: expected an absolute folder path"));
  }
  return {layout::libraryFile(appDir, uuid, extension), layout::thumbnailFile(appDir, uuid)};
}

namespace detail {

std::vector<QString> decodableExtensions() {
  std::vector<QString> out;
  for (std::string_view e : kDecodableExtensions) out.push_back(QString::fromLatin1(e.data(), qsizetype(e.size())));
  return out;
}

void createThumbnail(const QString& libraryFile, const QString& thumbnailFile, const ThumbnailOptions& options) {
  initImaging();
  const Content content = readContent(QFile::encodeName(libraryFile), options);
  const Decoder decoder = decoderFor(content);
  if (options.beforeDecode) options.beforeDecode();

  Image img = load(decoder, content, 1);
  int w = img->Xsize;
  int h = img->Ysize;
  std::optional<ThumbSize> canvas;
  if (std::strcmp(decoder.loader, "gifload") == 0) {
    canvas = gifScreen(content);
    if (canvas && canvas->width == w && canvas->height == h) canvas.reset();
  }
  // Checked on the header, before a single pixel is decoded.
  auto refuseIfHuge = [&](int cw, int ch) {
    if (std::uint64_t(cw) * std::uint64_t(ch) > detail::kMaxDecodedPixels) {
      fail(QStringLiteral("image too large to decode (%1 × %2): %3").arg(cw).arg(ch).arg(libraryFile), QStringLiteral("too large"));
    }
  };
  refuseIfHuge(w, h);
  if (canvas) {
    refuseIfHuge(canvas->width, canvas->height);
    w = canvas->width;
    h = canvas->height;
  }

  // Size by the upright image; resample the stored one to the transposed size and
  // turn the small result, which is far cheaper than turning the original.
  const int orientation = vips_image_get_orientation(img.get());
  const bool transposed = vips_image_get_orientation_swap(img.get());
  const ThumbSize upright = transposed ? thumbnailSize(h, w) : thumbnailSize(w, h);
  const int tw = transposed ? upright.height : upright.width;
  const int th = transposed ? upright.width : upright.height;

  if (options.jpegShrinkOnLoad && std::strcmp(decoder.loader, "jpegload") == 0) {
    if (const int k = jpegShrinkFor(w, h, tw, th); k > 1) img = load(decoder, content, k);
  }

  const bool profileLater = profileAfterResample(img);
  const QByteArray profile = profileLater ? profileOf(img) : QByteArray();
  img = toSrgb8(std::move(img), profileLater);
  if (canvas) img = onCanvas(std::move(img), *canvas);
  img = flattenToRgb(std::move(img));
  img = resample(std::move(img), tw, th);
  if (profileLater) img = throughProfile(withProfileOf(profile, img));
  if (orientation != 1) img = turnUpright(img, orientation);

  void* jpeg = nullptr;
  size_t size = 0;
  if (vips_jpegsave_buffer(img.get(), &jpeg, &size, "Q", kJpegQuality, "interlace", FALSE, "strip", TRUE, nullptr)) {
    failVips(QLatin1String("cannot make a thumbnail of ") + libraryFile);
  }
  // Synced before the rename and the folder after it, as for the library copy:
  // a power cut must not leave an empty thumbnail under the final name.
  try {
    shell::atomic_file::write(thumbnailFile, QByteArrayView(static_cast<const char*>(jpeg), qsizetype(size)));
  } catch (const shell::atomic_file::Error& e) {
    g_free(jpeg);
    fail(QString::fromUtf8(e.what()), QStringLiteral("the thumbnail could not be written"));
  }
  g_free(jpeg);
}

}  // namespace detail

}  // namespace kivara::library
