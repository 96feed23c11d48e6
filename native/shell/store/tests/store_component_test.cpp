/*
 * Drives StoreComponent the way a page's request would reach it: by operation name, JSON arguments
 * and a reply. The fixture initializes the component against a fake application and a temporary
 * folder, and call() returns what the reply received. The tests check answers as JSON text, thrown
 * errors, emitted change events and the files left on disk. Map and file details are covered by
 * the registry's own tests.
 */
#include "shell/store/store_component.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "shell/testing/fake_app.h"
#include "shell/scope.h"

namespace shell::store {
namespace {

using shell::testing::FakeApp;

// The defaults describe a call that was neither handled nor answered, so a reply that never
// arrives shows up as ok being false.
struct Answer {
  bool handled = false;
  bool ok = false;
  QByteArray json;
};

// The member order matters. app is built from dir's path, and the component's listener points at
// app, so destruction in reverse order removes the component first and the folder last.
class StoreComponentTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  FakeApp app{dir.path()};
  StoreComponent store{{"app.db"}};

  void SetUp() override { store.initialize(app, QJsonValue()); }

  // Runs one operation to its end. A CommandError is not caught here but passes through to the
  // test.
  Answer call(const QString& op, const QJsonObject& args) {
    Answer a;
    Invocation inv;
    inv.command = "plugin:store|" + op;
    inv.args = args;
    inv.windowLabel = "main";
    inv.app = &app;
    // The callback writes to a local by reference. That works because handle() resolves the reply
    // before it returns, while the local still exists.
    inv.reply = std::make_shared<Reply>([&a](bool ok, QByteArray json) {
      a.ok = ok;
      a.json = std::move(json);
    });
    a.handled = store.handle(op, inv);
    return a;
  }

