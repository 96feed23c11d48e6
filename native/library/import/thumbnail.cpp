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

// Decoders by extension: the extension alone picks the decoder, so a PNG named
// .gif is refused rather than decoded as what it really is.
struct Decoder {
  std::string_view extension;
  const char* loader;
  // For formats read through ImageMagick, whose sniffing accepts far more than
  // the extension promises (scripts, vector formats): the bytes the file must start with.
  std::string_view magic = {};
};

constexpr Decoder kDecoders[] = {
    {"gif", "gifload"},
    {"png", "pngload"},
    {"jpg", "jpegload"},
    {"jpeg", "jpegload"},
    {"jpe", "jpegload"},
    {"jfif", "jpegload"},
    {"webp", "webpload"},
    {"tif", "tiffload"},
    {"tiff", "tiffload"},
    {"hdr", "radload"},
    {"pnm", "ppmload"},
    {"ppm", "ppmload"},
    {"pgm", "ppmload"},
    {"pbm", "ppmload"},
    {"pfm", "ppmload"},
    {"exr", "openexrload"},
    {"heic", "heifload"},
    {"heif", "heifload"},
    {"avif", "heifload"},
    {"jxl", "jxlload"},
    {"jp2", "jp2kload"},
    {"j2k", "jp2kload"},
    {"bmp", "magickload", std::string_view("BM", 2)},
    {"ico", "magickload", std::string_view("\0\0\1\0", 4)},
    {"cur", "magickload", std::string_view("\0\0\2\0", 4)},
    {"dds", "magickload", std::string_view("DDS ", 4)},
    {"ff", "magickload", std::string_view("farbfeld", 8)},
    {"qoi", "magickload", std::string_view("qoif", 4)},
};

const Decoder& decoderFor(const QString& libraryFile) {
  const std::optional<QString> ext = extensionOf(libraryFile);
  if (!ext || ext->isEmpty()) fail(QLatin1String("no extension, so no decoder: ") + libraryFile, kNotAnImage);
  const QByteArray key = ext->toUtf8();
  for (const Decoder& d : kDecoders) {
    if (d.extension == std::string_view(key.constData(), size_t(key.size()))) return d;
  }
  fail(QLatin1String("no decoder for .") + *ext + QLatin1String(" files"), kNotAnImage);
}

// libvips' own decoders each refuse another format's bytes; ImageMagick's sniff
// does not, so its formats must show their signature first.
void checkSignature(const Content& content, const Decoder& decoder) {
  if (decoder.magic.empty()) return;
  if (!content.view().starts_with(decoder.magic)) {
    fail(QLatin1String("content does not match the extension: ") + QFile::decodeName(content.file), kNotAnImage);
  }
}

// Whether a file the decoder refused is something else under an image's name
// or an image that is damaged, told by the signature of the common formats.
QString failedLoadReason(const Decoder& decoder, const Content& content) {
  static const std::pair<const char*, std::string_view> signatures[] = {
      {"gifload", "GIF8"},
      {"pngload", "\x89PNG"},
      {"jpegload", "\xFF\xD8\xFF"},
  };
  for (const auto& [loader, magic] : signatures) {
    if (std::strcmp(loader, decoder.loader) == 0 && !content.view().starts_with(magic)) return kNotAnImage;
  }
  return QStringLiteral("damaged");
}

// Opening reads the header only; pixels are decoded when the pipeline runs.
// fail_on=error: a truncated or corrupt file must fail, not decode as a grey half.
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
  if (std::strcmp(op, "gifload") == 0) {
    // Frame 0 only, composed on the GIF's logical screen.
    rc = vips_call(name.constData(), input, img.out(), "n", 1, "page", 0, "access", VIPS_ACCESS_SEQUENTIAL,
                   "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  } else if (std::strcmp(op, "jpegload") == 0 && jpegShrink > 1) {
    rc = vips_call(name.constData(), input, img.out(), "shrink", jpegShrink, "access", VIPS_ACCESS_SEQUENTIAL,
                   "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  } else {
    rc = vips_call(name.constData(), input, img.out(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                   VIPS_FAIL_ON_ERROR, nullptr);
  }
  if (source) g_object_unref(source);  // the image keeps its own reference
  if (rc != 0) failVips(QLatin1String("cannot open ") + QFile::decodeName(content.file), failedLoadReason(decoder, content));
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

// Any decoded image to 3-band 8-bit sRGB. Alpha is dropped here, before the
// resample: channels are filtered independently, so the colours come out the
// same as resampling RGBA and dropping alpha afterwards, for three quarters of
// the work. Dropping (never flattening) keeps the colour stored under
// transparent pixels.
Image toRgb8(Image img) {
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
  if (img->Bands > 3) {
    if (vips_extract_band(img.get(), t.out(), 0, "n", 3, nullptr)) failVips(QStringLiteral("cannot drop alpha"));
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

// The decoded frame placed on a black canvas of the given size (cut if larger).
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
  for (const Decoder& d : kDecoders) out.push_back(QString::fromLatin1(d.extension.data(), qsizetype(d.extension.size())));
  return out;
}

void createThumbnail(const QString& libraryFile, const QString& thumbnailFile, const ThumbnailOptions& options) {
  initImaging();
  const Decoder& decoder = decoderFor(libraryFile);
  const Content content = readContent(QFile::encodeName(libraryFile), options);
  checkSignature(content, decoder);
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

  img = toRgb8(std::move(img));
  if (canvas) img = onCanvas(std::move(img), *canvas);
  img = resample(std::move(img), tw, th);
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
