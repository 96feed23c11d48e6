#include "shell/sql/component.h"

#include <QDir>
#include <QJsonArray>
#include <stdexcept>

#include "shell/app_handle.h"
#include "shell/invocation.h"
#include "shell/json.h"
#include "shell/runtime.h"

namespace shell::sql {

SqlComponent::SqlComponent(QString connection, QList<Migration> migrations)
    : connection_(std::move(connection)), migrations_(std::move(migrations)) {}

void SqlComponent::initialize(AppHandle& app, const QJsonValue& config) {
  (void)config;
  const QString dir = app.appConfigDir();
  if (dir.isEmpty() || !QDir().mkpath(dir))
    throw std::runtime_error(QStringLiteral("could not create the configuration folder %1").arg(dir).toStdString());
  bridge_ = Bridge::registerShared(dir, connection_, std::move(migrations_));
}

void SqlComponent::onExit(AppHandle& app) {
  (void)app;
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

void answer(const ReplyPtr& reply, Answer a) {
  if (a.ok)
    reply->resolveRaw(std::move(a.json));
  else
    reply->reject(a.error);
}

}  // namespace

bool SqlComponent::dispatch(const std::shared_ptr<Bridge>& bridge, const QString& operation, Invocation& inv) {
  const bool isExecute = operation == QLatin1String("execute");
  if (operation == QLatin1String("load")) {
    const QString db = args::requireString(inv, QStringLiteral("db"));
    runtime::spawn([bridge, db, reply = inv.reply] { answer(reply, bridge->open(db)); });
    return true;
  }
  if (isExecute || operation == QLatin1String("select")) {
    const QString db = args::requireString(inv, QStringLiteral("db"));
    const QString query = args::requireString(inv, QStringLiteral("query"));
    const QJsonArray values = readValues(inv);
    runtime::spawn([bridge, db, query, values, isExecute, reply = inv.reply] {
      answer(reply, isExecute ? bridge->execute(db, query, values) : bridge->select(db, query, values));
    });
    return true;
  }
  if (operation == QLatin1String("close")) {
    std::optional<QString> db;
    const QJsonValue v = args::optionalValue(inv, QStringLiteral("db"));
    if (!v.isUndefined() && !v.isNull()) db = args::requireString(inv, QStringLiteral("db"));
    runtime::spawn([bridge, db, reply = inv.reply] { answer(reply, bridge->close(db)); });
    return true;
  }
  return false;
}

}  // namespace shell::sql
