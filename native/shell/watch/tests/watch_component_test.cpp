// The watch component on real folders: files written and folders made while
// it runs, files written slowly, batching, scope and refusals.
#include "shell/watch/watch_component.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/app_handle.h"
#include "shell/scope.h"

namespace shell::watch {
namespace {

using namespace std::chrono_literals;

struct Report {
  QString label;
  QString event;
  QList<QPair<QString, QString>> records;  // path, kind
};

// An application that records what is emitted, from whichever thread.
class RecordingApp : public AppHandle {
 public:
  RecordingApp(const QStringList& allow, const QStringList& deny) : scope_(allow, deny) {}
  const ShellConfig& config() const override { return config_; }
  QString appDataDir() const override { return {}; }
  QString appConfigDir() const override { return {}; }
  FsScope& fsScope() override { return scope_; }
  void emitAll(const QString& event, const QJsonValue&, const QString&) override {
    ADD_FAILURE() << "reports go to one window, not to all: " << event.toStdString();
  }
  void emitTo(const QString& label, const QString& event, const QJsonValue& payload) override {
    Report r{label, event, {}};
    for (const QJsonValue& v : payload.toArray())
      r.records.append({v.toObject().value("path").toString(), v.toObject().value("kind").toString()});
    {
      std::lock_guard lock(mu_);
      reports_.append(r);
    }
    cv_.notify_all();
  }
  WebWindow* window(const QString&) const override { return nullptr; }
  QStringList windowLabels() const override { return {}; }
  WebWindow* createWindow(const WindowConfig&, QString*) override { return nullptr; }
  bool registerComponent(std::unique_ptr<Component>, QString*) override { return false; }
  void relaunch() override {}

  // Waits until pred holds for the reports so far (or the time is up).
  template <typename Pred>
  QList<Report> waitFor(Pred pred, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return pred(reports_); });
    return reports_;
  }
  QList<Report> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  ShellConfig config_;
  FsScope scope_;
  std::mutex mu_;
  std::condition_variable cv_;
  QList<Report> reports_;
};

bool reported(const QList<Report>& rs, const QString& path, const QString& kind = "Any") {
  for (const Report& r : rs)
    for (const auto& rec : r.records)
      if (rec.first == path && rec.second == kind) return true;
  return false;
}

void writeFile(const QString& path, const QByteArray& data, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
  QFile f(path);
  ASSERT_TRUE(f.open(mode)) << path.toStdString();
  ASSERT_EQ(f.write(data), data.size());
}

class WatchTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString root = QDir(tmp.path()).canonicalPath() + "/inbox";
  RecordingApp app{{root, root + "/**"}, {root + "/private/**"}};
  WatchComponent component;

  void SetUp() override { ASSERT_TRUE(QDir().mkpath(root)); }
  void TearDown() override { component.onExit(app); }

  struct Answer {
    bool ok = false;
    QString text;
  };
  Answer call(const QString& op, const QJsonObject& args, const QString& label = "main") {
    Answer a;
    Invocation inv;
    inv.command = "plugin:fs-watch|" + op;
    inv.args = args;
    inv.windowLabel = label;
    inv.app = &app;
    inv.reply = std::make_shared<Reply>([&a](bool ok, QByteArray json) {
      a.ok = ok;
      a.text = QString::fromUtf8(json);
    });
    try {
      EXPECT_TRUE(component.handle(op, inv));
    } catch (const CommandError& e) {
      inv.reply->reject(e.text());
    }
    return a;
  }
  void watch(const QString& id, bool recursive, int delayMs) {
    const Answer a = call("watch", {{"id", id}, {"path", root}, {"recursive", recursive}, {"delayMs", delayMs}});
    ASSERT_TRUE(a.ok) << a.text.toStdString();
  }
};

TEST_F(WatchTest, ReportsFilesAndFoldersThatAppearWhileItRunsToTheCallingWindow) {
  watch("w1", true, 1000);
  writeFile(root + "/a.gif", "a");
  writeFile(root + "/b.gif", "b");
  // Files written at once into folders made at once: the deepest folder is
  // not watched yet when its file lands, and must still be reported.
  ASSERT_TRUE(QDir().mkpath(root + "/sub/deeper"));
  writeFile(root + "/sub/deeper/c.gif", "c");
  writeFile(root + "/sub/d.gif", "d");

  const QStringList files = {root + "/a.gif", root + "/b.gif", root + "/sub/deeper/c.gif", root + "/sub/d.gif"};
  const QList<Report> rs = app.waitFor([&](const QList<Report>& got) {
    for (const QString& f : files)
      if (!reported(got, f)) return false;
    return true;
  });
  for (const QString& f : files) EXPECT_TRUE(reported(rs, f)) << f.toStdString();
  EXPECT_TRUE(reported(rs, root + "/sub"));
  EXPECT_TRUE(reported(rs, root + "/sub/deeper"));

  // Everything changed within a moment, so it all falls due together: one report.
  ASSERT_EQ(rs.size(), 1);
  EXPECT_EQ(rs[0].label, "main");
  EXPECT_EQ(rs[0].event, "fs-watch://w1");
  // Each path once, whatever number of raw changes it saw.
  QStringList paths;
  for (const auto& rec : rs[0].records) paths << rec.first;
  EXPECT_EQ(paths.removeDuplicates(), 0);
}

