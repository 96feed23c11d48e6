#include "library/import/thumbnail.h"

#include "library/import/detail.h"
#include "fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include <lcms2.h>

namespace kivara::library {
namespace {

using namespace testing;

TEST(ThumbnailSize, LongerSideBecomes400) {
  struct Case {
    int w, h, tw, th;
  };
  const Case cases[] = {
      {800, 600, 400, 300}, {600, 800, 300, 400}, {100, 50, 400, 200},   {400, 400, 400, 400},
      {97, 97, 399, 399},   {1, 1, 400, 400},     {1001, 1000, 400, 399}, {4000, 3000, 400, 300},
      // Each side keeps at least one pixel.
      {1, 1000, 1, 400},    {1000, 1, 400, 1},    {3, 5000, 1, 400},
  };
  for (const Case& c : cases) {
    const ThumbSize s = thumbnailSize(c.w, c.h);
    EXPECT_EQ(s.width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.th) << c.w << "x" << c.h;
  }
}

class ThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
  QString path(const QString& name) const { return tmp.filePath(name); }

  Pixels thumbnailOf(const QString& name) {
    const QString out = path(name + ".thumb.jpg");
    createThumbnail(path(name), out);
    return readImage(out);
  }

  QTemporaryDir tmp;
};

bool isBaselineJpeg(const QByteArray& jpeg) {
  return jpeg.startsWith("\xFF\xD8") && jpeg.contains(QByteArray("\xFF\xC0", 2)) &&
         !jpeg.contains(QByteArray("\xFF\xC2", 2));
}

int maxDiff(const Pixels& a, const Pixels& b) {
  int worst = 0;
  for (size_t i = 0; i < a.data.size(); ++i) worst = std::max(worst, std::abs(int(a.data[i]) - int(b.data[i])));
  return worst;
}

void expectColour(const Pixels& p, int x, int y, std::array<int, 3> want, int tolerance = 4) {
  const auto got = p.rgb(x, y);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(got[c], want[c], tolerance) << "at " << x << "," << y << " channel " << c;
  }
}

