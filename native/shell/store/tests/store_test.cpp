/*
 * Tests StoreRegistry directly against real files in temporary folders. The cases follow a store
 * through its life: first read, changes in memory, explicit save, reload and the save at exit.
 * Several make the file system fail on purpose, with a folder or a regular file in the way or a
 * cap on file size, and then check that the old content survived. Small helpers read and write raw
 * bytes, collect error texts and capture log messages, so that expectations can be stated exactly.
 */
#include "shell/store/store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "shell/invocation.h"

namespace shell::store {
namespace {

// The leading dot makes this a hidden file on Unix, which is why folder listings below ask for
// QDir::Hidden.
const QString kSettings = QStringLiteral(".settings");

// A file that cannot be opened reads as empty, so comparing with empty bytes does not prove that
// the file exists.
QByteArray readBytes(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Returns void because the ASSERT macros need that. A failed ASSERT leaves just this helper, not
// the calling test. The QFile closes on return, so the bytes are on disk before a registry reads
// them.
void writeBytes(const QString& file, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Invalid JSON gives an empty object. Comparing objects instead of bytes makes a test independent
// of formatting and key order.
QJsonObject parseObject(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }

// Returns the text of the CommandError that fn throws, or an empty string when it throws nothing.
// Other exception types are not caught and fail the test.
QString errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CommandError& e) {
    return e.text();
  }
  return {};
}

// Collects what the store logs while its category is switched on.
class WarningCapture {
 public:
  explicit WarningCapture(bool enableCategory) {
    // The rules apply to the whole process and override the category's built-in threshold, under
    // which warnings are off.
    if (enableCategory) QLoggingCategory::setFilterRules(QStringLiteral("shell.store.warning=true"));
    messages().clear();
    // Qt takes a plain function pointer as handler, so the lambda cannot capture this object; the
    // messages go to a static list instead.
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
      // Warnings of other categories are dropped, so unrelated Qt output cannot disturb the
      // counts.
      if (type == QtWarningMsg && QLatin1String(ctx.category) == QLatin1String("shell.store"))
        messages().append(msg);
    });
  }
  // The handler and the rules are global, so both are put back here to keep later tests from
  // inheriting them.
  ~WarningCapture() {
    qInstallMessageHandler(previous_);
    QLoggingCategory::setFilterRules(QString());
  }
  // Shared by all captures; the constructor empties it, so only one capture should be active at a
  // time.
  static QStringList& messages() {
    static QStringList list;
    return list;
  }

 private:
  QtMessageHandler previous_ = nullptr;
};

// GoogleTest builds a new fixture for each test, so each starts with an empty folder of its own.
class StoreRegistryTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString settingsFile() const { return dir.filePath(kSettings); }
};

TEST_F(StoreRegistryTest, MissingFileReadsAsEmptyAndNothingIsWrittenUntilSave) {
  StoreRegistry stores(dir.path());
  EXPECT_TRUE(stores.get(kSettings, "grid-size").isNull());
  EXPECT_EQ(stores.length(kSettings), 0);

  stores.set(kSettings, "grid-size", 4);
  EXPECT_EQ(stores.get(kSettings, "grid-size"), QJsonValue(4));
  // The value is visible through get() while no file exists yet, which shows that set() works on
  // memory alone.
  EXPECT_FALSE(QFile::exists(settingsFile()));

  stores.save(kSettings);
  EXPECT_EQ(readBytes(settingsFile()), QByteArray(R"({"grid-size":4})"));

  // Later sets stay in memory until the next save.
  stores.set(kSettings, "grid-size", 1);
  EXPECT_EQ(readBytes(settingsFile()), QByteArray(R"({"grid-size":4})"));
  stores.save(kSettings);
  EXPECT_EQ(readBytes(settingsFile()), QByteArray(R"({"grid-size":1})"));
}

TEST_F(StoreRegistryTest, SaveWritesCompactJsonOfTheWholeMap) {
  // The extra spaces would survive if the save merely patched the file. The entry was also never
  // set by the test, so finding it afterwards proves that the file's content was loaded before the
  // first set.
  writeBytes(settingsFile(), R"({ "enable-inbox" : false })");
  StoreRegistry stores(dir.path());
  stores.set(kSettings, "grid-size", 0);
  stores.set(kSettings, "group-tags", true);
  stores.set(kSettings, "name", "a\"quoted\"name");
  stores.save(kSettings);

  const QByteArray text = readBytes(settingsFile());
  // None of the keys or values contains whitespace, so any found here could only come from
  // formatting.
  for (const char ws : {' ', '\n', '\t', '\r'}) EXPECT_FALSE(text.contains(ws)) << text.constData();
  EXPECT_EQ(parseObject(text), (QJsonObject{{"enable-inbox", false},
                                            {"grid-size", 0},
                                            {"group-tags", true},
                                            {"name", "a\"quoted\"name"}}));
}

