/*
 * Checks how a request for a bundled page is resolved and which content security policy that page
 * gets. The path tests turn an app: URL into a relative path, then that path into a bundle key,
 * with fallbacks and a warning. The policy tests compare the generated policy as a whole string
 * and then the place where it is inserted into the HTML. The key lookup and the warning sink are
 * passed in as lambdas, so no real bundle is needed.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "shell/bundle.h"

using namespace shell;

// Query and fragment are cut off before percent-decoding, which is why %3F survives as a "?" in
// the name. The slashes around the path are dropped. The byte FF is not valid UTF-8 and becomes
// U+FFFD, which is EF BF BD in the expected string.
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
  // Keys start with a slash, while the request paths below do not.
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
    // For "docs" neither /docs nor /docs.html is a key, so /docs/index.html is served;
    // "nothing/here" runs through to /index.html. There is a single warning, and it names the
    // .html candidate even when a later one is served. The empty path gets the index without a
    // warning.
    const QString key = bundle::resolveKey(c.path, has, [&](const QString& w) { warnings << w; });
    EXPECT_EQ(key.toStdString(), c.served) << c.path;
    if (*c.warning) {
      // Must stop the test on failure, since the next line reads the first element.
      ASSERT_EQ(warnings.size(), 1) << c.path;
      EXPECT_EQ(warnings[0].toStdString(), c.warning);
    } else {
      EXPECT_TRUE(warnings.isEmpty()) << c.path;
    }
  }
}

TEST(BundlePolicy, AllowsOnlyTheBundleTheFileSchemeAndThePagesOwnInlineScripts) {
  // The hash covers the exact bytes between the tags, so the line breaks and indentation here are
  // part of the expected value.
  const QByteArray theme = "\n      document.documentElement.classList.add(\"dark\");\n    ";
  // Three script elements but only two hashes: the one with src is admitted by 'self' and app:
  // instead. The last has upper-case tags and a non-ASCII letter, which is hashed as UTF-8.
  const QByteArray html = "<!doctype html><html><head><title>t</title></head><body><script>" + theme +
                          "</script><script type=\"module\" crossorigin src=\"./assets/index.js\"></script>"
                          "<SCRIPT>é</SCRIPT></body></html>";
  const QByteArray policy = bundle::contentSecurityPolicy(html);
  // Hashes worked out independently (sha256 of the UTF-8 between the tags).
  EXPECT_EQ(policy,
            "default-src 'none'; script-src 'self' app: 'sha256-kMgxxk5GoFdtGEVKIIc1UoVVpaU1OxvoBTGYnOH4Qek='"
            " 'sha256-SplVfkAzw1Od4utlRyAXytX5VX96BiWgnxw/biumnEw='"
            "; style-src 'self' app: 'unsafe-inline'; img-src 'self' app: shellfs:; media-src 'self' app: shellfs:"
            "; connect-src 'self' app: shellfs:; font-src 'self' app:; manifest-src 'self'; base-uri 'none'"
            "; form-action 'none'; object-src 'none'; frame-src 'none'");
  EXPECT_FALSE(policy.contains("http")) << policy.constData();
  EXPECT_EQ(bundle::contentSecurityPolicy("<p>no scripts</p>").indexOf("sha256"), -1);
}

TEST(BundlePolicy, MetaElementPrecedesEverythingItGoverns) {
  struct Case {
    const char* html;
    const char* before;  // the text the element must come right after ("" for the start)
  } cases[] = {
      {"<!doctype html><html lang=\"en\"><HEAD data-x=\"1\"><script>a</script></HEAD></html>", "<HEAD data-x=\"1\">"},
      {"<!DOCTYPE html><body><script>a</script></body>", "<!DOCTYPE html>"},
      {"<script>a</script>", ""},
  };
  // A policy in a meta element does not apply to content before it, so it goes right after the
  // opening head tag, else after the doctype, else at the very start.
  for (const auto& c : cases) {
    const QByteArray out = bundle::withContentSecurityPolicy(c.html);
    const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                            bundle::contentSecurityPolicy(c.html) + "\">";
    const QByteArray html(c.html);
    // The offset just past the marker text: for "<!DOCTYPE html>" that is 0 + 15 = 15.
    const qsizetype at = qstrlen(c.before) ? html.indexOf(c.before) + qsizetype(qstrlen(c.before)) : 0;
    EXPECT_EQ(out, QByteArray(html).insert(at, meta)) << c.html;
  }
}