TEST_F(ThumbnailTest, HasTheRuleSizeAndKeepsTheColour) {
  struct Case {
    const char* name;
    int w, h, bands, tw, th;
  };
  const Case cases[] = {
      {"wide.png", 800, 600, 3, 400, 300},   {"tall.jpg", 600, 800, 3, 300, 400}, {"small.png", 100, 50, 4, 400, 200},
      {"odd.png", 97, 97, 1, 399, 399},      {"thin.png", 1, 1000, 3, 1, 400},    {"line.png", 3000, 1, 3, 400, 1},
      // Beyond the reducer's largest factor on one axis.
      {"needle.png", 1, 150000, 3, 1, 400}, {"big.jpg", 4000, 3000, 3, 400, 300},
      // Beyond GIF, PNG and JPEG: one format through libvips, one through ImageMagick.
      {"tile.webp", 300, 200, 3, 400, 266},  {"old.bmp", 200, 300, 3, 266, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> colour = {200, 120, 40, 255};
    colour.resize(size_t(c.bands));
    writeImage(path(c.name), filled(c.w, c.h, colour));
    const Pixels t = thumbnailOf(c.name);
    EXPECT_EQ(t.width, c.tw);
    EXPECT_EQ(t.height, c.th);
    EXPECT_EQ(t.bands, 3);
    expectColour(t, t.width / 2, t.height / 2, c.bands == 1 ? std::array{200, 200, 200} : std::array{200, 120, 40});
    EXPECT_TRUE(isBaselineJpeg(readBytes(path(QString(c.name) + ".thumb.jpg"))));
  }
}

TEST_F(ThumbnailTest, PixelsComeStraightFromTheResampler) {
  // At its own size the image is only re-encoded: a 1-pixel noise pattern, which
  // any resampling would smear, must match the plain JPEG encoding exactly.
  const Pixels same = noise(400, 400, 3, 7);
  writeImage(path("same.png"), same);
  EXPECT_EQ(maxDiff(thumbnailOf("same.png"), jpegRoundTrip(same)), 0);

  // Growing goes through our Lanczos 3, not libvips' bicubic.
  const Pixels small = noise(100, 50, 3, 8);
  writeImage(path("grow.png"), small);
  Pixels grown{400, 200, 3, detail::lanczos3Enlarge(small.data.data(), 100, 50, 3, 400, 200)};
  EXPECT_EQ(maxDiff(thumbnailOf("grow.png"), jpegRoundTrip(grown)), 0);
}

TEST_F(ThumbnailTest, GifGivesItsFirstFrameOnTheLogicalScreen) {
  const std::vector<std::array<std::uint8_t, 3>> palette = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
  writeBytes(path("anim.gif"), makeGif(40, 20, palette, {solidFrame(0, 0, 40, 20, 0), solidFrame(0, 0, 40, 20, 1)}));
  const Pixels anim = thumbnailOf("anim.gif");
  ASSERT_EQ(anim.width, 400);
  for (int x : {5, 200, 395}) expectColour(anim, x, 100, {255, 0, 0});

  // A green first frame that covers part of the screen; the rest of the canvas
  // is the decoder's: transparent (so the backdrop) when the GIF has a
  // transparent colour, black when it has none.
  struct Case {
    const char* what;
    int screenW, screenH, left, top, w, h, transparent;
  };
  const Case cases[] = {
      {"frame in the middle", 40, 20, 10, 5, 20, 10, -1},
      {"with a transparent index", 40, 20, 10, 5, 20, 10, 1},
      // Screens the GIF decoder would otherwise shrink to the frame.
      {"classic monitor size", 640, 480, 0, 0, 320, 240, -1},
      {"wider than 2048", 3000, 1000, 0, 0, 1500, 500, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(path("framed.gif"),
               makeGif(c.screenW, c.screenH, palette, {solidFrame(c.left, c.top, c.w, c.h, 2)}, c.transparent));
    const Pixels t = thumbnailOf("framed.gif");
    const ThumbSize size = thumbnailSize(c.screenW, c.screenH);
    ASSERT_EQ(t.width, size.width);
    ASSERT_EQ(t.height, size.height);
    // Sample a grid, skipping points within the filter's reach of the frame edge.
    const double s = double(size.width) / c.screenW;
    const double margin = std::max(3.0, 3.0 / s);  // Lanczos 3 reach
    int inside = 0, outside = 0;
    for (int gy = 0; gy < 8; ++gy) {
      for (int gx = 0; gx < 8; ++gx) {
        const int tx = (2 * gx + 1) * t.width / 16, ty = (2 * gy + 1) * t.height / 16;
        const double sx = (tx + 0.5) / s, sy = (ty + 0.5) / s;
        const bool in = sx > c.left + margin && sx < c.left + c.w - margin && sy > c.top + margin &&
                            sy < c.top + c.h - margin;
        const bool out = sx < c.left - margin || sx > c.left + c.w + margin || sy < c.top - margin ||
                             sy > c.top + c.h + margin;
        if (in) expectColour(t, tx, ty, {0, 255, 0});
        const int rest = c.transparent >= 0 ? kBackdropGrey : 0;
        if (out) expectColour(t, tx, ty, {rest, rest, rest});
        inside += in;
        outside += out;
      }
    }
    EXPECT_GE(inside, 2);
    EXPECT_GE(outside, 8);
  }
}

// Adobe RGB (1998): its primaries, D65 and a gamma of 563/256, made with lcms.
QByteArray adobeRgbProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  QByteArray bytes(qsizetype(size), '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// What lcms makes of one colour from that profile into sRGB: the oracle.
std::array<int, 3> adobeToSrgb(const QByteArray& icc, std::array<std::uint8_t, 3> rgb) {
  cmsHPROFILE in = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  std::uint8_t result[3];
  cmsDoTransform(t, rgb.data(), result, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return {result[0], result[1], result[2]};
}

QByteArray encode(const Pixels& px, const char* suffix, const QByteArray& icc = {}) {
  VipsRef img{toVips(px)};
  if (!icc.isEmpty()) vips_image_set_blob_copy(img.p, VIPS_META_ICC_NAME, icc.constData(), size_t(icc.size()));
  void* buf = nullptr;
  size_t len = 0;
  if (vips_image_write_to_buffer(img.p, suffix, &buf, &len, nullptr)) throw std::runtime_error(vipsError());
  QByteArray bytes(static_cast<const char*>(buf), qsizetype(len));
  g_free(buf);
  return bytes;
}

// Fixtures whose thumbnails used to come out wrong, against the pixels a
// person would expect to see. Points are in thumbnail coordinates.
TEST_F(ThumbnailTest, LooksLikeTheImage) {
  const int g = kBackdropGrey;
  // A black logo on a transparent PNG: clear on the left (stored black), the
  // logo in the middle, half-transparent white on the right.
  Pixels logo = filled(100, 100, {0, 0, 0, 0});
  for (int y = 0; y < 100; ++y) {
    for (int x = 40; x < 60; ++x) logo.at(x, y, 3) = 255;
    for (int x = 80; x < 100; ++x) logo.at(x, y, 0) = logo.at(x, y, 1) = logo.at(x, y, 2) = 255, logo.at(x, y, 3) = 128;
  }
  const int half = (255 * 128 + g * 127 + 127) / 255;
  // A black sticker on a transparent GIF: index 0 (black) is the clear one.
  std::vector<std::uint8_t> sticker(size_t(60) * 60, 0);
  for (int y = 20; y < 40; ++y) {
    for (int x = 20; x < 40; ++x) sticker[size_t(y) * 60 + x] = 1;
  }
  const QByteArray stickerGif = makeGif(60, 60, {{0, 0, 0}, {0, 0, 0}}, {GifFrame{0, 0, 60, 60, sticker}}, 0);

  const Pixels blue = filled(200, 100, {30, 120, 220});
  const QByteArray icc = adobeRgbProfile();
  const std::array<std::uint8_t, 3> wide = {60, 160, 60};
  const std::array<int, 3> wideInSrgb = adobeToSrgb(icc, wide);
  // Top rows red, the rest noise: a file cut at half its bytes still holds the red.
  Pixels topRed = noise(200, 200, 3, 11);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 200; ++x) topRed.at(x, y, 0) = 255, topRed.at(x, y, 1) = 0, topRed.at(x, y, 2) = 0;
  }
  const QByteArray redJpeg = encode(topRed, ".jpg[Q=95]");
  const QByteArray redPng = encode(topRed, ".png");

  struct Point {
    int x, y;
    std::array<int, 3> rgb;
  };
  struct Case {
    const char* name;
    QByteArray content;
    int tw, th;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"logo.png", encode(logo, ".png"), 400, 400, {{40, 200, {g, g, g}}, {200, 200, {0, 0, 0}}, {380, 200, {half, half, half}}}},
      {"sticker.gif", stickerGif, 400, 400, {{30, 30, {g, g, g}}, {200, 200, {0, 0, 0}}, {370, 370, {g, g, g}}}},
      {"jpeg-named.png", encode(blue, ".jpg[Q=95]"), 400, 200, {{200, 100, {30, 120, 220}}}},
      {"png-named.jpg", encode(blue, ".png"), 400, 200, {{200, 100, {30, 120, 220}}}},
      {"webp-named.gif", encode(blue, ".webp[lossless]"), 400, 200, {{200, 100, {30, 120, 220}}}},
      {"adobe.jpg", encode(filled(100, 100, {wide[0], wide[1], wide[2]}), ".jpg[Q=95]", icc), 400, 400, {{200, 200, wideInSrgb}}},
      // With alpha the profile is applied before the transparency is composed.
      {"adobe.png", encode(filled(100, 100, {wide[0], wide[1], wide[2], 255}), ".png", icc), 400, 400, {{200, 200, wideInSrgb}}},
      {"cut.jpg", redJpeg.left(redJpeg.size() / 2), 400, 400, {{200, 20, {255, 0, 0}}}},
      {"cut.png", redPng.left(redPng.size() / 2), 400, 400, {{200, 20, {255, 0, 0}}}},
  };
  // The profile must matter for the colour chosen, or the case proves nothing.
  EXPECT_GT(std::abs(wideInSrgb[0] - wide[0]) + std::abs(wideInSrgb[1] - wide[1]) + std::abs(wideInSrgb[2] - wide[2]), 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(path(c.name), c.content);
    try {
      const Pixels t = thumbnailOf(c.name);
      EXPECT_EQ(t.width, c.tw);
      EXPECT_EQ(t.height, c.th);
      if (t.width == c.tw && t.height == c.th) {
        for (const Point& p : c.points) expectColour(t, p.x, p.y, p.rgb, 6);
      }
    } catch (const ThumbnailError& e) {
      ADD_FAILURE() << "no thumbnail: " << e.what();
    }
  }
}

TEST_F(ThumbnailTest, FollowsExifOrientation) {
  // Stored 200 × 100: left half red, right half blue.
  Pixels px = filled(200, 100, {0, 0, 255});
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) px.at(x, y, 0) = 255, px.at(x, y, 2) = 0;
  }
  struct Case {
    int orientation, w, h;
    std::pair<int, int> red, blue;
  };
  const Case cases[] = {
      {1, 400, 200, {100, 100}, {300, 100}},
      {3, 400, 200, {300, 100}, {100, 100}},  // half turn
      {6, 200, 400, {100, 100}, {100, 300}},  // stored left edge is the top
      {8, 200, 400, {100, 300}, {100, 100}},  // stored left edge is the bottom
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    writeImage(path("photo.jpg"), px, "Q=95", c.orientation);
    const Pixels t = thumbnailOf("photo.jpg");
    ASSERT_EQ(t.width, c.w);
    ASSERT_EQ(t.height, c.h);
    expectColour(t, c.red.first, c.red.second, {255, 0, 0}, 8);
    expectColour(t, c.blue.first, c.blue.second, {0, 0, 255}, 8);
  }
}

