/*
 * Pins down how a JSON release manifest is parsed, which download it yields for a platform, and
 * the error text a refused body produces. The ParseManifest tests either read the returned
 * Manifest and ask its downloadFor for a url and signature, or hand a bad body to errorOf, which
 * turns the thrown UpdateError into a string to compare. The remaining tests cover rfc3339Error,
 * where an empty result means the date is accepted, and platformKey, which builds the kind of key
 * that downloadFor looks up. The tests share no state and can run in any order.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kivara::update {
namespace {

// Gives "(accepted)" when nothing is thrown, so a test can compare one string for both outcomes.
// An exception of another type is not caught here and fails the calling test.
std::string errorOf(const std::string& body) {
  try {
    parseManifest(body);
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(ParseManifest, ReadsTheMembers) {
  const Manifest m = parseManifest(R"({
    "version": "v2024.3.0",
    "notes": "Faster grid.\nFewer bugs.",
    "pub_date": "2024-03-01T12:30:00.123Z",
    "platforms": {
      "linux-x86_64": {"url": "https://example.org/k-x64.tar.gz", "signature": "c2ln"},
      "darwin-aarch64": {"url": "https://example.org/k-arm.tar.gz", "signature": "c2lnMg=="}
    },
    "url": "https://example.org/ignored.tar.gz",
    "signature": "aWdub3JlZA==",
    "extra": [1, 2, 3]
  })");
  // The leading "v" of the member is dropped: "v2024.3.0" reads back as "2024.3.0".
  EXPECT_EQ(m.version.toString(), "2024.3.0");
  // In the raw string above, \n is a backslash and a letter, which the JSON parser must decode;
  // the literal here holds a real line break.
  EXPECT_EQ(m.notes, "Faster grid.\nFewer bugs.");
  EXPECT_EQ(m.pubDate, "2024-03-01T12:30:00.123Z");
  // An entry in `platforms` wins over the top-level pair, so the "ignored" address must not come
  // back.
  const Download x64 = m.downloadFor("linux-x86_64");
  EXPECT_EQ(x64.url, "https://example.org/k-x64.tar.gz");
  EXPECT_EQ(x64.signature, "c2ln");
  EXPECT_EQ(m.downloadFor("darwin-aarch64").signature, "c2lnMg==");
}

TEST(ParseManifest, OptionalMembersMayBeAbsentAndNameStandsForVersion) {
  const Manifest m =
      parseManifest(R"({"name": "2024.3.0-beta.1", "url": "http://127.0.0.1:8080/a.tar.gz", "signature": "c2ln"})");
  EXPECT_EQ(m.version.toString(), "2024.3.0-beta.1");
  // Absent notes become an empty string, whereas an absent date or `platforms` stays an empty
  // optional that callers must check.
  EXPECT_EQ(m.notes, "");
  EXPECT_FALSE(m.pubDate.has_value());
  EXPECT_FALSE(m.platforms.has_value());
  // Without `platforms` every platform gets the top-level pair.
  EXPECT_EQ(m.downloadFor("linux-aarch64").url, "http://127.0.0.1:8080/a.tar.gz");
  EXPECT_EQ(m.downloadFor("darwin-x86_64").signature, "c2ln");
}

TEST(ParseManifest, PlatformsWithoutTheKeyNameTheKeyEvenWithTopLevelUrl) {
  const Manifest m = parseManifest(R"({
    "version": "2024.3.0",
    "platforms": {"darwin-x86_64": {"url": "https://example.org/a", "signature": "c2ln"}},
    "url": "https://example.org/b", "signature": "c2ln"
  })");
  // Parsing succeeds although these keys are missing, and the error comes only when a download is
  // asked for. Once `platforms` is present, the top-level pair no longer serves as a fallback.
  for (const char* key : {"linux-x86_64", "linux-aarch64", "darwin-aarch64"}) {
    SCOPED_TRACE(key);
    try {
      m.downloadFor(key);
      ADD_FAILURE() << "no error";
    } catch (const UpdateError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("the platform `") + key + "` was not found on the response `platforms` object");
    }
  }
}

TEST(ParseManifest, RefusesWithTheTextToAnnounce) {
  struct Case {
    const char* body;
    const char* error;  // whole text, or a prefix when it ends in "..."
  };
  // A null `url` counts as absent. A member missing at the top level and one missing inside a
  // platform entry have different texts: "the `url` field was not set..." against "missing field
  // `url`".
  const Case cases[] = {
      {R"({"version": "2024.3.0", "signature": "c2ln"})", "the `url` field was not set on the updater response"},
      {R"({"version": "2024.3.0", "url": "https://e.org/a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "2024.3.0", "url": null, "signature": "c2ln"})",
       "the `url` field was not set on the updater response"},
      {R"({"version": "2024.3.0", "url": "https://e.org/a", "signature": "s", "pub_date": "yesterday"})",
       "invalid value for `pub_date`: ..."},
      {R"({"version": "2024.3.0", "url": "https://e.org/a", "signature": "s", "pub_date": "2024-02-30T00:00:00Z"})",
       "invalid value for `pub_date`: day out of range"},
      {R"({"url": "https://e.org/a", "signature": "s"})", "missing field `version`"},
      {R"({"version": "2024.3", "url": "https://e.org/a", "signature": "s"})", "invalid value for `version`: ..."},
      {R"({"version": "vv", "url": "https://e.org/a", "signature": "s"})", "invalid value for `version`: ..."},
      {R"({"version": 2024, "url": "https://e.org/a", "signature": "s"})", "invalid type for `version`: ..."},
      {R"({"version": "2024.3.0", "url": "/relative/a.tar.gz", "signature": "s"})",
       "invalid value for `url`: relative URL without a base"},
      {R"({"version": "2024.3.0", "platforms": []})", "invalid type for `platforms`: ..."},
      {R"({"version": "2024.3.0", "platforms": {"linux-x86_64": {"signature": "s"}}})", "missing field `url`"},
      {R"({"version": "2024.3.0", "platforms": {"linux-x86_64": {"url": "https://e.org/a"}}})",
       "missing field `signature`"},
      {R"({"version": "2024.3.0", "platforms": {"linux-x86_64": "https://e.org/a"}})",
       "invalid type for platform `linux-x86_64`: ..."},
      {R"(["2024.3.0"])", "invalid type: expected a JSON object"},
      {R"({"version": )", "..."},  // the parser's own reason
      {"", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string got = errorOf(c.body);
    ASSERT_NE(got, "(accepted)");
    std::string want = c.error;
    // A trailing "..." is cut off and the rest compared as a prefix, so "invalid value for
    // `version`: ..." checks the first 29 characters. A bare "..." leaves an empty prefix, and
    // then only a non-empty reason is required.
    if (want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0) {
      want.resize(want.size() - 3);
      EXPECT_EQ(got.substr(0, want.size()), want) << got;
      EXPECT_GT(got.size(), want.size()) << "no reason given";
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

TEST(ParseManifest, RefusesBodiesAboveOneMebibyte) {
  const std::string head = R"({"version": "2024.3.0", "url": "https://e.org/a", "signature": "s", "notes": ")";
  const std::string tail = "\"}";
  // Sizes the notes so that the whole body is exactly kMaxManifestBytes long, which must still be
  // accepted because the limit is inclusive.
  const std::size_t notes = kMaxManifestBytes - head.size() - tail.size();
  std::string body = head + std::string(notes, 'x') + tail;
  EXPECT_EQ(parseManifest(body).notes.size(), notes);
  // One more character inside the notes keeps the JSON valid, so the size, now 1048577 bytes, is
  // the only ground for refusal.
  body.insert(head.size(), "x");
  EXPECT_EQ(errorOf(body), "the release JSON is larger than 1048576 bytes");
}

TEST(Rfc3339, AcceptsDateTimesWithOffsetsOnly) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The cases sit on both sides of each boundary: second 60 passes and 61 fails, a lower-case t or
  // z passes but a space as separator fails, and an offset needs its colon and an hour below 24.
  const Case cases[] = {
      {"2024-03-01T12:30:00Z", true},
      {"2024-03-01t12:30:00z", true},
      {"2024-03-01T12:30:00.5+02:00", true},
      {"2024-03-01T12:30:00.123456789-05:30", true},
      {"2024-02-29T00:00:00Z", true},   // leap year
      {"2000-02-29T00:00:00Z", true},   // divisible by 400
      {"2016-12-31T23:59:60Z", true},   // leap second
      {"1900-02-29T00:00:00Z", false},  // divisible by 100 only
      {"2023-02-29T00:00:00Z", false},
      {"2024-04-31T00:00:00Z", false},
      {"2024-13-01T00:00:00Z", false},
      {"2024-00-01T00:00:00Z", false},
      {"2024-03-01T24:00:00Z", false},
      {"2024-03-01T12:60:00Z", false},
      {"2024-03-01T12:30:61Z", false},
      {"2024-03-01T12:30:00", false},  // no offset
      {"2024-03-01 12:30:00Z", false},
      {"2024-03-01T12:30:00.Z", false},
      {"2024-03-01T12:30:00+0200", false},
      {"2024-03-01T12:30:00+24:00", false},
      {"2024-03-01", false},
      {"2024-3-1T12:30:00Z", false},
      {"2024-03-01T12:30:00Z ", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rfc3339Error(c.text).empty(), c.ok) << rfc3339Error(c.text);
  }
}

TEST(PlatformKey, IsTargetDashArchOfTheRunningBuild) {
  EXPECT_EQ(platformKey("linux", "aarch64"), "linux-aarch64");
  const std::string key = platformKey(currentTarget(), currentArch());
  // A build for a platform outside this list fails here, so a new target or architecture has to be
  // added to it.
  const std::string known[] = {"linux-x86_64", "linux-aarch64", "darwin-x86_64", "darwin-aarch64"};
  EXPECT_NE(std::find(std::begin(known), std::end(known), key), std::end(known)) << key;
}

}  // namespace
}  // namespace kivara::update
