/*
 * Test images travel as Pixels, a plain 8-bit buffer that toVips hands to libvips and fromVips
 * reads back. Writing, reading and the JPEG round trip are built on those two, so what a test puts
 * in can be compared sample by sample with what comes out. Failures throw std::runtime_error, with
 * libvips' own message where libvips failed. GIFs skip libvips and are assembled byte by byte.
 */
#pragma once
// Real images for the tests, made on the spot with libvips or by hand.

#include "library/import/thumbnail.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivara::library::testing {

// Samples are interleaved, rows run top to bottom and nothing pads them. In a 3-band image 4 wide,
// at(1, 2, 0) is data[(2 * 4 + 1) * 3] = data[27]. Indexes are not checked.
struct Pixels {
  int width = 0;
  int height = 0;
  int bands = 0;
  std::vector<std::uint8_t> data;

  std::uint8_t& at(int x, int y, int b) { return data[(size_t(y) * width + x) * bands + b]; }
  std::uint8_t at(int x, int y, int b) const { return data[(size_t(y) * width + x) * bands + b]; }
  // Needs at least three bands; with fewer it would read into the next pixel.
  std::array<int, 3> rgb(int x, int y) const { return {at(x, y, 0), at(x, y, 1), at(x, y, 2)}; }
};

// The length of value sets the band count, so {r, g, b, a} gives a 4-band image.
inline Pixels filled(int w, int h, std::vector<std::uint8_t> value) {
  Pixels p{w, h, int(value.size()), {}};
  p.data.reserve(size_t(w) * h * value.size());
  for (size_t i = 0; i < size_t(w) * h; ++i) p.data.insert(p.data.end(), value.begin(), value.end());
  return p;
}

// The standard fixes mt19937's output, so a seed gives the same pixels on every run and platform.
inline Pixels noise(int w, int h, int bands, unsigned seed) {
  std::mt19937 rng(seed);
  Pixels p{w, h, bands, std::vector<std::uint8_t>(size_t(w) * h * bands)};
  for (auto& v : p.data) v = std::uint8_t(rng() & 0xFF);
  return p;
}

// Owns one reference and drops it at the end of the scope, also when an exception passes. Null is
// fine, so an operation can fill p through its address and may fail before doing so.
struct VipsRef {
  VipsImage* p = nullptr;
  ~VipsRef() {
    if (p) g_object_unref(p);
  }
};

// Copying also clears libvips' error buffer, so the next failure reports only its own text.
inline std::string vipsError() {
  char* e = vips_error_buffer_copy();
  std::string s = e ? e : "";
  g_free(e);
  return s;
}

inline VipsImage* toVips(const Pixels& px) {
  initImaging();
  // The samples are copied, so px may go away before the image does. The caller owns the returned
  // reference.
  VipsImage* img = vips_image_new_from_memory_copy(px.data.data(), px.data.size(), px.width, px.height, px.bands,
                                                   VIPS_FORMAT_UCHAR);
  if (!img) throw std::runtime_error(vipsError());
  // Raw memory says nothing about colour: three or more bands are tagged sRGB, a fourth then being
  // alpha, and one or two greyscale.
  img->Type = px.bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
  return img;
}

// The saver follows the extension; `options` as in libvips' "file.jpg[Q=90]".
inline void writeImage(const QString& path, const Pixels& px, const std::string& options = {},
                       int orientation = 1) {
  VipsRef img{toVips(px)};
  if (orientation != 1) vips_image_set_int(img.p, VIPS_META_ORIENTATION, orientation);
  // With "/tmp/a.jpg" and "Q=95" the target is "/tmp/a.jpg[Q=95]".
  const std::string target = QFile::encodeName(path).toStdString() + (options.empty() ? "" : "[" + options + "]");
  if (vips_image_write_to_file(img.p, target.c_str(), nullptr)) throw std::runtime_error(vipsError());
}

inline Pixels fromVips(VipsImage* in) {
  VipsRef u;
  // Brings other sample formats to 8 bits, which the copy below relies on. The caller keeps its
  // reference to in.
  if (vips_cast_uchar(in, &u.p, nullptr)) throw std::runtime_error(vipsError());
  size_t size = 0;
  void* mem = vips_image_write_to_memory(u.p, &size);
  if (!mem) throw std::runtime_error(vipsError());
  Pixels p{u.p->Xsize, u.p->Ysize, u.p->Bands,
           std::vector<std::uint8_t>(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size)};
  g_free(mem);
  return p;
}

// Decoded as stored: no EXIF rotation.
inline Pixels readImage(const QString& path) {
  initImaging();
  VipsRef img{vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr)};
  if (!img.p) throw std::runtime_error(vipsError());
  return fromVips(img.p);
}