TEST_F(WatchTest, FileWrittenInChunksIsReportedAsStillChangingThenOnceQuiet) {
  watch("slow", true, 500);
  const QString path = root + "/slow.gif";
  const auto began = std::chrono::steady_clock::now();
  // 50 ms between chunks, a tenth of the delay, for 1.5 s.
  for (int i = 0; i < 30; ++i) {
    writeFile(path, QByteArray(1000, char('a' + i % 26)), QIODevice::Append);
    std::this_thread::sleep_for(50ms);
  }
  const auto lastWrite = std::chrono::steady_clock::now();
  const QList<Report> rs = app.waitFor([&](const QList<Report>& got) { return reported(got, path, "Any"); });
  const auto quietAt = std::chrono::steady_clock::now();

  QStringList kinds;
  for (const Report& r : rs)
    for (const auto& rec : r.records)
      if (rec.first == path) kinds << rec.second;
  ASSERT_FALSE(kinds.isEmpty());
  EXPECT_EQ(kinds.last(), "Any");
  EXPECT_EQ(kinds.count("Any"), 1);
  EXPECT_GE(kinds.count("AnyContinuous"), 1) << kinds.join(",").toStdString();
  // The quiet report waits the delay after the last write.
  EXPECT_GE(quietAt - lastWrite, 500ms);
  EXPECT_GE(lastWrite - began, 1500ms);
}

TEST_F(WatchTest, WithoutRecursionOnlyTheFolderItselfIsWatched) {
  ASSERT_TRUE(QDir().mkpath(root + "/sub"));
  watch("flat", false, 200);
  writeFile(root + "/sub/inner.gif", "x");
  writeFile(root + "/top.gif", "y");
  app.waitFor([&](const QList<Report>& got) { return reported(got, root + "/top.gif"); });
  std::this_thread::sleep_for(600ms);
  const QList<Report> rs = app.reports();
  EXPECT_TRUE(reported(rs, root + "/top.gif"));
  EXPECT_FALSE(reported(rs, root + "/sub/inner.gif"));
}

TEST_F(WatchTest, PathsOutsideTheScopeAreNeitherWatchedNorReported) {
  ASSERT_TRUE(QDir().mkpath(root + "/private"));
  watch("scoped", true, 200);
  writeFile(root + "/private/secret.gif", "s");
  writeFile(root + "/open.gif", "o");
  app.waitFor([&](const QList<Report>& got) { return reported(got, root + "/open.gif"); });
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(reported(app.reports(), root + "/private/secret.gif"));

  const Answer outside = call("watch", {{"id", "x"}, {"path", tmp.path()}, {"delayMs", 100}});
  EXPECT_FALSE(outside.ok);
  EXPECT_TRUE(outside.text.contains("not allowed on the configured scope")) << outside.text.toStdString();
}

TEST_F(WatchTest, RefusesWhatItCannotWatch) {
  writeFile(root + "/file.gif", "f");
  struct Case {
    const char* what;
    QJsonObject args;
    const char* error;
  };
  const Case cases[] = {
      {"a file", {{"id", "a"}, {"path", root + "/file.gif"}, {"delayMs", 100}}, "not a folder"},
      {"a missing folder", {{"id", "a"}, {"path", root + "/missing"}, {"delayMs", 100}}, "not a folder"},
      {"no delay", {{"id", "a"}, {"path", root}}, "delayMs must be"},
      {"a negative delay", {{"id", "a"}, {"path", root}, {"delayMs", -1}}, "delayMs must be"},
      {"an id with a slash", {{"id", "a/b"}, {"path", root}, {"delayMs", 100}}, "must be 1 to 64"},
      {"an empty id", {{"id", ""}, {"path", root}, {"delayMs", 100}}, "must be 1 to 64"},
      {"a path with a NUL", {{"id", "a"}, {"path", root + QChar(0) + "x"}, {"delayMs", 100}}, "NUL"},
  };
  for (const Case& c : cases) {
    const Answer a = call("watch", c.args);
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_TRUE(a.text.contains(c.error)) << c.what << ": " << a.text.toStdString();
  }

  watch("twice", false, 100);
  const Answer again = call("watch", {{"id", "twice"}, {"path", root}, {"delayMs", 100}});
  EXPECT_FALSE(again.ok);
  EXPECT_TRUE(again.text.contains("already running")) << again.text.toStdString();
  // The same id in another window is another watch.
  EXPECT_TRUE(call("watch", {{"id", "twice"}, {"path", root}, {"delayMs", 100}}, "settings").ok);

  for (int i = 0; i < kMaxWatchesPerWindow - 1; ++i) watch(QString("many%1").arg(i), false, 100);
  const Answer tooMany = call("watch", {{"id", "one-more"}, {"path", root}, {"delayMs", 100}});
  EXPECT_FALSE(tooMany.ok);
  EXPECT_TRUE(tooMany.text.contains("too many watches")) << tooMany.text.toStdString();
}

