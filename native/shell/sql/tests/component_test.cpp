// The bridge as a shell component: arguments, answers on the reply route,
// and the process-wide registration.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <future>

#include "shell/testing/fake_app.h"
#include "shell/json.h"
#include "shell/scope.h"
#include "shell/sql/component.h"

using namespace shell;
using shell::sql::Bridge;
using shell::sql::Migration;
using shell::sql::SqlComponent;

namespace {

using shell::testing::FakeApp;

// When handled is false, the other two fields keep their defaults and say nothing about an answer.
struct Outcome {
  bool handled = false;
  bool ok = false;
  QByteArray text;  // the answer's JSON text, or the error text
};

// Sends one operation the way the shell does and waits for its answer.
Outcome call(const std::shared_ptr<Bridge>& bridge, const QString& op, const QByteArray& argsJson) {
  Outcome out;
  // Shared with the reply's callback, so the promise lives as long as either side needs it.
  auto answer = std::make_shared<std::promise<std::pair<bool, QByteArray>>>();
  auto answered = answer->get_future();
  Invocation inv;
  inv.command = "plugin:sql|" + op;
  inv.args = QJsonDocument::fromJson(argsJson).object();
  inv.reply = std::make_shared<Reply>([answer](bool ok, QByteArray text) { answer->set_value({ok, std::move(text)}); });
  try {
    out.handled = SqlComponent::dispatch(bridge, op, inv);
  } catch (const CommandError& e) {
    // An exception still counts as handled: the operation was recognised, and its arguments or its
    // work failed.
    out.handled = true;
    inv.reply->reject(e.text());  // as the shell answers it
  }
  // An operation that dispatch does not know gets no answer, so waiting on the future here would
  // block.
  if (!out.handled) return out;
  inv.reply.reset();  // an unanswered request answers when its last route goes
  // Blocks until the callback has run, so the answer may also come from another thread.
  std::tie(out.ok, out.text) = answered.get();
  // An error travels as a JSON string and is unwrapped, so tests compare plain text; a successful
  // answer stays raw JSON. For example, "true" from a close is compared as it came.
  if (!out.ok) {
    QJsonValue error;
    EXPECT_TRUE(shell::json::parse(out.text, &error)) << out.text.toStdString();
    out.text = error.toString().toUtf8();
  }
  return out;
}

// Runs one table of requests against a single bridge, where later steps rely on earlier ones. The
// two inserts make the background count answer 2, the refused DELETE leaves them in place, and
// after the close the same database answers as not loaded.
TEST(SqlComponent, OperationsReadArgumentsAndAnswerOnTheReply) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  auto bridge = std::make_shared<Bridge>(tmp.path());
  const QByteArray db = "sqlite:" + tmp.filePath("c.db").toUtf8();
  // Puts the extra members behind "db", so rest is either empty or begins with a comma.
  auto args = [&](const char* rest) { return QByteArray("{\"db\":\"" + db + "\"" + rest + "}"); };
  // Registers the text without migrations; otherwise the first load would be refused.
  bridge->allowLoad(db);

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
      {"select", args(R"j(,"query":"SELECT count(*) AS n FROM t","lane":"background")j"), true, R"j([{"n":2}])j"},
      {"select", args(R"j(,"query":"SELECT 1 AS n","lane":"main")j"), true, R"j([{"n":1}])j"},
      {"select", args(R"j(,"query":"SELECT 1 AS n","lane":null)j"), true, R"j([{"n":1}])j"},
      {"select", args(R"j(,"query":"DELETE FROM t","lane":"background")j"), false,
       "the statement was refused: it would write, and this connection only reads"},
      {"select", args(R"j(,"query":"SELECT 1","lane":"search")j"), false,
       R"j(invalid args `lane` for command `plugin:sql|select`: string "search", expected "main" or "background")j"},
      {"select", args(R"j(,"query":"SELECT 1","lane":1)j"), false,
       R"j(invalid args `lane` for command `plugin:sql|select`: integer `1`, expected "main" or "background")j"},
      {"select", args(R"j(,"query":"SELEC","values":[])j"), false,
       R"j(error returned from database: (code: 1) near "SELEC": syntax error)j"},
      {"close", args(""), true, "true"},
      {"select", args(R"j(,"query":"SELECT 1","values":[])j"), false, "database " + db + " not loaded"},
      {"select", args(R"j(,"query":"SELECT 1","lane":"background")j"), false, "database " + db + " not loaded"},
      {"close", "{}", true, "true"},
      {"close", R"j({"db":null})j", true, "true"},
  };
  for (const auto& s : steps) {
    const Outcome o = call(bridge, s.op, s.args);
    EXPECT_TRUE(o.handled);
    EXPECT_EQ(o.ok, s.ok) << s.op << " " << s.args.toStdString();
    EXPECT_EQ(o.text.toStdString(), s.text.toStdString()) << s.op << " " << s.args.toStdString();
  }
  // An unknown operation must be reported as unhandled, not answered with an error.
  EXPECT_FALSE(call(bridge, "drop", "{}").handled);
}

