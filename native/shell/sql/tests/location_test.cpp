// Reading connection texts into file paths.
#include <gtest/gtest.h>

#include <string_view>

#include "../location.h"

using shell::sql::resolveLocation;
using namespace std::string_view_literals;

namespace {

// Runs each row through resolveLocation and lets path choose the check: a non-null path expects
// success, a null one expects failure with the given error. A row therefore sets exactly one of
// the two, since the failing branch compares error without testing it for null.
TEST(Location, ConnectionTexts) {
  struct Case {
    // A plain literal converts through its char pointer and ends at the first NUL, so the row with
    // \0 needs the sv suffix: it keeps all 21 characters, where the plain form would keep 16.
    std::string_view connection;  // may hold a NUL
    const char* configDir;
    const char* path;   // expected path, when the text is accepted
    const char* error;  // expected error otherwise
  } cases[] = {
      {"sqlite:/data/app.db", "/cfg", "/data/app.db", nullptr},
      {"sqlite:app.db", "/cfg", "/cfg/app.db", nullptr},
      {"sqlite:app.db", "/cfg/", "/cfg/app.db", nullptr},
      {"sqlite:sub/app.db", "/cfg", "/cfg/sub/app.db", nullptr},
      // Only the first ":" separates the scheme.
      {"sqlite:/data/a:b.db", "/cfg", "/data/a:b.db", nullptr},
      {"sqlite:/d/%41b/x%20y.db", "/cfg", "/d/Ab/x y.db", nullptr},
      {"sqlite:/d/%C5%BC.db", "/cfg", "/d/\xc5\xbc.db", nullptr},
      // Not an escape: stays as written.
      {"sqlite:/d/100%/%zz%4", "/cfg", "/d/100%/%zz%4", nullptr},
      {"sqlite:/d/a+b.db", "/cfg", "/d/a+b.db", nullptr},
      {"sqlite:/d/app.db?", "/cfg", "/d/app.db", nullptr},
      {"sqlite:/d/app.db?&", "/cfg", "/d/app.db", nullptr},
      {"sqlite:/d/app.db?mode=ro", "/cfg", nullptr,
       "unknown query parameter `mode` while parsing connection URL"},
      {"sqlite:/d/we?ird/app.db", "/cfg", nullptr,
       "unknown query parameter `ird/app.db` while parsing connection URL"},
      {"sqlite:/d/x.db?&a%20b+c=1&mode=ro", "/cfg", nullptr,
       "unknown query parameter `a b c` while parsing connection URL"},
      {"sqlite:rel?x", "/cfg", nullptr, "unknown query parameter `x` while parsing connection URL"},
      {"mysql:/d/x.db", "/cfg", nullptr, "invalid connection url: mysql:/d/x.db"},
      {"SQLITE:/d/x.db", "/cfg", nullptr, "invalid connection url: SQLITE:/d/x.db"},
      {"/d/x.db", "/cfg", nullptr, "invalid connection url: /d/x.db"},
      // SQLite would open the name cut at the NUL.
      {"sqlite:/d/app.db\0.gif"sv, "/cfg", nullptr, "invalid connection url: the database path holds a NUL character"},
      {"sqlite:/d/app.db%00.gif", "/cfg", nullptr, "invalid connection url: the database path holds a NUL character"},
  };
  for (const auto& c : cases) {
    // The size is passed explicitly so that characters after a NUL reach resolveLocation; without
    // it fromUtf8 would stop at the NUL and the row would test plain /d/app.db instead.
    const auto loc = resolveLocation(QString::fromUtf8(c.connection.data(), qsizetype(c.connection.size())), c.configDir);
    if (c.path) {
      // These checks do not stop the loop, so one bad row leaves the others tested; the printed
      // connection tells which row failed.
      EXPECT_TRUE(loc.ok) << c.connection << ": " << loc.error.toStdString();
      EXPECT_EQ(loc.path.toStdString(), c.path) << c.connection;
    } else {
      EXPECT_FALSE(loc.ok) << c.connection;
      EXPECT_EQ(loc.error.toStdString(), c.error) << c.connection;
    }
  }
}

}  // namespace
