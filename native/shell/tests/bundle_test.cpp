#include <gtest/gtest.h>

#include <QSet>

#include "shell/bundle.h"

using namespace shell;

TEST(BundlePath, RequestPathFromUrl) {
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {
      {"app://localhost/", ""},
      {"app://localhost", ""},
      {"app://localhost/index.html", "index.html"},
      {"app://localhost/settings/", "settings"},
      {"app://localhost/assets/a.js?v=1#x", "assets/a.js"},
      {"app://localhost/a%20b.png", "a b.png"},
      {"app://localhost/x%3Fy", "x?y"},  // an encoded "?" is part of the name
      {"app://localhost/%FF.png", "\xEF\xBF\xBD.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle::requestPath(c.url).toStdString(), c.path) << c.url;
}

TEST(BundlePath, FallbackOrder) {
  const QSet<QString> keys{"/index.html", "/404.html", "/settings.html", "/docs/index.html", "/assets/app.js"};
  auto has = [&](const QString& k) { return keys.contains(k); };
  struct Case {
    const char* path;
    const char* served;
    const char* warning;  // "" when none
  } cases[] = {
      {"", "/index.html", ""},
      {"assets/app.js", "/assets/app.js", ""},
      {"settings", "/settings.html", "Asset `settings` not found; fallback to settings.html"},
      {"docs", "/docs/index.html", "Asset `docs` not found; fallback to docs.html"},
      {"nothing/here", "/index.html", "Asset `nothing/here` not found; fallback to nothing/here.html"},
      {"404", "/404.html", "Asset `404` not found; fallback to 404.html"},
  };
  for (const auto& c : cases) {
    QStringList warnings;
    const QString key = bundle::resolveKey(c.path, has, [&](const QString& w) { warnings << w; });
    EXPECT_EQ(key.toStdString(), c.served) << c.path;
    if (*c.warning) {
      ASSERT_EQ(warnings.size(), 1) << c.path;
      EXPECT_EQ(warnings[0].toStdString(), c.warning);
    } else {
      EXPECT_TRUE(warnings.isEmpty()) << c.path;
    }
  }
}