TEST_F(StoreRegistryTest, ValuesFromTheFileAreReadBackAsStored) {
  struct Case {
    const char* key;
    QJsonValue expected;
  };
  // The two raw strings are joined into one document. It covers each JSON type and a name with
  // non-ASCII characters.
  writeBytes(settingsFile(),
             R"({"grid-size":0,"sidebar-open":false,"enable-inbox":true,"ratio":1.5,)"
             R"("name":"Zoë ✓","list":[1,"two",null],"nested":{"a":{"b":2}},"nothing":null})");
  const Case cases[] = {
      {"grid-size", 0},  // a stored zero is a value, not an absent key
      {"sidebar-open", false},
      {"enable-inbox", true},
      {"ratio", 1.5},
      {"name", QStringLiteral("Zoë ✓")},
      {"list", QJsonArray{1, "two", QJsonValue::Null}},
      {"nested", QJsonObject{{"a", QJsonObject{{"b", 2}}}}},
      {"nothing", QJsonValue::Null},
      {"absent", QJsonValue::Null},
  };
  StoreRegistry stores(dir.path());
  for (const Case& c : cases) EXPECT_EQ(stores.get(kSettings, c.key), c.expected) << c.key;
  // get() answers null both for a stored null and for an absent key; has() is what tells them
  // apart.
  EXPECT_TRUE(stores.has(kSettings, "nothing"));
  EXPECT_FALSE(stores.has(kSettings, "absent"));
}