// What a thumbnail of exactly these pixels must decode to: the same JPEG settings.
inline Pixels jpegRoundTrip(const Pixels& px) {
  VipsRef img{toVips(px)};
  void* buf = nullptr;
  size_t len = 0;
  if (vips_jpegsave_buffer(img.p, &buf, &len, "Q", 75, "strip", TRUE, nullptr)) throw std::runtime_error(vipsError());
  VipsRef back{vips_image_new_from_buffer(buf, len, "", nullptr)};
  // A failed decode gives an empty Pixels instead of throwing.
  Pixels p = back.p ? fromVips(back.p) : Pixels{};
  // libvips decodes from buf without copying it, so buf must live until fromVips has pulled all
  // pixels.
  g_free(buf);
  return p;
}

inline QByteArray readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return f.readAll();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A short write counts as a failure too.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    throw std::runtime_error("cannot write " + path.toStdString());
  }
}

// Everything in a folder, hidden files included: leftovers must show up.
inline QStringList entries(const QString& dir) {
  // Sorted by name, so a test can compare with a literal list. A missing folder gives an empty
  // list.
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Hand-made GIF89a, so frame placement, transparency and the logical screen are
// exactly what a test asks for (no encoder quantising or cropping behind our back).
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // width × height palette indices
};

inline GifFrame solidFrame(int left, int top, int w, int h, std::uint8_t index) {
  return {left, top, w, h, std::vector<std::uint8_t>(size_t(w) * h, index)};
}

// Writes the header, screen size and palette, then for each frame a control block, a descriptor
// and LZW data. Frames are not checked against the screen or the length of their indices.
inline QByteArray makeGif(int screenW, int screenH, const std::vector<std::array<std::uint8_t, 3>>& palette,
                          const std::vector<GifFrame>& frames, int transparentIndex = -1) {
  QByteArray out("GIF89a");
  // GIF numbers are little-endian: 300 is written as 2C 01.
  auto u16 = [&](int v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
  };
  u16(screenW);
  u16(screenH);
  out.append(char(0xF7));  // global table of 256 colours
  out.append(char(0));
  out.append(char(0));
  // The flags above promise 256 entries, so a shorter palette is filled up with black.
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) out.append(char(i < int(palette.size()) ? palette[size_t(i)][size_t(c)] : 0));
  }
  // Makes an animation loop for ever. The length is explicit because the block holds zero bytes,
  // which would end a C string early.
  if (frames.size() > 1) out.append(QByteArray("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));
  for (const GifFrame& f : frames) {
    out.append(QByteArray("\x21\xF9\x04", 3));
    // Disposal 1 leaves the frame in place for the next one; the low bit turns the transparent
    // index on. The byte is 4 without transparency and 5 with it.
    out.append(char((1 << 2) | (transparentIndex >= 0 ? 1 : 0)));
    u16(10);
    out.append(char(transparentIndex >= 0 ? transparentIndex : 0));
    out.append(char(0));
    out.append(char(0x2C));
    u16(f.left);
    u16(f.top);
    u16(f.width);
    u16(f.height);
    out.append(char(0));
    // LZW with 9-bit codes only: every pixel a literal, a clear code well before
    // the table would grow to 10 bits.
    QByteArray data;
    std::uint32_t acc = 0;
    int bits = 0;
    // Packs codes lowest bit first. Emitting 256 and then 1 gives the bytes 00 03, with two bits
    // left over for the next code.
    auto emit = [&](int code) {
      acc |= std::uint32_t(code) << bits;
      bits += 9;
      while (bits >= 8) {
        data.append(char(acc & 0xFF));
        acc >>= 8;
        bits -= 8;
      }
    };
    for (size_t i = 0; i < f.indices.size(); ++i) {
      // The first code after a clear adds no table entry, so 250 literals add 249, from 258 to
      // 506, and stay below the 512 at which codes widen.
      if (i % 250 == 0) emit(256);
      emit(f.indices[i]);
    }
    emit(257);
    if (bits > 0) data.append(char(acc & 0xFF));
    // Minimum code size 8 is what makes 256 the clear code, 257 the end code and the first codes 9
    // bits wide.
    out.append(char(8));
    // A length byte precedes each block, so 600 bytes go out as 255, 255 and 90. The zero after
    // the loop ends the chain.
    for (qsizetype i = 0; i < data.size(); i += 255) {
      const QByteArray block = data.mid(i, 255);
      out.append(char(block.size()));
      out.append(block);
    }
    out.append(char(0));
  }
  out.append(char(0x3B));
  return out;
}

}  // namespace kivara::library::testing