// Whatever a page sends, only a text the application registered is opened;
// anything else is refused before the disk is touched.
TEST(SqlComponent, LoadOpensOnlyRegisteredTexts) {
  // Tries other spellings and other paths first, then the registered text, and checks that the
  // refusals left no trace on disk or in the bridge.
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // The folder exists beforehand, so a text wrongly accepted could create its file there and the
  // checks below would notice.
  ASSERT_TRUE(QDir().mkpath(tmp.filePath("data")));
  auto bridge = std::make_shared<Bridge>(tmp.filePath("config"));
  const QString registered = "sqlite:" + tmp.filePath("data/app.db");
  bridge->addPending(registered, {{1, "t", "CREATE TABLE t (x);"}});

  const QString refused[] = {
      "sqlite:" + tmp.filePath("other.db"),
      "sqlite:" + tmp.filePath("data/../other.db"),
      "sqlite:" + tmp.filePath("data/%2e%2e/other.db"),
      "sqlite:../other.db",
      "sqlite:app.db",
      "sqlite:" + tmp.path() + "/data//app.db",  // the same file, spelt otherwise
      registered + QChar(0) + ".gif",                // cut at the NUL it would be the registered file
      "sqlite:" + tmp.filePath("data/app.db%00.gif"),
      "sqlite:/etc/passwd",
      "",
  };
  for (const QString& text : refused) {
    // The arguments are built as a JSON object because one text holds a NUL, which must be escaped
    // to survive the trip.
    const QJsonObject args{{"db", text}};
    const Outcome o = call(bridge, "load", QJsonDocument(args).toJson(QJsonDocument::Compact));
    EXPECT_FALSE(o.ok) << text.toStdString();
    // The message repeats the text exactly as sent, without resolving or decoding it. Comparing
    // QStrings covers what follows an embedded NUL too.
    EXPECT_EQ(QString::fromUtf8(o.text), "database " + text + " cannot be loaded: the application did not register it");
  }
  // Only the folder made above may be there: no database file, and no config folder either.
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"data"});
  EXPECT_TRUE(QDir(tmp.filePath("data")).isEmpty());
  // Refused requests must not use up the migrations that wait for the registered text.
  EXPECT_TRUE(bridge->hasPending(registered));

  const QJsonObject args{{"db", registered}};
  EXPECT_TRUE(call(bridge, "load", QJsonDocument(args).toJson(QJsonDocument::Compact)).ok);
  // A successful load takes the pending entry away; the select below works only if its migration
  // created t.
  EXPECT_FALSE(bridge->hasPending(registered));
  EXPECT_TRUE(bridge->select(registered, "SELECT * FROM t", {}).ok);
}

TEST(SqlComponent, InitializeRefusesWhenTheConfigFolderCannotBeMade) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // A plain file stands where the parent folder would have to be, so making "file/config" fails
  // whatever rights the user has.
  QFile blocker(tmp.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  FakeApp app(tmp.filePath("file/config"));
  SqlComponent c("sqlite:x.db", {});
  EXPECT_THROW(c.initialize(app, {}), std::runtime_error);
  // After the exception the component holds no bridge, so a failed start cannot be mistaken for a
  // working one.
  EXPECT_EQ(c.bridge(), nullptr);
}

// The only test that touches the process-wide bridge.
TEST(SqlComponent, LaterRegistrationKeepsTheFirstState) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // Several levels of this path are missing, so initialize has to create the whole chain and not
  // just the last folder.
  FakeApp app(tmp.filePath("deep/er/config"));
  const QString first = "sqlite:" + tmp.filePath("first.db");
  const QString second = "sqlite:" + tmp.filePath("second.db");
  const QList<Migration> list = {{1, "t", "CREATE TABLE t (x);"}};
  // Stops the test if something earlier in the process has already set the shared bridge, since
  // the first registration could not be observed then.
  ASSERT_EQ(Bridge::shared(), nullptr);

  SqlComponent a(first, list);
  a.initialize(app, {});
  EXPECT_TRUE(QFileInfo(tmp.filePath("deep/er/config")).isDir());
  ASSERT_TRUE(call(a.bridge(), "load", ("{\"db\":\"" + first + "\"}").toUtf8()).ok);

  // Same migration list but another database: the bridge must stay the first one, and the list
  // given here must not become pending.
  SqlComponent b(second, list);
  b.initialize(app, {});
  EXPECT_EQ(b.bridge(), a.bridge());
  EXPECT_EQ(Bridge::shared(), a.bridge());
  EXPECT_FALSE(b.bridge()->hasPending(second));
  // The first database stays open through the new component.
  EXPECT_TRUE(call(b.bridge(), "select", ("{\"db\":\"" + first + "\",\"query\":\"SELECT * FROM t\"}").toUtf8()).ok);
  // The later text is loadable, without migrations; an unregistered one is not.
  EXPECT_TRUE(call(b.bridge(), "load", ("{\"db\":\"" + second + "\"}").toUtf8()).ok);
  // The load before this succeeded, but no migration ran, so table t does not exist in the second
  // database.
  EXPECT_FALSE(call(b.bridge(), "select", ("{\"db\":\"" + second + "\",\"query\":\"SELECT * FROM t\"}").toUtf8()).ok);
  EXPECT_FALSE(call(b.bridge(), "load", ("{\"db\":\"sqlite:" + tmp.filePath("third.db") + "\"}").toUtf8()).ok);
  // The refusal came before SQLite could create the file.
  EXPECT_FALSE(QFileInfo::exists(tmp.filePath("third.db")));

  // Leaving closes both databases, although b did not create the bridge. The shared bridge itself
  // remains and can still be asked.
  b.onExit(app);
  EXPECT_TRUE(Bridge::shared()->openConnections().isEmpty());
}

}  // namespace