TEST_F(StoreRegistryTest, UnusableFileFallsBackToEmptyAndIsKeptBesideWhenASaveReplacesIt) {
  struct Case {
    const char* name;
    QByteArray content;
  };
  // The first three are not valid JSON. The last two are valid but not an object, so they fail at
  // the later type check.
  const Case cases[] = {
      {"not json", "grid-size=4\n"},
      {"empty", ""},
      {"truncated", R"({"grid-size":4,"sidebar-op)"},
      {"array", R"([{"grid-size":4}])"},
      {"scalar", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir d;
    const QString file = d.filePath(kSettings);
    writeBytes(file, c.content);

    StoreRegistry stores(d.path());
    EXPECT_TRUE(stores.get(kSettings, "grid-size").isNull());
    EXPECT_EQ(stores.length(kSettings), 0);
    // Reading alone never repairs the file.
    EXPECT_EQ(readBytes(file), c.content);

    // Nothing changed: exit leaves the file alone.
    stores.saveChanged(stderr);
    EXPECT_EQ(readBytes(file), c.content);
    EXPECT_FALSE(QFile::exists(file + ".unreadable"));

    // An older copy from an earlier failure is replaced by this one.
    writeBytes(file + ".unreadable", "older");
    stores.set(kSettings, "sidebar-open", false);
    stores.save(kSettings);
    EXPECT_EQ(readBytes(file), QByteArray(R"({"sidebar-open":false})"));
    EXPECT_EQ(readBytes(file + ".unreadable"), c.content);

    // Once replaced, the file is the store's own: later saves keep no copy.
    writeBytes(file + ".unreadable", "kept");
    stores.set(kSettings, "sidebar-open", true);
    stores.save(kSettings);
    EXPECT_EQ(readBytes(file + ".unreadable"), QByteArray("kept"));
  }
}

TEST_F(StoreRegistryTest, UnreadableFileIsReplacedByTheExitSaveOnlyAfterAChange) {
  // The leading comment makes this invalid JSON, although a person would read it as a sensible
  // settings file.
  const QByteArray text = "// the user's own note\n{\"grid-size\": 4}\n";
  writeBytes(settingsFile(), text);
  StoreRegistry stores(dir.path());
  EXPECT_EQ(stores.length(kSettings), 0);
  stores.clear(kSettings);             // empties an empty map: no change
  stores.remove(kSettings, "absent");  // nothing to remove: no change
  stores.saveChanged(stderr);
  // Had clear() or remove() marked the store as changed, the exit save would have replaced the
  // user's text with {}.
  EXPECT_EQ(readBytes(settingsFile()), text);

  stores.set(kSettings, "grid-size", 1);
  stores.saveChanged(stderr);
  EXPECT_EQ(readBytes(settingsFile()), QByteArray(R"({"grid-size":1})"));
  // The exit save goes through the same write() as save(), so the copy is kept there too.
  EXPECT_EQ(readBytes(settingsFile() + ".unreadable"), text);
}

TEST_F(StoreRegistryTest, ACopyThatCannotBeKeptStopsTheSave) {
  writeBytes(settingsFile(), "{oops");
  // A folder where the copy would go: it cannot be replaced by a file.
  ASSERT_TRUE(QDir(dir.path()).mkdir(kSettings + ".unreadable"));
  StoreRegistry stores(dir.path());
  stores.set(kSettings, "grid-size", 1);
  // write() makes the copy first, and the error it throws there ends the save before the main file
  // is replaced.
  EXPECT_FALSE(errorOf([&] { stores.save(kSettings); }).isEmpty());
  EXPECT_EQ(readBytes(settingsFile()), QByteArray("{oops"));
}

TEST_F(StoreRegistryTest, LoadFailureIsLoggedOnlyWhenTheCategoryIsEnabled) {
  struct Case {
    const char* name;
    std::optional<QByteArray> content;  // nullopt: no file
    QString expected;
  };
  // The missing file brings the file system's text and the JSON array the parser's, each placed in
  // the same sentence. A missing file is logged as well, though it is an ordinary start.
  const Case cases[] = {
      {"missing", std::nullopt,
       R"(Failed to load store ".settings" from disk: No such file or directory. Falling back to default values.)"},
      {"not an object", QByteArray("[1]"),
       R"(Failed to load store ".settings" from disk: Failed to deserialize store. invalid type: sequence, expected a map. Falling back to default values.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QTemporaryDir d;
      if (c.content) writeBytes(d.filePath(kSettings), *c.content);
      WarningCapture capture(/*enableCategory=*/false);
      // A single get() on a temporary registry is enough, because the load happens on the first
      // use of a name.
      StoreRegistry(d.path()).get(kSettings, "k");
      EXPECT_TRUE(WarningCapture::messages().isEmpty());
    }
    {
      QTemporaryDir d;
      if (c.content) writeBytes(d.filePath(kSettings), *c.content);
      WarningCapture capture(/*enableCategory=*/true);
      StoreRegistry stores(d.path());
      stores.get(kSettings, "k");
      stores.get(kSettings, "k");  // only the first request loads
      // Comparing the whole list checks the count too: a second load on the second get() would log
      // the line twice.
      EXPECT_EQ(WarningCapture::messages(), QStringList{c.expected});
    }
  }
}

TEST_F(StoreRegistryTest, EveryRequestForAPathSharesOneMap) {
  writeBytes(settingsFile(), R"({"grid-size":2})");
  StoreRegistry stores(dir.path());
  EXPECT_EQ(stores.get(kSettings, "grid-size"), QJsonValue(2));

  // Once loaded, the file is not read again: the map is the truth.
  writeBytes(settingsFile(), R"({"grid-size":3})");
  EXPECT_EQ(stores.get(kSettings, "grid-size"), QJsonValue(2));

  stores.set(kSettings, "grid-size", 4);
  EXPECT_EQ(stores.get(kSettings, "grid-size"), QJsonValue(4));

  // Another name is another store.
  EXPECT_TRUE(stores.get(".other", "grid-size").isNull());
}

TEST_F(StoreRegistryTest, AStorePathIsAPlainNameInTheFolderAndNeverARefusedFile) {
  // Just recognisable bytes, enough to notice if the file were ever replaced by JSON.
  const QByteArray database = "SQLite format 3";
  writeBytes(dir.filePath("app.db"), database);
  QTemporaryDir elsewhere;
  writeBytes(elsewhere.filePath("outside.json"), R"({"secret":1})");
  const QString plain = "not a plain file name";
  const QString owned = "names a file the application keeps for another purpose";
  struct Case {
    QString path;
    QString error;  // the part of the error that says why; empty: accepted
  };
  // The absolute path is refused simply because it contains a slash. The NUL case is built from
  // parts, since a NUL inside a plain literal would end the string early.
  const Case cases[] = {
      {kSettings, {}},
      {"store.json", {}},
      {"..settings", {}},  // dots inside a name are just characters
      {"", "a store path must not be empty"},
      {".", plain},
      {"..", plain},
      {"../x", plain},
      {"sub/x", plain},
      {"sub\\x", plain},
      {elsewhere.filePath("outside.json"), plain},
      {QStringLiteral("a") + QChar(u'\0') + "b", "holds a NUL character"},
      {"app.db", owned},
      {"APP.DB", owned},  // as a file system that ignores case sees it
      {"app.db-wal", owned},
      {"state.json", owned},
  };
  // The refused names are given in lower case, so the "APP.DB" case depends on the comparison
  // ignoring case.
  StoreRegistry stores(dir.path(), {"app.db", "app.db-wal", "state.json"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    if (c.error.isEmpty()) {
      EXPECT_EQ(stores.filePath(c.path), dir.filePath(c.path));
      // A full round trip for accepted names: the value stored is the path itself, so files mixed
      // up between cases would be noticed.
      stores.set(c.path, "k", c.path);
      stores.save(c.path);
      EXPECT_EQ(parseObject(readBytes(dir.filePath(c.path))), (QJsonObject{{"k", c.path}}));
      continue;
    }
    // Every operation refuses, before reading or writing anything.
    const QList<std::function<void()>> ops = {
        [&] { stores.get(c.path, "k"); },      [&] { stores.set(c.path, "k", 1); },
        [&] { stores.entries(c.path); },       [&] { stores.clear(c.path); },
        [&] { stores.load(c.path); },          [&] { stores.save(c.path); },
    };
    for (const auto& op : ops) EXPECT_TRUE(errorOf(op).contains(c.error)) << errorOf(op).toStdString();
  }
  // If a refused set() had left a changed store behind, this would write it. The checks that
  // follow show that neither file was touched.
  stores.saveChanged(stderr);
  EXPECT_EQ(readBytes(dir.filePath("app.db")), database);
  EXPECT_EQ(readBytes(elsewhere.filePath("outside.json")), QByteArray(R"({"secret":1})"));
  EXPECT_EQ(errorOf([&] { stores.get("../x", "k"); }),
            R"(store path "../x" is not a plain file name: a store is a file directly in its folder)");
  EXPECT_EQ(errorOf([&] { stores.get("app.db", "k"); }),
            R"(store path "app.db" names a file the application keeps for another purpose)");
}

TEST_F(StoreRegistryTest, OperationsOnTheMapAndTheChangesTheyAnnounce) {
  QList<QStringList> changes;
  StoreRegistry stores(dir.path(), {}, [&](const QString& path, const QString& key, const QJsonValue& value) {
    // QJsonDocument holds an array or an object but not a bare value, so the value is wrapped in
    // an array: 1 is recorded as "[1]" and null as "[null]".
    changes.append({path, key, QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))});
  });
  const QString p = kSettings;

  stores.set(p, "a", 1);
  stores.set(p, "b", QJsonObject{{"x", true}});
  stores.set(p, "c", QJsonValue::Undefined);  // kept as null
  EXPECT_EQ(stores.keys(p), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(stores.values(p), (QJsonArray{1, QJsonObject{{"x", true}}, QJsonValue::Null}));
  EXPECT_EQ(stores.entries(p), (QJsonArray{QJsonArray{"a", 1}, QJsonArray{"b", QJsonObject{{"x", true}}},
                                           QJsonArray{"c", QJsonValue::Null}}));
  EXPECT_EQ(stores.length(p), 3);
  EXPECT_TRUE(stores.has(p, "c"));

  EXPECT_TRUE(stores.remove(p, "a"));
  // The second removal finds nothing, returns false and must not add an entry to the recorded
  // changes.
  EXPECT_FALSE(stores.remove(p, "a"));
  EXPECT_FALSE(stores.has(p, "a"));
  EXPECT_EQ(stores.length(p), 2);

  stores.clear(p);
  EXPECT_EQ(stores.length(p), 0);
  stores.set(p, "d", 4);
  stores.reset(p);
  EXPECT_EQ(stores.length(p), 0);

  // Read in order: three sets, one null for removing "a", then nulls for "b" and "c" from clear()
  // in key order, then the set of "d" and its null from reset(). The failed removal of "a" is
  // absent.
  const QList<QStringList> expected = {
      {p, "a", "[1]"},    {p, "b", R"([{"x":true}])"}, {p, "c", "[null]"}, {p, "a", "[null]"},
      {p, "b", "[null]"}, {p, "c", "[null]"},          {p, "d", "[4]"},    {p, "d", "[null]"},
  };
  EXPECT_EQ(changes, expected);
}

TEST_F(StoreRegistryTest, LoadReplacesTheMapOrKeepsItAndReportsWhy) {
  StoreRegistry stores(dir.path());
  // Exists only in memory, so its presence after each load shows whether the map was kept or
  // replaced.
  stores.set(kSettings, "memory-only", true);

  // A missing file: the file system's text, map kept.
  EXPECT_EQ(errorOf([&] { stores.load(kSettings); }), "No such file or directory");
  EXPECT_EQ(stores.get(kSettings, "memory-only"), QJsonValue(true));

  writeBytes(settingsFile(), "{oops");
  // Only the fixed start of the message is checked, as the rest is the JSON parser's own wording.
  EXPECT_TRUE(errorOf([&] { stores.load(kSettings); }).startsWith("Failed to deserialize store. "));
  EXPECT_EQ(stores.get(kSettings, "memory-only"), QJsonValue(true));

  writeBytes(settingsFile(), R"({"grid-size":3})");
  stores.load(kSettings);
  // The in-memory key is gone: a successful load replaces the map and does not merge into it.
  EXPECT_EQ(stores.keys(kSettings), QStringList{"grid-size"});
  EXPECT_EQ(stores.get(kSettings, "grid-size"), QJsonValue(3));
}

TEST_F(StoreRegistryTest, SaveIntoAnUnusableFolderAnswersTheFileSystemError) {
  // A regular file where the folder should be: the folder cannot be created.
  writeBytes(dir.filePath("blocker"), "x");
  StoreRegistry stores(dir.filePath("blocker"));
  // Setting works although the folder is unusable, because the failed first read falls back to an
  // empty map. The trouble appears only at the save.
  stores.set(kSettings, "k", 1);
  EXPECT_EQ(errorOf([&] { stores.save(kSettings); }), "Not a directory");
  EXPECT_EQ(readBytes(dir.filePath("blocker")), QByteArray("x"));
}

// Caps the size of any file this process writes, so a save fails part-way
// through writing its content.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead and the store can report it.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit cap = previous_;
    // Only the soft limit is lowered. A process without privileges cannot raise a lowered hard
    // limit again, so the destructor could not restore it.
    cap.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    // The limit goes back first. Restoring the signal handler while the cap still holds would let
    // a write in between end the process.
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(StoreRegistryTest, InterruptedSaveLeavesThePreviousFileWhole) {
  const QByteArray old = R"({"grid-size":3})";
  writeBytes(settingsFile(), old);
  StoreRegistry stores(dir.path());
  // 64 * 1024 characters are 65536 bytes of JSON text, well over the 4096 allowed below, so the
  // write is sure to fail part-way.
  stores.set(kSettings, "big", QString(64 * 1024, u'x'));

  QString error;
  {
    // The inner scope lifts the cap before the expectations run, so that test output and the later
    // save are not limited.
    FileSizeCap cap(4096);
    error = errorOf([&] { stores.save(kSettings); });
  }
  EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(EFBIG)));
  EXPECT_EQ(readBytes(settingsFile()), old);
  // No half-written sibling is left behind either.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{kSettings});

  // The map still holds the value and the next save succeeds.
  stores.save(kSettings);
  const QJsonObject saved = parseObject(readBytes(settingsFile()));
  EXPECT_EQ(saved.value("grid-size"), QJsonValue(3));
  EXPECT_EQ(saved.value("big").toString().size(), 64 * 1024);
}

