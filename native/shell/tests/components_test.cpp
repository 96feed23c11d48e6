// Built-in components driven as a page drives them, on an application handle
// that records what is emitted: event names pages may not use, and renames
// on real files with names that only one spelling reaches.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <sys/stat.h>

#include "shell/app_handle.h"
#include "shell/components/table.h"
#include "shell/runtime.h"
#include "shell/scope.h"
#include "shell/testing/fake_app.h"

namespace shell {
namespace {

struct Answer {
  bool ok = false;
  QString text;
};

// Calls one operation and waits for its answer, which may come from a worker.
Answer call(Component& component, AppHandle& app, const QString& op, const QJsonObject& args) {
  Answer a;
  {
    Invocation inv;
    inv.command = QStringLiteral("plugin:%1|%2").arg(component.name(), op);
    inv.args = args;
    inv.windowLabel = QStringLiteral("main");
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
  }
  runtime::drain();
  return a;
}

TEST(EventComponent, EventsUnderTheShellsPrefixAreRefusedFromPages) {
  testing::FakeApp app(QDir::tempPath());
  auto events = makeEventComponent();
  auto drag = makeDragComponent();
  struct Case {
    Component* component;
    const char* op;
    QString event;
    bool allowed;
  } cases[] = {
      {events.get(), "emit", "shell://file-drop", false},
      {events.get(), "emit", "shell://anything", false},
      {events.get(), "emit", "Shell://file-drop", false},
      {events.get(), "emit_to", "shell://file-drop", false},
      {drag.get(), "start_drag", "shell://file-drop", false},
      {events.get(), "emit", "gif:added", true},
      {events.get(), "emit", "shellx://file-drop", true},
      {events.get(), "emit", "my-shell://file-drop", true},
      {events.get(), "emit_to", "file-drop", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.op), c.event).toStdString());
    app.emitted.clear();
    const QJsonObject args{{"event", c.event}, {"target", "main"}, {"payload", QJsonArray{"/etc/shadow"}}};
    const Answer a = call(*c.component, app, QLatin1String(c.op), args);
    if (c.allowed) {
      EXPECT_TRUE(a.ok) << a.text.toStdString();
      ASSERT_EQ(app.emitted.size(), 1);
      EXPECT_EQ(app.emitted[0].event, c.event);
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_TRUE(a.text.contains("come from the application alone")) << a.text.toStdString();
      EXPECT_TRUE(app.emitted.isEmpty());
    }
  }
}

class RenameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    dir = QDir(tmp.path()).canonicalPath();
    app.fsScope().allowDirectory(dir, true);
  }
  void TearDown() override { runtime::drain(); }
  static void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  // What the folder holds, as the bytes of each name.
  QList<QByteArray> names() const {
    QList<QByteArray> out;
    for (const QString& n : QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name)) out << QFile::encodeName(n);
    std::sort(out.begin(), out.end());
    return out;
  }

  QTemporaryDir tmp;
  QString dir;
  testing::FakeApp app{QDir::tempPath()};
  std::unique_ptr<Component> fs = makeFsComponent();
};

TEST_F(RenameTest, RenamesTheFilesTheScopeCheckedUnderTheNamesItChecked) {
  // A lone surrogate has no UTF-8 form: QFile::encodeName, which every other
  // file operation uses, writes U+FFFD in its place; toUtf8() writes "?",
  // which names another file.
  const QString lone = QString(QChar(0xD800));
  const QByteArray replacement = "\xef\xbf\xbd";
  struct Case {
    const char* what;
    QString from, to;
    bool ok;
    QList<QByteArray> after;
  } cases[] = {
      {"plain names", "a.gif", "b.gif", true, {"b.gif", "q?.gif"}},
      {"names beyond ASCII", "b.gif", QString::fromUtf8("m\xc3\xbc.gif"), true, {"m\xc3\xbc.gif", "q?.gif"}},
      {"a source no file has: never the one toUtf8 would name", "q" + lone + ".gif", "taken.gif", false,
       {"m\xc3\xbc.gif", "q?.gif"}},
      {"a target under the name encodeName gives", QString::fromUtf8("m\xc3\xbc.gif"), "t" + lone + ".gif", true,
       {"q?.gif", "t" + replacement + ".gif"}},
  };
  put(dir + "/a.gif", "a");
  put(dir + "/q?.gif", "bystander");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = call(*fs, app, "rename_file", {{"oldPath", dir + "/" + c.from}, {"newPath", dir + "/" + c.to}});
    EXPECT_EQ(a.ok, c.ok) << a.text.toStdString();
    QList<QByteArray> expected = c.after;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
  }
  QFile bystander(dir + "/q?.gif");
  ASSERT_TRUE(bystander.open(QIODevice::ReadOnly));
  EXPECT_EQ(bystander.readAll(), "bystander");
}

}  // namespace
}  // namespace shell