TEST_F(WatchTest, AfterUnwatchNothingMoreIsReportedAndTheIdIsFree) {
  watch("w", true, 100);
  writeFile(root + "/before.gif", "1");
  app.waitFor([&](const QList<Report>& got) { return reported(got, root + "/before.gif"); });
  EXPECT_TRUE(call("unwatch", {{"id", "w"}}).ok);
  EXPECT_TRUE(call("unwatch", {{"id", "w"}}).ok);  // asking twice is no error
  const qsizetype seen = app.reports().size();
  writeFile(root + "/after.gif", "2");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(app.reports().size(), seen);

  watch("w", true, 100);
  writeFile(root + "/again.gif", "3");
  EXPECT_TRUE(reported(app.waitFor([&](const QList<Report>& got) { return reported(got, root + "/again.gif"); }), root + "/again.gif"));
}

TEST_F(WatchTest, APageThatGoesOrAWindowThatClosesEndsThatWindowsWatches) {
  struct Case {
    const char* what;
    std::function<void()> end;
  } cases[] = {
      {"the page starts loading (a reload)", [&] { component.onPageLoadStarted(app, "main"); }},
      {"the window closes", [&] { component.onWindowClosed(app, "main"); }},
  };
  // Another window's watch goes on through all of it.
  ASSERT_TRUE(call("watch", {{"id", "other"}, {"path", root}, {"delayMs", 100}}, "settings").ok);
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A full window, as after many reloads each starting its watches again.
    for (int i = 0; i < kMaxWatchesPerWindow; ++i) watch(QString("r%1-%2").arg(round).arg(i), false, 100);
    EXPECT_TRUE(call("watch", {{"id", "one-more"}, {"path", root}, {"delayMs", 100}}).text.contains("too many watches"));

    c.end();

    // As many watches fit as before. Under ids of their own, so that a report
    // of an ended watch cannot pass for one of theirs.
    const QString ended = QString("fs-watch://r%1-").arg(round), fresh = QString("fs-watch://n%1-").arg(round);
    for (int i = 0; i < kMaxWatchesPerWindow; ++i) {
      const Answer a = call("watch", {{"id", QString("n%1-%2").arg(round).arg(i)}, {"path", root}, {"delayMs", 300}});
      ASSERT_TRUE(a.ok) << i << ": " << a.text.toStdString();
    }
    // The ended watches report nothing: theirs (100 ms) would come before the
    // new ones' (300 ms), so once every new one has reported, none will.
    const QString file = root + QString("/after-%1.gif").arg(round);
    writeFile(file, "x");
    const QList<Report> rs = app.waitFor([&](const QList<Report>& got) {
      int news = 0;
      bool other = false;
      for (const Report& r : got) {
        if (!reported({r}, file)) continue;
        if (r.label == "settings") other = true;
        else if (r.event.startsWith(fresh)) ++news;
      }
      return other && news == kMaxWatchesPerWindow;
    });
    int fromMain = 0;
    for (const Report& r : rs) {
      if (!reported({r}, file) || r.label != "main") continue;
      ++fromMain;
      EXPECT_FALSE(r.event.startsWith(ended)) << r.event.toStdString();
    }
    EXPECT_EQ(fromMain, kMaxWatchesPerWindow) << "one report per new watch, none from the ended ones";
    for (int i = 0; i < kMaxWatchesPerWindow; ++i) ASSERT_TRUE(call("unwatch", {{"id", QString("n%1-%2").arg(round).arg(i)}}).ok);
    ++round;
  }
}

}  // namespace
}  // namespace shell::watch