// What saveChanged wrote to its error stream.
QByteArray saveChangedOutput(StoreRegistry& stores) {
  // An anonymous file that disappears when closed. If it cannot be made, the text returned below
  // makes comparisons with empty output fail instead of passing by accident.
  std::FILE* sink = std::tmpfile();
  if (!sink) return "no temporary file";
  stores.saveChanged(sink);
  // Moves back to the start; C also requires a reposition or flush between writing to a stream and
  // reading from it.
  std::rewind(sink);
  char buf[1024] = {};
  // Reads at most 1023 bytes, enough for the few short lines expected here; longer output would be
  // cut off.
  const size_t n = std::fread(buf, 1, sizeof buf - 1, sink);
  std::fclose(sink);
  return QByteArray(buf, qsizetype(n));
}

TEST_F(StoreRegistryTest, ExitSavesOnlyTheStoresThatChanged) {
  // Spread over lines on purpose: a save would write compact JSON, so even a rewrite with equal
  // values would change the bytes.
  const QByteArray formatted = "{\n  \"grid-size\": 2,\n  \"group-tags\": true\n}\n";
  writeBytes(settingsFile(), formatted);
  writeBytes(dir.filePath(".saved"), R"({"a":1})");
  StoreRegistry stores(dir.path());
  struct Case {
    QString name;
    std::function<void()> touch;
    bool written;
  };
  // Each case touches a store of its own, so one registry can hold them all and a single exit save
  // decides for all of them. The files made inside the cases have extra spaces so that a needless
  // rewrite can be seen.
  const Case cases[] = {
      {kSettings, [&] { stores.get(kSettings, "grid-size"); stores.keys(kSettings); }, false},
      {".same", [&] { stores.set(".same", "grid-size", 2); }, true},  // a new file is a change
      {".equal", [&] {
         writeBytes(dir.filePath(".equal"), R"( {"k" : 1} )");
         stores.set(".equal", "k", 1);  // the value it already has
       }, false},
      {".set", [&] { stores.set(".set", "k", 1); }, true},
      {".removed", [&] {
         writeBytes(dir.filePath(".removed"), R"( {"k" : 1} )");
         stores.remove(".removed", "k");
       }, true},
      {".saved", [&] { stores.set(".saved", "a", 2); stores.save(".saved"); }, false},
      {".reloaded", [&] {
         writeBytes(dir.filePath(".reloaded"), R"( {"k" : 1} )");
         stores.set(".reloaded", "k", 2);
         stores.load(".reloaded");  // the file is the truth again
       }, false},
  };
  QHash<QString, QByteArray> before;
  for (const Case& c : cases) {
    c.touch();
    // Taken after touch(), so the comparison sees only what saveChanged() does. A file that does
    // not exist yet is recorded as empty bytes.
    before.insert(c.name, readBytes(dir.filePath(c.name)));
  }
  EXPECT_EQ(saveChangedOutput(stores), QByteArray());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    if (c.written) {
      // For ".removed" the spaced text becomes {}, while ".same" and ".set" go from no file to one
      // with an entry.
      EXPECT_NE(readBytes(dir.filePath(c.name)), before.value(c.name));
    }
    else EXPECT_EQ(readBytes(dir.filePath(c.name)), before.value(c.name));
  }
  EXPECT_EQ(readBytes(settingsFile()), formatted);
}