TEST_F(ThumbnailTest, RefusesWhatItCannotDecodeAndLeavesNoFile) {
  const QByteArray gif = makeGif(300, 300, {{1, 2, 3}, {4, 5, 6}}, {solidFrame(0, 0, 300, 300, 1)});
  // Over 100 megapixels of logical screen in a few hundred bytes.
  const QByteArray bomb = makeGif(10001, 10000, {{9, 9, 9}}, {solidFrame(0, 0, 1, 1, 0)});
  struct Case {
    const char* name;
    QByteArray content;
    const char* reason;  // what the person importing is told
  };
  const Case cases[] = {
      {"cut.gif", gif.left(gif.size() / 2), "damaged"},
      {"header.png", QByteArray("\x89PNG\r\n\x1a\n", 8), "damaged"},
      {"empty.png", {}, "empty file"},
      {"text.gif", "just some words\n", "not an image"},
      {"words.bmp", "BMW service notes, nothing more to it", "not an image"},
      {"paper.png", "%PDF-1.7\n", "not an image"},
      {"bomb.gif", bomb, "too large"},
  };
  const QString thumbs = path("thumbs");
  ASSERT_TRUE(QDir().mkpath(thumbs));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(path(c.name), c.content);
    try {
      createThumbnail(path(c.name), thumbs + "/t.jpg");
      ADD_FAILURE() << "no error";
    } catch (const ThumbnailError& e) {
      EXPECT_EQ(e.reason(), QLatin1String(c.reason));
    }
    EXPECT_EQ(entries(thumbs), QStringList{});
  }
  // A readable image but nowhere to write.
  writeImage(path("src.png"), noise(30, 30, 3, 4));
  EXPECT_THROW(createThumbnail(path("src.png"), path("missing/t.jpg")), ThumbnailError);
}