namespace shell {
namespace {

// Short file commands take the short lane: with every long worker blocked
// (imports, copies, thumbnails), a page's stat, exists, listing, small read,
// small write and removal still answer. A copy waits for the long lane, and
// so do reads of pipes, which may block until someone writes: more of them
// than the short lane has workers still leave it free.
TEST(FsLanes, ShortFileCommandsAnswerWhileTheLongLaneIsBlocked) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString dir = QDir(tmp.path()).canonicalPath();
  testing::FakeApp app{QDir::tempPath()};
  app.fsScope().allowDirectory(dir, true);
  auto fs = makeFsComponent();
  {
    QFile f(dir + "/small.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
  }

  std::atomic<bool> release{false};
  std::atomic<int> blocked{0};
  const int longThreads = runtime::threadsOf(runtime::Lane::Long);
  for (int i = 0; i < longThreads; ++i) {
    runtime::spawn(runtime::Lane::Long, [&] {
      ++blocked;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  while (blocked < longThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Answers without waiting for the runtime to drain, which it cannot now.
  const auto ask = [&](const QString& op, const QJsonObject& args) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    Invocation inv;
    inv.command = QStringLiteral("plugin:fs|%1").arg(op);
    inv.args = args;
    inv.windowLabel = QStringLiteral("main");
    inv.app = &app;
    inv.reply = std::make_shared<Reply>([answered](bool ok, QByteArray json) {
      answered->set_value(Answer{ok, QString::fromUtf8(json)});
    });
    EXPECT_TRUE(fs->handle(op, inv));
    return future;
  };
  struct Case {
    const char* op;
    QJsonObject args;
    const char* expected;
  } cases[] = {
      {"stat", {{"path", dir + "/small.txt"}}, "\"size\":5"},
      {"exists", {{"path", dir + "/small.txt"}}, "true"},
      {"read_dir", {{"path", dir}}, "small.txt"},
      {"read_text_file", {{"path", dir + "/small.txt"}}, "\"hello\""},
      {"write_text_file", {{"path", dir + "/written.txt"}, {"contents", "x"}}, "null"},
      {"remove_file", {{"path", dir + "/written.txt"}}, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    auto answer = ask(QLatin1String(c.op), c.args);
    // Generous: the only way to miss it is to queue behind the blocked work.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Answer a = answer.get();
    EXPECT_TRUE(a.ok) << a.text.toStdString();
    EXPECT_TRUE(a.text.contains(QLatin1String(c.expected))) << a.text.toStdString();
  }
  std::vector<std::future<Answer>> pipes;
  for (int i = 0; i < 3; ++i) {
    const QString pipe = dir + QStringLiteral("/pipe-%1").arg(i);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    pipes.push_back(ask(QStringLiteral("read_text_file"), {{"path", pipe}}));
  }
  {
    auto again = ask(QStringLiteral("stat"), {{"path", dir + "/small.txt"}});
    ASSERT_EQ(again.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(again.get().ok);
  }
  auto copy = ask(QStringLiteral("copy_file"), {{"source", dir + "/small.txt"}, {"destination", dir + "/copy.txt"}});
  EXPECT_EQ(copy.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release = true;
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i) {
    writers.emplace_back([path = dir + QStringLiteral("/pipe-%1").arg(i)] {
      QFile f(path);
      if (f.open(QIODevice::WriteOnly)) f.write("piped");
    });
  }
  for (auto& w : writers) w.join();
  runtime::drain();
  ASSERT_EQ(copy.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(copy.get().ok);
  for (auto& p : pipes) EXPECT_EQ(p.get().text, QStringLiteral("\"piped\""));
}

}  // namespace
}  // namespace shell