  // Gives empty bytes for a missing file as well as for an empty one; tests that care about the
  // difference check QFile::exists().
  QByteArray fileContent(const QString& name) {
    QFile f(dir.filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

TEST_F(StoreComponentTest, CommandsAnswerWithJsonText) {
  struct Step {
    QString op;
    QJsonObject args;
    QByteArray answer;
  };
  // The steps run in order on one store, each building on the last. Three sets give three entries,
  // delete leaves two, and save writes those two. clear empties only the map, so load brings the
  // length back to 2, and the final reset empties the map again.
  const Step steps[] = {
      {"get", {{"path", ".settings"}, {"key", "grid-size"}}, "null"},
      {"set", {{"path", ".settings"}, {"key", "grid-size"}, {"value", 0}}, "null"},
      {"set", {{"path", ".settings"}, {"key", "sidebar-open"}, {"value", false}}, "null"},
      {"set", {{"path", ".settings"}, {"key", "undefined"}}, "null"},
      {"get", {{"path", ".settings"}, {"key", "grid-size"}}, "0"},
      {"get", {{"path", ".settings"}, {"key", "sidebar-open"}}, "false"},
      {"has", {{"path", ".settings"}, {"key", "undefined"}}, "true"},
      {"has", {{"path", ".settings"}, {"key", "absent"}}, "false"},
      {"keys", {{"path", ".settings"}}, R"(["grid-size","sidebar-open","undefined"])"},
      {"values", {{"path", ".settings"}}, "[0,false,null]"},
      {"entries", {{"path", ".settings"}}, R"([["grid-size",0],["sidebar-open",false],["undefined",null]])"},
      {"length", {{"path", ".settings"}}, "3"},
      {"delete", {{"path", ".settings"}, {"key", "undefined"}}, "true"},
      {"delete", {{"path", ".settings"}, {"key", "undefined"}}, "false"},
      {"save", {{"path", ".settings"}}, "null"},
      {"clear", {{"path", ".settings"}}, "null"},
      {"length", {{"path", ".settings"}}, "0"},
      {"load", {{"path", ".settings"}}, "null"},
      {"length", {{"path", ".settings"}}, "2"},
      {"reset", {{"path", ".settings"}}, "null"},
      {"keys", {{"path", ".settings"}}, "[]"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE((s.op + " " + QJsonDocument(s.args).toJson(QJsonDocument::Compact)).toStdString());
    const Answer a = call(s.op, s.args);
    EXPECT_TRUE(a.handled);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, s.answer);
  }
  // The reset after the last load was not saved, so the file still holds the two entries from the
  // save step. The key deleted before it is gone.
  EXPECT_EQ(fileContent(".settings"), QByteArray(R"({"grid-size":0,"sidebar-open":false})"));
}

TEST_F(StoreComponentTest, UnknownOperationIsLeftToTheShell) {
  EXPECT_FALSE(call("frobnicate", {{"path", ".settings"}}).handled);
}

TEST_F(StoreComponentTest, BadArgumentsAndFailuresAreThrownAsCommandErrors) {
  struct Case {
    QString op;
    QJsonObject args;
    QString error;  // empty: any text
  };
  // The first three lack a path, lack a key, or pass a number as the path. Their wording is not
  // the store's own, so only the presence of some text is checked. The last two come from
  // filePath() and are compared word for word.
  const Case cases[] = {
      {"get", {{"key", "k"}}, {}},
      {"get", {{"path", ".settings"}}, {}},
      {"set", {{"path", 5}, {"key", "k"}, {"value", 1}}, {}},
      {"get", {{"path", "../x"}, {"key", "k"}},
       R"(store path "../x" is not a plain file name: a store is a file directly in its folder)"},
      {"get", {{"path", "app.db"}, {"key", "k"}},
       R"(store path "app.db" names a file the application keeps for another purpose)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.op + " " + QJsonDocument(c.args).toJson(QJsonDocument::Compact)).toStdString());
    try {
      call(c.op, c.args);
      // Reached only when the call did not throw. It records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << "no error";
    } catch (const CommandError& e) {
      EXPECT_FALSE(e.text().isEmpty());
      if (!c.error.isEmpty()) {
        EXPECT_EQ(e.text(), c.error);
      }
    }
  }
}

TEST_F(StoreComponentTest, ChangesAreAnnouncedToEveryWindow) {
  call("set", {{"path", ".settings"}, {"key", "grid-size"}, {"value", 4}});
  call("delete", {{"path", ".settings"}, {"key", "grid-size"}});
  call("save", {{"path", ".settings"}});  // saving changes no value

  // Three calls but two events: the set and the delete. A save that announced something would make
  // this 3.
  ASSERT_EQ(app.emitted.size(), 2);
  const QJsonObject set{{"path", ".settings"}, {"key", "grid-size"}, {"value", 4}};
  const QJsonObject removed{{"path", ".settings"}, {"key", "grid-size"}, {"value", QJsonValue::Null}};
  EXPECT_EQ(app.emitted[0].event, kChangeEvent);
  EXPECT_EQ(app.emitted[0].payload, set);
  // The event carries no source window, although the call that caused it came from "main".
  EXPECT_TRUE(app.emitted[0].source.isEmpty());
  EXPECT_EQ(app.emitted[1].payload, removed);
}

TEST_F(StoreComponentTest, ExitSavesWhatWasOnlySetInMemoryAndNothingElse) {
  call("set", {{"path", ".settings"}, {"key", "group-tags"}, {"value", true}});
  call("set", {{"path", "other.json"}, {"key", "n"}, {"value", 1}});
  // Merely reading opens the store in memory with an empty map but does not mark it as changed.
  call("get", {{"path", ".read"}, {"key", "n"}});
  // Shows that the set alone wrote nothing, so the file found later must come from onExit().
  EXPECT_FALSE(QFile::exists(dir.filePath(".settings")));

  store.onExit(app);
  EXPECT_EQ(fileContent(".settings"), QByteArray(R"({"group-tags":true})"));
  EXPECT_EQ(fileContent("other.json"), QByteArray(R"({"n":1})"));
  // The store that was only read had no file before and gets none at exit.
  EXPECT_FALSE(QFile::exists(dir.filePath(".read")));
}

}  // namespace
}  // namespace shell::store
