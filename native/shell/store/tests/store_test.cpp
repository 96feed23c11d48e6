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

const QString kSettings = QStringLiteral(".settings");

QByteArray readBytes(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void writeBytes(const QString& file, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QJsonObject parseObject(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }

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
    if (enableCategory) QLoggingCategory::setFilterRules(QStringLiteral("shell.store.warning=true"));
    messages().clear();
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
      if (type == QtWarningMsg && QLatin1String(ctx.category) == QLatin1String("shell.store"))
        messages().append(msg);
    });
  }
  ~WarningCapture() {
    qInstallMessageHandler(previous_);
    QLoggingCategory::setFilterRules(QString());
  }
  static QStringList& messages() {
    static QStringList list;
    return list;
  }

 private:
  QtMessageHandler previous_ = nullptr;
};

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
  writeBytes(settingsFile(), R"({ "enable-inbox" : false })");
  StoreRegistry stores(dir.path());
  stores.set(kSettings, "grid-size", 0);
  stores.set(kSettings, "group-tags", true);
  stores.set(kSettings, "name", "a\"quoted\"name");
  stores.save(kSettings);

  const QByteArray text = readBytes(settingsFile());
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
  EXPECT_TRUE(stores.has(kSettings, "nothing"));
  EXPECT_FALSE(stores.has(kSettings, "absent"));
}

TEST_F(StoreRegistryTest, UnusableFileFallsBackToEmptyAndNextSaveReplacesIt) {
  struct Case {
    const char* name;
    QByteArray content;
  };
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

    stores.set(kSettings, "sidebar-open", false);
    stores.save(kSettings);
    EXPECT_EQ(readBytes(file), QByteArray(R"({"sidebar-open":false})"));
  }
}

TEST_F(StoreRegistryTest, LoadFailureIsLoggedOnlyWhenTheCategoryIsEnabled) {
  struct Case {
    const char* name;
    std::optional<QByteArray> content;  // nullopt: no file
    QString expected;
  };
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
  // The absolute spelling of the same file reaches the same map.
  EXPECT_EQ(stores.get(settingsFile(), "grid-size"), QJsonValue(4));
  EXPECT_EQ(stores.get("./sub/../.settings", "grid-size"), QJsonValue(4));

  // Another path is another store.
  EXPECT_TRUE(stores.get(".other", "grid-size").isNull());
}

TEST_F(StoreRegistryTest, PathsResolveBelowTheBaseFolderUnlessAbsolute) {
  QTemporaryDir elsewhere;
  const QString absolute = elsewhere.filePath("a/b/c/store.json");
  struct Case {
    QString path;
    QString file;
  };
  const Case cases[] = {
      {kSettings, dir.filePath(kSettings)},
      {"deep/er/store.json", dir.filePath("deep/er/store.json")},
      {absolute, absolute},
  };
  StoreRegistry stores(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(stores.filePath(c.path), c.file);
    stores.set(c.path, "k", c.path);
    stores.save(c.path);  // missing folders are created, all levels
    EXPECT_EQ(parseObject(readBytes(c.file)), (QJsonObject{{"k", c.path}}));
  }
}

TEST_F(StoreRegistryTest, OperationsOnTheMapAndTheChangesTheyAnnounce) {
  QList<QStringList> changes;
  StoreRegistry stores(dir.path(), [&](const QString& path, const QString& key, const QJsonValue& value) {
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
  EXPECT_FALSE(stores.remove(p, "a"));
  EXPECT_FALSE(stores.has(p, "a"));
  EXPECT_EQ(stores.length(p), 2);

  stores.clear(p);
  EXPECT_EQ(stores.length(p), 0);
  stores.set(p, "d", 4);
  stores.reset(p);
  EXPECT_EQ(stores.length(p), 0);

  const QList<QStringList> expected = {
      {p, "a", "[1]"},    {p, "b", R"([{"x":true}])"}, {p, "c", "[null]"}, {p, "a", "[null]"},
      {p, "b", "[null]"}, {p, "c", "[null]"},          {p, "d", "[4]"},    {p, "d", "[null]"},
  };
  EXPECT_EQ(changes, expected);
}

TEST_F(StoreRegistryTest, LoadReplacesTheMapOrKeepsItAndReportsWhy) {
  StoreRegistry stores(dir.path());
  stores.set(kSettings, "memory-only", true);

  // A missing file: the file system's text, map kept.
  EXPECT_EQ(errorOf([&] { stores.load(kSettings); }), "No such file or directory");
  EXPECT_EQ(stores.get(kSettings, "memory-only"), QJsonValue(true));

  writeBytes(settingsFile(), "{oops");
  EXPECT_TRUE(errorOf([&] { stores.load(kSettings); }).startsWith("Failed to deserialize store. "));
  EXPECT_EQ(stores.get(kSettings, "memory-only"), QJsonValue(true));

  writeBytes(settingsFile(), R"({"grid-size":3})");
  stores.load(kSettings);
  EXPECT_EQ(stores.keys(kSettings), QStringList{"grid-size"});
  EXPECT_EQ(stores.get(kSettings, "grid-size"), QJsonValue(3));
}

TEST_F(StoreRegistryTest, SaveIntoAnUnusableFolderAnswersTheFileSystemError) {
  // A regular file where a folder should be: the folder cannot be created.
  writeBytes(dir.filePath("blocker"), "x");
  StoreRegistry stores(dir.path());
  stores.set("blocker/.settings", "k", 1);
  EXPECT_EQ(errorOf([&] { stores.save("blocker/.settings"); }), "Not a directory");
  EXPECT_EQ(readBytes(dir.filePath("blocker")), QByteArray("x"));
}

// Caps the size of any file this process writes, so a save fails part-way
// through writing its content.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit cap = previous_;
    cap.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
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
  stores.set(kSettings, "big", QString(64 * 1024, u'x'));

  QString error;
  {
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

TEST_F(StoreRegistryTest, SaveAllWritesEveryStoreAndOneLinePerFailure) {
  writeBytes(dir.filePath("blocker"), "x");
  StoreRegistry stores(dir.path());
  stores.set(kSettings, "grid-size", 4);
  stores.set("blocker/.settings", "k", 1);
  stores.get("with \"quote\"/x", "k");  // only read, still saved

  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  stores.saveAll(sink);
  std::rewind(sink);
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, sink);
  std::fclose(sink);

  EXPECT_EQ(QByteArray(buf, qsizetype(n)),
            QByteArray("failed to save store \"blocker/.settings\" with error Not a directory\n"));
  EXPECT_EQ(readBytes(settingsFile()), QByteArray(R"({"grid-size":4})"));
  EXPECT_EQ(readBytes(dir.filePath("with \"quote\"/x")), QByteArray("{}"));
}

TEST(SaveFailureLine, QuotesThePathSoItReadsAsOneUnit) {
  struct Case {
    QString path;
    QString line;
  };
  const Case cases[] = {
      {".settings", "failed to save store \".settings\" with error E\n"},
      {"a \"b\"", "failed to save store \"a \\\"b\\\"\" with error E\n"},
      {"back\\slash\nline", "failed to save store \"back\\\\slash\\nline\" with error E\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(saveFailureLine(c.path, "E"), c.line);
}

}  // namespace
}  // namespace shell::store
