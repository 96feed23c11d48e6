// The data directory's layout, spelt out literally: a library written by one
// version is read by the next, so these names never change by accident. The
// UI's layout test (ui/src/library/layout.test.ts) pins the same table.
#include <gtest/gtest.h>

#include <functional>

#include "library/layout.h"

namespace layout = kivara::library::layout;

namespace {

// The expected paths below repeat this value digit for digit instead of building it in, so the
// constant and those strings must change together.
const QString kUuid = QStringLiteral("0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c");
// Differs from kUuid so that a path function which swaps the batch and the file's UUID fails the
// comparison.
const QString kBatch = QStringLiteral("5d1c7a52-93b4-4c1e-8f0a-2b3c4d5e6f70");

// One row of the table. std::function lets a function that takes only the data directory stand
// beside a lambda that fills in the UUID, batch or extension.
struct Case {
  const char* what;
  std::function<QString(const QString&)> path;
  const char* expected;  // below the data directory
};

// Runs the table twice, with and without the trailing "/" on the data directory, and expects the
// same text both times. Only strings are compared; the test creates no folder.
TEST(Layout, NamesEveryPathBelowTheDataDirectory) {
  const Case cases[] = {
      {"library folder", layout::libraryFolder, "lib"},
      {"thumbnail folder", layout::thumbnailFolder, "thumbs"},
      {"inbox", layout::inboxFolder, "inbox"},
      {"database", layout::databaseFile, "kivara.db"},
      {"lock", layout::lockFile, "kivara.lock"},
      {"import journal", layout::importJournalFile, ".import-journal"},
      {"orderly exit marker", layout::orderlyExitFile, ".orderly-exit"},
      {"library file", [](const QString& d) { return layout::libraryFile(d, kUuid, QStringLiteral("gif")); },
       "lib/0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c.gif"},
      {"library file of another type", [](const QString& d) { return layout::libraryFile(d, kUuid, QStringLiteral("webp")); },
       "lib/0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c.webp"},
      {"thumbnail", [](const QString& d) { return layout::thumbnailFile(d, kUuid); },
       "thumbs/0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c.jpg"},
      {"trash staging folder", [](const QString& d) { return layout::trashStagingFolder(d, kUuid); },
       "lib/.trash-0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c"},
      {"kept-aside folder", layout::keptAsideFolder, ".deleted"},
      {"one delete's folder", [](const QString& d) { return layout::keptAsideBatch(d, kBatch); },
       ".deleted/5d1c7a52-93b4-4c1e-8f0a-2b3c4d5e6f70"},
      {"its record", [](const QString& d) { return layout::keptAsideRecord(d, kBatch); },
       ".deleted/5d1c7a52-93b4-4c1e-8f0a-2b3c4d5e6f70/record"},
      {"a library file kept aside",
       [](const QString& d) { return layout::keptAsideLibraryFile(d, kBatch, kUuid, QStringLiteral("jpg")); },
       ".deleted/5d1c7a52-93b4-4c1e-8f0a-2b3c4d5e6f70/lib/0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c.jpg"},
      {"a thumbnail kept aside", [](const QString& d) { return layout::keptAsideThumbnail(d, kBatch, kUuid); },
       ".deleted/5d1c7a52-93b4-4c1e-8f0a-2b3c4d5e6f70/thumbs/0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c.jpg"},
  };
  // The page sends the folder with its trailing "/"; other callers may not.
  for (const QString& dir : {QStringLiteral("/data/library/"), QStringLiteral("/data/library")}) {
    for (const Case& c : cases) {
      // The slash belongs to the expected prefix: for "/data/library" and "lib" the answer must be
      // "/data/library/lib", neither "/data/librarylib" nor a path with a doubled slash.
      EXPECT_EQ(c.path(dir), QStringLiteral("/data/library/") + QLatin1String(c.expected)) << c.what << " in " << dir.toStdString();
    }
  }
}

TEST(Layout, ConnectionTextNamesTheDatabase) {
  EXPECT_EQ(layout::connectionText(QStringLiteral("/data/library/")), QStringLiteral("sqlite:/data/library/kivara.db"));
  EXPECT_EQ(layout::connectionText(QStringLiteral("/data/library")), QStringLiteral("sqlite:/data/library/kivara.db"));
}

// SQLite's write-ahead log can hold committed rows that are not yet in the main file, so whoever
// handles the database as files needs these names together. The list comparison pins their order
// as well.
TEST(Layout, DatabaseFileNamesIncludeSqlitesCompanions) {
  EXPECT_EQ(layout::databaseFileNames(),
            (QStringList{QStringLiteral("kivara.db"), QStringLiteral("kivara.db-wal"), QStringLiteral("kivara.db-shm")}));
}

}  // namespace
