/*
 * Checks how a folder and a name become one path, including an empty folder, which adds no
 * separator, and an empty name, which leaves the folder with a trailing one.
 */
#include <gtest/gtest.h>

#include "shell/paths.h"

using namespace shell;

TEST(Paths, Join) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/data/app", "lib", "/data/app/lib"},
      {"/data/app/", "lib", "/data/app/lib"},  // no doubled separator
      {"/", "lib", "/lib"},
      {"", "lib", "lib"},
      {"relative", "x.gif", "relative/x.gif"},
      {"/data/app", "/abs/x", "/abs/x"},  // an absolute name replaces the folder
      {"/data/app", "", "/data/app/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paths::join(c.dir, c.name).toStdString(), c.joined) << c.dir << " + " << c.name;
}
