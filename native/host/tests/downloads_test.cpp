// What a downloaded image is called: the address's name, the bytes' kind.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/downloads.h"

namespace {

TEST(Downloads, TheAddressSuggestsTheName) {
  struct Case {
    const char* url;
    const char* name;
  };
  // The name is the last part of the path, without query or fragment and with percent codes
  // decoded as UTF-8. A trailing slash falls back to the folder before it; an address without a
  // path gives "".
  const Case cases[] = {
      {"https://example.com/a/cat.gif", "cat.gif"},
      {"https://example.com/a/cat.gif?size=large#top", "cat.gif"},
      {"https://example.com/a/caf%C3%A9%20noir.png", "café noir.png"},
      {"https://example.com/a/dir/", "dir"},
      {"https://example.com/", ""},
      {"https://example.com", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(kivara::downloads::suggestedName(QUrl(QString::fromUtf8(c.url))).toStdString(), c.name);
  }
}

TEST(Downloads, TheBytesChooseTheExtension) {
  using namespace std::string_view_literals;
  struct Case {
    // A view made with sv keeps its length, so the zero byte in "II*\x00" counts; a plain C string
    // would end there.
    std::string_view head;
    const char* fallback;
    const char* expect;
  };
  // In these rows the fallback only picks a spelling of the kind the bytes show, jpeg for jpg or
  // tif for tiff, and unknown bytes give "" despite it.
  const Case cases[] = {
      {"GIF89a\x01\x00"sv, "", "gif"},
      {"GIF89a\x01\x00"sv, "png", "gif"},  // a GIF served as .png is a GIF
      {"\x89PNG\r\n\x1a\n"sv, "", "png"},
      {"\xFF\xD8\xFF\xE0"sv, "", "jpg"},
      {"\xFF\xD8\xFF\xE0"sv, "jpeg", "jpeg"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "sv, "gif", "webp"},
      {"II*\x00"sv, "tif", "tif"},
      {"II*\x00"sv, "", "tiff"},
      {"<!doctype html><html>"sv, "gif", ""},
      {""sv, "gif", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head));
    EXPECT_EQ(kivara::downloads::extensionFor(c.head, QString::fromUtf8(c.fallback)).toStdString(), c.expect);
  }
}

}  // namespace
