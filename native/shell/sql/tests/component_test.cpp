// The bridge as a shell component: arguments, answers on the reply route,
// and the process-wide registration.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <mutex>

#include "shell/testing/fake_app.h"
#include "shell/json.h"
#include "shell/runtime.h"
#include "shell/scope.h"
#include "shell/sql/component.h"

using namespace shell;
using shell::sql::Bridge;
using shell::sql::Migration;
using shell::sql::SqlComponent;

namespace {

using shell::testing::FakeApp;

struct Outcome {
  bool handled = false;
  bool ok = false;
  QByteArray text;  // the answer's JSON text, or the error text
};

// Sends one operation the way the shell does and waits for its answer.
Outcome call(const std::shared_ptr<Bridge>& bridge, const QString& op, const QByteArray& argsJson) {
  Outcome out;
  std::mutex m;
  Invocation inv;
  inv.command = "plugin:sql|" + op;
  inv.args = QJsonDocument::fromJson(argsJson).object();
  inv.reply = std::make_shared<Reply>([&](bool ok, QByteArray text) {
    std::lock_guard<std::mutex> g(m);
    out.ok = ok;
    out.text = std::move(text);
  });
  try {
    out.handled = SqlComponent::dispatch(bridge, op, inv);
  } catch (const CommandError& e) {
    out.handled = true;
    inv.reply->reject(e.text());  // as the shell answers it
  }
  runtime::drain();
  std::lock_guard<std::mutex> g(m);
  if (out.handled && !out.ok) {
    QJsonValue error;
    EXPECT_TRUE(shell::json::parse(out.text, &error)) << out.text.toStdString();
    out.text = error.toString().toUtf8();
  }
  return out;
}

TEST(SqlComponent, OperationsReadArgumentsAndAnswerOnTheReply) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  auto bridge = std::make_shared<Bridge>(tmp.path());
  const QByteArray db = "sqlite:" + tmp.filePath("c.db").toUtf8();
  auto args = [&](const char* rest) { return QByteArray("{\"db\":\"" + db + "\"" + rest + "}"); };

  struct Step {
    const char* op;
    QByteArray args;
    bool ok;
    QByteArray text;
  } steps[] = {
      {"load", args(""), true, "\"" + db + "\""},
      {"execute", args(R"j(,"query":"CREATE TABLE t (x)","values":[])j"), true, "[0,0]"},
      {"execute", args(R"j(,"query":"INSERT INTO t VALUES ($1)","values":[5])j"), true, "[1,1]"},
      {"execute", args(R"j(,"query":"INSERT INTO t VALUES ($1)")j"), true, "[1,2]"},  // no values: none bound
      {"select", args(R"j(,"query":"SELECT x FROM t ORDER BY rowid","values":null)j"), true, R"j([{"x":"5"},{"x":null}])j"},
      {"select", R"j({"db":1,"query":"SELECT 1"})j", false,
       "invalid args `db` for command `plugin:sql|select`: invalid type: integer `1`, expected a string"},
      {"select", args(""), false,
       "invalid args `query` for command `plugin:sql|select`: command plugin:sql|select missing required key query"},
      {"execute", args(R"j(,"query":"SELECT 1","values":"x")j"), false,
       "invalid args `values` for command `plugin:sql|execute`: invalid type: string \"x\", expected a sequence"},
      {"load", "{}", false, "invalid args `db` for command `plugin:sql|load`: command plugin:sql|load missing required key db"},
      {"close", R"j({"db":true})j", false,
       "invalid args `db` for command `plugin:sql|close`: invalid type: boolean `true`, expected a string"},
      {"select", args(R"j(,"query":"SELEC","values":[])j"), false,
       R"j(error returned from database: (code: 1) near "SELEC": syntax error)j"},
      {"close", args(""), true, "true"},
      {"select", args(R"j(,"query":"SELECT 1","values":[])j"), false, "database " + db + " not loaded"},
      {"close", "{}", true, "true"},
      {"close", R"j({"db":null})j", true, "true"},
  };
  for (const auto& s : steps) {
    const Outcome o = call(bridge, s.op, s.args);
    EXPECT_TRUE(o.handled);
    EXPECT_EQ(o.ok, s.ok) << s.op << " " << s.args.toStdString();
    EXPECT_EQ(o.text.toStdString(), s.text.toStdString()) << s.op << " " << s.args.toStdString();
  }
  EXPECT_FALSE(call(bridge, "drop", "{}").handled);
}

TEST(SqlComponent, InitializeRefusesWhenTheConfigFolderCannotBeMade) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  QFile blocker(tmp.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  FakeApp app(tmp.filePath("file/config"));
  SqlComponent c("sqlite:x.db", {});
  EXPECT_THROW(c.initialize(app, {}), std::runtime_error);
  EXPECT_EQ(c.bridge(), nullptr);
}

// The only test that touches the process-wide bridge.
TEST(SqlComponent, LaterRegistrationKeepsTheFirstState) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  FakeApp app(tmp.filePath("deep/er/config"));
  const QString first = "sqlite:" + tmp.filePath("first.db");
  const QString second = "sqlite:" + tmp.filePath("second.db");
  const QList<Migration> list = {{1, "t", "CREATE TABLE t (x);"}};
  ASSERT_EQ(Bridge::shared(), nullptr);

  SqlComponent a(first, list);
  a.initialize(app, {});
  EXPECT_TRUE(QFileInfo(tmp.filePath("deep/er/config")).isDir());
  ASSERT_TRUE(call(a.bridge(), "load", ("{\"db\":\"" + first + "\"}").toUtf8()).ok);

  SqlComponent b(second, list);
  b.initialize(app, {});
  EXPECT_EQ(b.bridge(), a.bridge());
  EXPECT_EQ(Bridge::shared(), a.bridge());
  EXPECT_FALSE(b.bridge()->hasPending(second));
  // The first database stays open through the new component.
  EXPECT_TRUE(call(b.bridge(), "select", ("{\"db\":\"" + first + "\",\"query\":\"SELECT * FROM t\"}").toUtf8()).ok);

  b.onExit(app);
  EXPECT_TRUE(Bridge::shared()->openConnections().isEmpty());
}

}  // namespace