TEST_F(StoreRegistryTest, ExitWritesOneLinePerFailedStoreAndTriesAgainNextTime) {
  writeBytes(dir.filePath("blocker"), "x");
  StoreRegistry stores(dir.filePath("blocker"));
  stores.set(kSettings, "grid-size", 4);
  // The quotes in the name show that the path is escaped in the message and still works as a file
  // name.
  stores.set("with \"quote\"", "k", 1);
  // Opened but unchanged, so it must not be attempted and adds no line to the output.
  stores.get(".read-only", "k");

  const QByteArray out = saveChangedOutput(stores);
  // Each line is searched for separately because QHash gives no fixed order of stores.
  EXPECT_TRUE(out.contains("failed to save store \".settings\" with error Not a directory\n")) << out.constData();
  EXPECT_TRUE(out.contains("failed to save store \"with \\\"quote\\\"\" with error Not a directory\n")) << out.constData();
  // One line for each of the two changed stores; a third would mean that the store that was only
  // read had been tried.
  EXPECT_EQ(out.count('\n'), 2);

  // The failed stores are still unsaved: once the folder can be made, they are written.
  QFile::remove(dir.filePath("blocker"));
  EXPECT_EQ(saveChangedOutput(stores), QByteArray());
  EXPECT_EQ(readBytes(dir.filePath("blocker/.settings")), QByteArray(R"({"grid-size":4})"));
  // ".read-only" is missing from the list, as it was never changed. Both failed stores are there,
  // because a failed write leaves the changed flag set.
  EXPECT_EQ(QDir(dir.filePath("blocker")).entryList(QDir::Files | QDir::Hidden),
            (QStringList{".settings", "with \"quote\""}));
}

TEST(SaveFailureLine, QuotesThePathSoItReadsAsOneUnit) {
  struct Case {
    QString path;
    QString line;
  };
  // Quotes and backslashes gain a backslash, and a newline in the path becomes the two characters
  // \n, so the one real newline ends the message. The error text is inserted as it is, without
  // quotes.
  const Case cases[] = {
      {".settings", "failed to save store \".settings\" with error E\n"},
      {"a \"b\"", "failed to save store \"a \\\"b\\\"\" with error E\n"},
      {"back\\slash\nline", "failed to save store \"back\\\\slash\\nline\" with error E\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(saveFailureLine(c.path, "E"), c.line);
}

}  // namespace
}  // namespace shell::store
