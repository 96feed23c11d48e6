#include "library/import/import.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace kivara::library {
namespace {

TEST(ExtensionOf, FollowsTheFileNameOnly) {
  struct Case {
    const char* path;
    std::optional<const char*> extension;
  };
  const Case cases[] = {
      {"/in/Cat.GIF", "gif"},
      {"/in/archive.tar.gz", "gz"},
      {"/in/name.", ""},
      {"/in/.gif", std::nullopt},
      {"/in/noext", std::nullopt},
      {"/in.d/noext", std::nullopt},  // a dot in a folder name does not count
      {"/in/..gif", "gif"},
      {"relative.JPeG", "jpeg"},
      {"/in/ÄBC.PNG", "png"},
      {"/in/x.ÆØ", "æø"},
      {"/in/x.İ", "i\u0307"},  // full mapping: one letter becomes two code points
      {"/in/x.ΑΣ", "ας"},      // a capital sigma ending a word takes the final form
      {"/in/x.Σ", "σ"},
      {"/in/x.ΣΑ", "σα"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<QString> got = extensionOf(QString::fromUtf8(c.path));
    ASSERT_EQ(got.has_value(), c.extension.has_value());
    if (got) {
      EXPECT_EQ(got->toStdString(), *c.extension);
    }
  }
}

TEST(NewUuid, IsRandomVersion4InCanonicalForm) {
  static const QRegularExpression form(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  std::set<QString> seen;
  std::set<QChar> perPosition[36];
  for (int i = 0; i < 2000; ++i) {
    const QString id = newUuid();
    ASSERT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
    for (int k = 0; k < 36; ++k) perPosition[k].insert(id[k]);
  }
  EXPECT_EQ(seen.size(), 2000u);
  // Every random digit must actually vary; a stuck byte would pass the pattern.
  for (int k = 0; k < 36; ++k) {
    if (k == 8 || k == 13 || k == 18 || k == 23 || k == 14) continue;
    EXPECT_EQ(perPosition[k].size(), k == 19 ? 4u : 16u) << "position " << k;
  }
}

}  // namespace
}  // namespace kivara::library
