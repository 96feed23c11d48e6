/*
 * Connects the store registry to the shell's component interface. handle() looks the operation up
 * in a table of small functions, takes the path from the arguments, runs the function against the
 * registry and resolves the reply with its result. initialize() must run first, as it creates the
 * registry and wires its change listener to an application-wide event. onExit() then writes the
 * stores that still have unsaved changes.
 */
#include "store_component.h"

#include <QHash>
#include <QJsonObject>
#include <cstdio>

#include "shell/app_handle.h"

namespace shell::store {

namespace {

using Operation = QJsonValue (*)(StoreRegistry&, const Invocation&, const QString& path);

// Used by the operations that address a single entry; a missing key ends the call with a
// CommandError before the registry is touched.
QString key(const Invocation& inv) { return args::requireString(inv, QStringLiteral("key")); }

// Built on the first call and shared afterwards. The lambdas capture nothing, which is what lets
// them convert to the plain function pointer type Operation. Those without a result return a
// default QJsonValue, which is null.
const QHash<QString, Operation>& operations() {
  static const QHash<QString, Operation> ops = {
      {QStringLiteral("get"), [](StoreRegistry& r, const Invocation& inv, const QString& p) {
         return r.get(p, key(inv));
       }},
      {QStringLiteral("set"), [](StoreRegistry& r, const Invocation& inv, const QString& p) {
         // A page that sets undefined sends no value at all; it is kept as null.
         r.set(p, key(inv), args::optionalValue(inv, QStringLiteral("value")));
         return QJsonValue();
       }},
      {QStringLiteral("has"), [](StoreRegistry& r, const Invocation& inv, const QString& p) {
         return QJsonValue(r.has(p, key(inv)));
       }},
      {QStringLiteral("delete"), [](StoreRegistry& r, const Invocation& inv, const QString& p) {
         return QJsonValue(r.remove(p, key(inv)));
       }},
      {QStringLiteral("clear"), [](StoreRegistry& r, const Invocation&, const QString& p) {
         r.clear(p);
         return QJsonValue();
       }},
      {QStringLiteral("reset"), [](StoreRegistry& r, const Invocation&, const QString& p) {
         r.reset(p);
         return QJsonValue();
       }},
      {QStringLiteral("keys"), [](StoreRegistry& r, const Invocation&, const QString& p) {
         return QJsonValue(QJsonArray::fromStringList(r.keys(p)));
       }},
      {QStringLiteral("values"), [](StoreRegistry& r, const Invocation&, const QString& p) {
         return QJsonValue(r.values(p));
       }},
      {QStringLiteral("entries"), [](StoreRegistry& r, const Invocation&, const QString& p) {
         return QJsonValue(r.entries(p));
       }},
      {QStringLiteral("length"), [](StoreRegistry& r, const Invocation&, const QString& p) {
         return QJsonValue(qint64(r.length(p)));
       }},
      {QStringLiteral("load"), [](StoreRegistry& r, const Invocation&, const QString& p) {
         r.load(p);
         return QJsonValue();
       }},
      {QStringLiteral("save"), [](StoreRegistry& r, const Invocation&, const QString& p) {
         r.save(p);
         return QJsonValue();
       }},
  };
  return ops;
}

}  // namespace

void StoreComponent::initialize(AppHandle& app, const QJsonValue& config) {
  (void)config;
  // The listener keeps this pointer for as long as the registry lives, so the application object
  // must outlive the component's registry.
  AppHandle* handle = &app;
  registry_ = std::make_unique<StoreRegistry>(
      app.appDataDir(), refusedNames_, [handle](const QString& path, const QString& key, const QJsonValue& value) {
        handle->emitAll(QString::fromLatin1(kChangeEvent),
                        QJsonObject{{QStringLiteral("path"), path},
                                    {QStringLiteral("key"), key},
                                    {QStringLiteral("value"), value}});
      });
}

bool StoreComponent::handle(const QString& operation, Invocation& inv) {
  const auto it = operations().constFind(operation);
  // Decided before the registry and the arguments are looked at, so a call with an unknown name
  // returns false instead of throwing.
  if (it == operations().constEnd()) return false;
  if (!registry_) throw CommandError(QStringLiteral("the store component has not been initialised"));
  const QString path = args::requireString(inv, QStringLiteral("path"));
  // The function runs before resolve(), so when it throws the reply is not resolved here and the
  // CommandError goes to the caller of handle().
  inv.reply->resolve((*it)(*registry_, inv, path));
  return true;
}

void StoreComponent::onExit(AppHandle& app) {
  (void)app;
  // The registry is null if initialize() never ran, and then there is nothing to save.
  if (registry_) registry_->saveChanged(stderr);
}

}  // namespace shell::store
