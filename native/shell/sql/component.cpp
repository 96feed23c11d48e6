/*
 * Turns the text operations "load", "execute", "select" and "close" into requests on a shared
 * Bridge. Initialising joins that bridge, handle passes each operation to the static dispatch, and
 * exit closes the databases. Dispatch reads the arguments on the calling thread and returns once
 * the request is handed over; the answer reaches the reply later through the callback made by
 * answerTo.
 */
#include "shell/sql/component.h"

#include <QDir>
#include <QJsonArray>
#include <stdexcept>

#include "shell/app_handle.h"
#include "shell/invocation.h"
#include "shell/json.h"

namespace shell::sql {

SqlComponent::SqlComponent(QString connection, QList<Migration> migrations, QStringList schema)
    : connection_(std::move(connection)), migrations_(std::move(migrations)), schema_(std::move(schema)) {}

void SqlComponent::initialize(AppHandle& app, const QJsonValue& config) {
  (void)config;
  const QString dir = app.appConfigDir();
  if (dir.isEmpty() || !QDir().mkpath(dir))
    throw std::runtime_error(QStringLiteral("could not create the configuration folder %1").arg(dir).toStdString());
  // The lists are moved out, so this component holds them for one initialisation only; connection_
  // is copied and stays usable.
  bridge_ = Bridge::registerShared(dir, connection_, std::move(migrations_), std::move(schema_));
}

void SqlComponent::onExit(AppHandle& app) {
  (void)app;
  // bridge_ is still null when initialize threw or never ran. closeAll covers every database of
  // the process-wide bridge, not just connection_.
  if (bridge_) bridge_->closeAll();
}

bool SqlComponent::handle(const QString& operation, Invocation& inv) {
  if (!bridge_) throw CommandError(QStringLiteral("the database bridge is not set up"));
  return dispatch(bridge_, operation, inv);
}

namespace {

// The values list; missing or null means no values.
QJsonArray readValues(const Invocation& inv) {
  const QJsonValue v = args::optionalValue(inv, QStringLiteral("values"));
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isArray())
    throw CommandError(QStringLiteral("invalid args `values` for command `%1`: invalid type: %2, expected a sequence")
                           .arg(inv.command, json::describe(v)));
  return v.toArray();
}

// Where a select runs: "main" (the default) or "background", the read-only
// lane for reads that may take long (see Bridge::Lane).
Bridge::Lane readLane(const Invocation& inv) {
  const QJsonValue v = args::optionalValue(inv, QStringLiteral("lane"));
  // Only a missing or null lane falls back to Main; a misspelt one such as "Background" throws
  // below.
  if (v.isUndefined() || v.isNull() || v == QJsonValue(QStringLiteral("main"))) return Bridge::Lane::Main;
  if (v == QJsonValue(QStringLiteral("background"))) return Bridge::Lane::Background;
  throw CommandError(
      QStringLiteral("invalid args `lane` for command `%1`: %2, expected \"main\" or \"background\"")
          .arg(inv.command, json::describe(v)));
}

// Answers on the reply route, from whichever thread the answer comes.
Bridge::Done answerTo(const ReplyPtr& reply) {
  // The callback keeps its own ReplyPtr, since it may run after dispatch has returned and inv is
  // gone.
  return [reply](Answer a) {
    if (a.ok)
      reply->resolveRaw(std::move(a.json));
    else
      reply->reject(a.error);
  };
}

}  // namespace

bool SqlComponent::dispatch(const std::shared_ptr<Bridge>& bridge, const QString& operation, Invocation& inv) {
  if (operation == QLatin1String("load")) {
    bridge->load(args::requireString(inv, QStringLiteral("db")), answerTo(inv.reply));
    return true;
  }
  const bool isExecute = operation == QLatin1String("execute");
  if (isExecute || operation == QLatin1String("select")) {
    const QString db = args::requireString(inv, QStringLiteral("db"));
    const QString query = args::requireString(inv, QStringLiteral("query"));
    const QJsonArray values = readValues(inv);
    // Bad arguments throw before anything is queued. Only a select reads "lane"; an execute
    // ignores it.
    if (isExecute)
      bridge->execute(db, query, values, answerTo(inv.reply));
    else
      bridge->select(db, query, values, answerTo(inv.reply), readLane(inv));
    return true;
  }
  if (operation == QLatin1String("close")) {
    std::optional<QString> db;
    const QJsonValue v = args::optionalValue(inv, QStringLiteral("db"));
    // Without a db the optional stays empty, which closes every open database.
    if (!v.isUndefined() && !v.isNull()) db = args::requireString(inv, QStringLiteral("db"));
    bridge->close(db, answerTo(inv.reply));
    return true;
  }
  // Nothing was queued and inv.reply is untouched, so answering is left to the caller.
  return false;
}

}  // namespace shell::sql
