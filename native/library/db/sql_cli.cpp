// kivara-sql-cli: the database bridge with kivara's migrations, served over
// standard input and output one JSON line per request, so the UI's tests run
// against the real bridge instead of a stand-in.
//
//   in:  {"id":N,"op":"register"|"load"|"execute"|"select"|"close","args":{...}}
//   out: {"id":N,"ok":true,"value":<answer>} or {"id":N,"ok":false,"error":"<text>"}
//
// Answers come in the order the work finishes, which for a client that waits
// for each answer is the order of the requests. Relative database paths are
// taken below --config-dir (default: a temporary folder removed at exit).
// --migrations-only registers the migrations without the statements kept
// beside them (library::schemaStatements): the bridge as the previous
// release had it, for tests of a library shared with that release.
#include <QCoreApplication>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "library/db/migrations.h"
#include "shell/invocation.h"
#include "shell/json.h"
#include "shell/runtime.h"
#include "shell/sql/bridge.h"
#include "shell/sql/component.h"

namespace {

std::mutex outMutex;

void writeLine(const QByteArray& id, bool ok, const QByteArray& json) {
  QByteArray line = "{\"id\":" + id + (ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":") + json + "}\n";
  std::lock_guard<std::mutex> g(outMutex);
  std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // for Qt's own services; no event loop runs

  QString configDir;
  bool withSchema = true;
  std::unique_ptr<QTemporaryDir> tempConfig;
  const QStringList arguments = app.arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--config-dir") && i + 1 < arguments.size()) {
      configDir = arguments[++i];
    } else if (arguments[i] == QLatin1String("--migrations-only")) {
      withSchema = false;
    } else {
      std::fprintf(stderr, "usage: kivara-sql-cli [--config-dir DIR] [--migrations-only]\n");
      return 2;
    }
  }
  if (configDir.isEmpty()) {
    tempConfig = std::make_unique<QTemporaryDir>();
    configDir = tempConfig->path();
  }

  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    QJsonValue request;
    QString parseError;
    if (!shell::json::parse(QByteArray::fromStdString(text), &request, &parseError) || !request.isObject()) {
      writeLine("null", false, shell::json::quote(QStringLiteral("bad request line: %1").arg(parseError)));
      continue;
    }
    const QJsonObject r = request.toObject();
    const QByteArray id = shell::json::compact(r.value(QStringLiteral("id")));
    const QString op = r.value(QStringLiteral("op")).toString();

    shell::Invocation inv;
    inv.command = QStringLiteral("plugin:sql|") + op;
    inv.args = r.value(QStringLiteral("args")).toObject();
    inv.reply = std::make_shared<shell::Reply>([id](bool ok, QByteArray json) { writeLine(id, ok, json); });

    try {
      if (op == QLatin1String("register")) {
        // As the host's set-up does: only the first registration of the
        // process puts its list in place.
        const QString db = shell::args::requireString(inv, QStringLiteral("db"));
        shell::sql::Bridge::registerShared(configDir, db, kivara::library::migrations(),
                                           withSchema ? kivara::library::schemaStatements() : QStringList());
        inv.reply->resolveRaw("true");
        continue;
      }
      const auto bridge = shell::sql::Bridge::shared();
      // Before any registration the application has no bridge to answer.
      if (!bridge || !shell::sql::SqlComponent::dispatch(bridge, op, inv))
        inv.reply->reject(QStringLiteral("command %1 not found").arg(inv.command));
    } catch (const shell::CommandError& e) {
      inv.reply->reject(e.text());
    }
  }

  shell::runtime::drain();
  if (const auto bridge = shell::sql::Bridge::shared()) bridge->closeAll();
  return 0;
}
