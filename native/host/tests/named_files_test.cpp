// The names files take when they leave the library: what a person typed,
// made safe to create in any folder, with the entry's real extension.
#include <gtest/gtest.h>

#include <QString>

#include "host/named_files.h"

namespace kivara::named_files {
namespace {

// The stem a file falls back on when its name leaves nothing usable: empty, blanks, dots, or an
// extension alone.
const QString kUuid = QStringLiteral("0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c");

// One call of safeFileName and the exact name it must give.
struct Case {
  const char* what;
  QString name;
  // Written without its dot; an empty one stands for a row without an extension and must come out
  // as "gif".
  const char* extension;
  // 1 adds nothing to the name; from 2 up the number goes between stem and extension, as in
  // "deal-with-it (2).gif".
  int number;
  QString expected;
};

TEST(SafeFileName, KeepsTheStemAndTheEntrysExtension) {
  // The stem gives way, never the number or extension: 251 + 4 bytes for ".gif" and 245 + 10 for "
  // (12).jpeg" both make 255.
  const QString longStem(300, QLatin1Char('a'));
  // 100 three-byte characters: 300 bytes of UTF-8.
  const QString longWide(100, QChar(0x732b));
  // 130 four-byte characters (a surrogate pair each): never cut in half.
  QString longEmoji;
  // Each turn adds two UTF-16 units and four bytes. Beside ".gif" 251 bytes are left, so 62
  // characters fit (248 bytes), which left() must count as 2 * 62 units.
  for (int i = 0; i < 130; ++i) longEmoji += QString::fromUtf8("\xF0\x9F\x98\xBA");
  const Case cases[] = {
      {"a plain name", QStringLiteral("deal-with-it.gif"), "gif", 1, QStringLiteral("deal-with-it.gif")},
      {"no extension of its own", QStringLiteral("deal with it"), "gif", 1, QStringLiteral("deal with it.gif")},
      {"another type's extension", QStringLiteral("photo.png"), "gif", 1, QStringLiteral("photo.gif")},
      {"a dot inside a phrase", QStringLiteral("v1.2 final"), "png", 1, QStringLiteral("v1.2 final.png")},
      {"a slash", QStringLiteral("cats/dogs.gif"), "gif", 1, QStringLiteral("cats_dogs.gif")},
      {"NUL and a line break", QStringLiteral("a") + QChar(0) + QStringLiteral("b\nc"), "gif", 1, QStringLiteral("a_b_c.gif")},
      {"a lone half of a character", QStringLiteral("x") + QChar(0xd800) + QStringLiteral("y"), "gif", 1, QStringLiteral("x_y.gif")},
      {"a leading dash", QStringLiteral("-rf.gif"), "gif", 1, QStringLiteral("rf.gif")},
      {"leading dots and spaces", QStringLiteral("  ..hidden.gif"), "gif", 1, QStringLiteral("hidden.gif")},
      {"\".\"", QStringLiteral("."), "gif", 1, kUuid + QStringLiteral(".gif")},
      {"\"..\"", QStringLiteral(".."), "png", 1, kUuid + QStringLiteral(".png")},
      {"only an extension", QStringLiteral(".gif"), "gif", 1, kUuid + QStringLiteral(".gif")},
      {"empty", QString(), "jpg", 1, kUuid + QStringLiteral(".jpg")},
      {"spaces only", QStringLiteral("   "), "gif", 1, kUuid + QStringLiteral(".gif")},
      {"a row older than extensions", QStringLiteral("old"), "", 1, QStringLiteral("old.gif")},
      {"letters of any script", QString::fromUtf8("猫 タイピング.gif"), "gif", 1, QString::fromUtf8("猫 タイピング.gif")},
      {"a clash", QStringLiteral("deal-with-it.gif"), "gif", 2, QStringLiteral("deal-with-it (2).gif")},
      {"a clash of a nameless entry", QString(), "gif", 3, kUuid + QStringLiteral(" (3).gif")},
      {"too long", longStem, "gif", 1, QString(251, QLatin1Char('a')) + QStringLiteral(".gif")},
      {"too long, numbered", longStem, "jpeg", 12, QString(245, QLatin1Char('a')) + QStringLiteral(" (12).jpeg")},
      {"too long in wide characters", longWide + QStringLiteral(".gif"), "gif", 1, QString(83, QChar(0x732b)) + QStringLiteral(".gif")},
      {"too long in pairs", longEmoji, "gif", 1, longEmoji.left(2 * 62) + QStringLiteral(".gif")},
  };
  for (const Case& c : cases) {
    const QString got = safeFileName(c.name, QLatin1String(c.extension), kUuid, c.number);
    EXPECT_EQ(got, c.expected) << c.what;
    // Counted in UTF-8 bytes, not characters: 83 three-byte characters take 249 bytes and ".gif"
    // makes 253, while one more would pass 255.
    EXPECT_LE(got.toUtf8().size(), 255) << c.what;
    // Half a surrogate pair still encodes to some bytes, so the size check alone would not show a
    // bad cut.
    EXPECT_TRUE(got.isValidUtf16()) << c.what;
  }
}

}  // namespace
}  // namespace kivara::named_files
