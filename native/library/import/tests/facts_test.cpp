// The facts kept per entry, read from real files of each kind: sizes and
// hashes against an independent computation, dimensions as a person sees
// them, frames and durations as the encoder wrote them.
#include "library/import/facts.h"
#include "library/import/import.h"

#include "fixtures.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <optional>

namespace kivara::library {
namespace {

using namespace testing;

// A smooth picture with structure at the scale of the hash's cells; `seed`
// moves its blobs, so two seeds give unrelated pictures.
Pixels scene(int w, int h, int seed) {
  Pixels p{w, h, 3, std::vector<std::uint8_t>(size_t(w) * h * 3)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      const double a = std::sin(u * (5 + seed) + seed) * std::cos(v * (3 + 2 * seed) - seed);
      const double b = std::sin((u + v) * (4 + seed * 1.7));
      for (int c = 0; c < 3; ++c) p.at(x, y, c) = std::uint8_t(std::clamp(128 + 80 * a + 40 * b + 10 * c, 0.0, 255.0));
    }
  }
  return p;
}

// Frames of the given size, one below the other, saved as one animation with
// the given delays (ms).
void writeAnimation(const QString& path, int w, int h, const std::vector<int>& delays) {
  std::vector<Pixels> frames;
  for (size_t i = 0; i < delays.size(); ++i) frames.push_back(scene(w, h, int(i) + 1));
  Pixels all{w, h * int(frames.size()), 3, {}};
  for (const Pixels& f : frames) all.data.insert(all.data.end(), f.data.begin(), f.data.end());
  VipsRef img{toVips(all)};
  vips_image_set_int(img.p, "page-height", h);
  vips_image_set_array_int(img.p, "delay", delays.data(), int(delays.size()));
  vips_image_set_int(img.p, "loop", 0);
  if (vips_image_write_to_file(img.p, QFile::encodeName(path).constData(), nullptr)) throw std::runtime_error(vipsError());
}

QString sha256Of(const QString& path) {
  return QString::fromLatin1(QCryptographicHash::hash(readBytes(path), QCryptographicHash::Sha256).toHex());
}

struct Expected {
  const char* name;
  std::optional<int> width, height, frames;
  std::optional<std::int64_t> durationMs;
  bool hashed;  // a difference hash is expected
};

TEST(FactsTest, EachKindOfFileGivesItsFacts) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const auto at = [&](const char* name) { return tmp.filePath(QString::fromUtf8(name)); };
  writeAnimation(at("three.gif"), 30, 20, {100, 200, 50});
  writeAnimation(at("two.webp"), 24, 16, {40, 60});
  // Stored 40 × 20, shown turned a quarter: 20 × 40.
  writeImage(at("turned.jpg"), scene(40, 20, 3), "Q=90", 6);
  writeImage(at("still.png"), scene(30, 10, 4));
  // Named for another kind: the content decides, as for the thumbnail.
  writeImage(at("png-named.png"), scene(12, 8, 5));
  ASSERT_TRUE(QFile::rename(at("png-named.png"), at("png-named.jpg")));
  writeAnimation(at("webp-named.webp"), 24, 16, {40, 60});
  ASSERT_TRUE(QFile::rename(at("webp-named.webp"), at("webp-named.gif")));
  writeBytes(at("text.gif"), "hello, I am text\n");
  writeBytes(at("notes.txt"), "not an image at all\n");

  const Expected table[] = {
      {"three.gif", 30, 20, 3, 350, true},
      {"two.webp", 24, 16, 2, 100, true},
      {"turned.jpg", 20, 40, 1, std::nullopt, true},
      {"still.png", 30, 10, 1, std::nullopt, true},
      {"png-named.jpg", 12, 8, 1, std::nullopt, true},
      {"webp-named.gif", 24, 16, 2, 100, true},
      {"text.gif", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"notes.txt", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.name);
    const Facts f = factsOf(at(e.name));
    EXPECT_EQ(f.size, readBytes(at(e.name)).size());
    EXPECT_EQ(f.sha256, sha256Of(at(e.name)));
    EXPECT_EQ(f.width, e.width);
    EXPECT_EQ(f.height, e.height);
    EXPECT_EQ(f.frames, e.frames);
    EXPECT_EQ(f.durationMs, e.durationMs);
    EXPECT_EQ(f.dhash.has_value(), e.hashed);
  }
  EXPECT_THROW(factsOf(at("missing.png")), FactsError);
}

// Near copies land within a few bits of the original; an unrelated picture
// far beyond them. The turned JPEG is hashed upright, like its unturned twin.
TEST(FactsTest, DifferenceHashKeepsNearCopiesClose) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const auto at = [&](const char* name) { return tmp.filePath(QString::fromUtf8(name)); };
  const Pixels original = scene(400, 300, 2);
  writeImage(at("original.png"), original);
  Pixels small{200, 150, 3, {}};
  {
    VipsRef big{toVips(original)};
    VipsRef half;
    ASSERT_EQ(vips_resize(big.p, &half.p, 0.5, nullptr), 0) << vipsError();
    small = fromVips(half.p);
  }
  writeImage(at("resized.png"), small);
  writeImage(at("recompressed.jpg"), original, "Q=40");
  writeImage(at("other.png"), scene(400, 300, 7));
  // The original turned a quarter to the left and stored with the orientation
  // that turns it back.
  {
    VipsRef img{toVips(original)};
    VipsRef turned;
    ASSERT_EQ(vips_rot(img.p, &turned.p, VIPS_ANGLE_D270, nullptr), 0) << vipsError();
    writeImage(at("stored-turned.jpg"), fromVips(turned.p), "Q=95", 6);
  }

  const std::uint64_t base = factsOf(at("original.png")).dhash.value();
  EXPECT_NE(base, 0u);
  for (const char* near : {"resized.png", "recompressed.jpg", "stored-turned.jpg"}) {
    SCOPED_TRACE(near);
    EXPECT_LE(hashDistance(base, factsOf(at(near)).dhash.value()), 6);
  }
  EXPECT_GT(hashDistance(base, factsOf(at("other.png")).dhash.value()), 12);
}

// A name that is not valid UTF-8 is shown with U+FFFD, and the answer stays
// valid JSON with the hash as exact text.
TEST(FactsTest, NamesAndAnswerText) {
  const QString badName = QFile::decodeName(QByteArray("/somewhere/bad-\xff.gif"));
  EXPECT_EQ(displayName(badName), QString::fromUtf8("bad-\xEF\xBF\xBD.gif"));
  EXPECT_EQ(displayName(QStringLiteral("/a/b/deal-with-it.gif")), QStringLiteral("deal-with-it.gif"));

  Facts f;
  f.size = 12;
  f.width = 3;
  f.sha256 = QStringLiteral("ab");
  f.dhash = std::uint64_t(0xFFFFFFFFFFFFFFFEull);
  const QJsonObject o = QJsonDocument::fromJson(factsJson(f, displayName(badName)).toUtf8()).object();
  EXPECT_EQ(o.value("name").toString(), QString::fromUtf8("bad-\xEF\xBF\xBD.gif"));
  EXPECT_EQ(o.value("size").toInt(), 12);
  EXPECT_EQ(o.value("width").toInt(), 3);
  EXPECT_TRUE(o.value("height").isNull());
  EXPECT_EQ(o.value("dhash").toString(), "-2");
  EXPECT_FALSE(QJsonDocument::fromJson(factsJson(f).toUtf8()).object().contains("name"));
}

}  // namespace
}  // namespace kivara::library