// Another program (a sync client, say) may empty or cut a library file while
// its thumbnail is made. The decoder sees the bytes that were checked: a file
// cut once they are read still gets its thumbnail, one cut before that gets a
// plain reason, and nothing aborts the process (libvips' GIF and WebP readers
// assert on a file that shrinks to nothing under them).
TEST_F(ThumbnailTest, AFileCutWhileItsThumbnailIsMadeIsNeverDecodedHalfGone) {
  writeImage(path("src.webp"), noise(300, 200, 3, 6));
  const QByteArray webp = readBytes(path("src.webp"));
  const QByteArray gif = makeGif(300, 200, {{1, 2, 3}, {200, 100, 50}}, {solidFrame(0, 0, 300, 200, 1)});
  enum class When { Opened, BeforeDecode };
  struct Case {
    const char* name;
    QByteArray content;
    When when;
    qint64 cutTo;
    const char* reason;  // null: the thumbnail is made from what was read
  };
  const Case cases[] = {
      {"a.gif", gif, When::BeforeDecode, 0, nullptr},
      {"b.webp", webp, When::BeforeDecode, 0, nullptr},
      {"c.gif", gif, When::BeforeDecode, gif.size() / 2, nullptr},
      {"d.gif", gif, When::Opened, 0, "empty file"},
      {"e.webp", webp, When::Opened, 0, "empty file"},
      {"f.gif", gif, When::Opened, gif.size() / 2, "the file changed while it was read"},
  };
  const QString thumbs = path("thumbs");
  ASSERT_TRUE(QDir().mkpath(thumbs));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = path(c.name);
    writeBytes(file, c.content);
    const QString out = thumbs + "/" + c.name + ".jpg";
    detail::ThumbnailOptions options;
    auto cut = [&] { ASSERT_TRUE(QFile::resize(file, c.cutTo)); };
    (c.when == When::Opened ? options.opened : options.beforeDecode) = cut;
    try {
      detail::createThumbnail(file, out, options);
      EXPECT_EQ(c.reason, nullptr) << "a thumbnail was made";
      const Pixels t = readImage(out);
      EXPECT_EQ(t.width, 400);
      EXPECT_EQ(t.height, 266);
    } catch (const ThumbnailError& e) {
      EXPECT_STREQ(e.reason().toUtf8().constData(), c.reason ? c.reason : "(a thumbnail)") << e.what();
      EXPECT_FALSE(QFile::exists(out));
    }
    EXPECT_EQ(QFileInfo(file).size(), c.cutTo);
  }
}

TEST_F(ThumbnailTest, ReplacesAnExistingThumbnail) {
  writeImage(path("a.png"), filled(10, 20, {0, 255, 0}));
  writeBytes(path("t.jpg"), "old");
  createThumbnail(path("a.png"), path("t.jpg"));
  const Pixels t = readImage(path("t.jpg"));
  EXPECT_EQ(t.width, 200);
  expectColour(t, 100, 200, {0, 255, 0});
  EXPECT_EQ(entries(tmp.path()), (QStringList{"a.png", "t.jpg"}));
}

TEST(ThumbnailPathsFor, TakesOnlyNamesAnImportCanHaveGiven) {
  const QString uuid = "0f8e6c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  const ThumbnailPaths p = thumbnailPathsFor(uuid, "png", "/data/lib-dir/");
  EXPECT_EQ(p.libraryFile, "/data/lib-dir/lib/" + uuid + ".png");
  EXPECT_EQ(p.thumbnail, "/data/lib-dir/thumbs/" + uuid + ".jpg");
  EXPECT_EQ(thumbnailPathsFor(uuid, "GIF", "/data").libraryFile, "/data/lib/" + uuid + ".GIF");
  EXPECT_EQ(thumbnailPathsFor(uuid, "b\"c\\d", "/data/").libraryFile, "/data/lib/" + uuid + ".b\"c\\d");

  struct Case {
    const char* what;
    QString uuid, extension, appDir;
    const char* names;  // the argument the error must name
  };
  const QChar lone = QChar(0xD800);
  const Case cases[] = {
      {"upper-case uuid", uuid.toUpper(), "png", "/data/", "uuid"},
      {"short uuid", uuid.left(35), "png", "/data/", "uuid"},
      {"braced uuid", "{" + uuid.left(34) + "}", "png", "/data/", "uuid"},
      {"path as uuid", "../../../../../../../etc/passwd", "png", "/data/", "uuid"},
      {"uuid without hyphens", QString(uuid).remove('-') + "abcd", "png", "/data/", "uuid"},
      {"empty extension", uuid, "", "/data/", "extension"},
      {"extension with a slash", uuid, "png/../../x", "/data/", "extension"},
      {"extension with a dot", uuid, "..", "/data/", "extension"},
      {"extension with NUL", uuid, QString("gif") + QChar(0) + "x", "/data/", "extension"},
      {"extension with a lone surrogate", uuid, QString("g") + lone, "/data/", "extension"},
      {"relative data directory", uuid, "png", "data/", "appDirIncoming"},
      {"empty data directory", uuid, "png", "", "appDirIncoming"},
      {"data directory with NUL", uuid, "png", QString("/data/x") + QChar(0) + "/", "appDirIncoming"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      thumbnailPathsFor(c.uuid, c.extension, c.appDir);
      ADD_FAILURE() << "accepted";
    } catch (const ThumbnailError& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kivara::library
