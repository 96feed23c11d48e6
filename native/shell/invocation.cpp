/*
 * Delivers the single answer to a page's command and reads the command's arguments with type
 * checks. Every way of answering, the destructor's included, runs through finish(), where an
 * atomic flag picks the one that reaches the sink. The args readers do not touch the reply: they
 * return a value or throw CommandError, and their messages share one prefix naming the key and the
 * command.
 */
#include "invocation.h"

#include "json.h"

namespace shell {

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

// The load merely spares building the message; finish() makes the real decision. The sink must not
// throw, since an exception leaving a destructor ends the program.
Reply::~Reply() {
  if (!done_.load()) finish(false, json::quote(QStringLiteral("the command ended without an answer")));
}

void Reply::resolve(const QJsonValue& value) { finish(true, json::compact(value)); }

// The text goes out unparsed, so the caller must pass valid JSON.
void Reply::resolveRaw(QByteArray jsonText) { finish(true, std::move(jsonText)); }

void Reply::reject(const QString& error) { finish(false, json::quote(error)); }

// The exchange lets exactly one caller past, even when two threads answer together, so sink_ needs
// no lock. Clearing it afterwards frees whatever the sink captured without waiting for the last
// ReplyPtr to go.
void Reply::finish(bool ok, QByteArray text) {
  bool expected = false;
  if (!done_.compare_exchange_strong(expected, true)) return;
  if (sink_) sink_(ok, std::move(text));
  sink_ = nullptr;
}

namespace args {

// One arg() call fills all three places in a single pass, so a "%1" inside a key or detail stays
// plain text.
static QString argError(const QString& key, const QString& command, const QString& detail) {
  return QStringLiteral("invalid args `%1` for command `%2`: %3").arg(key, command, detail);
}

// Only an absent key counts as missing; null is reported as a wrong type, unlike in the optional
// readers. An empty string is accepted.
QString requireString(const QJsonObject& a, const QString& key, const QString& command) {
  const auto it = a.constFind(key);
  if (it == a.constEnd())
    throw CommandError(argError(key, command, QStringLiteral("command %1 missing required key %2").arg(command, key)));
  if (!it->isString())
    throw CommandError(argError(key, command, QStringLiteral("invalid type: %1, expected a string").arg(json::describe(*it))));
  return it->toString();
}

QString requireString(const Invocation& inv, const QString& key) {
  return requireString(inv.args, key, inv.command);
}

QString optionalString(const Invocation& inv, const QString& key, const QString& fallback) {
  const auto v = inv.args.value(key);
  if (v.isUndefined() || v.isNull()) return fallback;
  if (!v.isString())
    throw CommandError(argError(key, inv.command, QStringLiteral("invalid type: %1, expected a string").arg(json::describe(v))));
  return v.toString();
}

bool optionalBool(const Invocation& inv, const QString& key, bool fallback) {
  const auto v = inv.args.value(key);
  if (v.isUndefined() || v.isNull()) return fallback;
  if (!v.isBool())
    throw CommandError(argError(key, inv.command, QStringLiteral("invalid type: %1, expected a boolean").arg(json::describe(v))));
  return v.toBool();
}

double optionalNumber(const Invocation& inv, const QString& key, double fallback) {
  const auto v = inv.args.value(key);
  if (v.isUndefined() || v.isNull()) return fallback;
  if (!v.isDouble())
    throw CommandError(argError(key, inv.command, QStringLiteral("invalid type: %1, expected a number").arg(json::describe(v))));
  return v.toDouble();
}

// Does no type check: a missing key comes back as undefined, which callers can tell from null.
QJsonValue optionalValue(const Invocation& inv, const QString& key) { return inv.args.value(key); }

void checkPath(const QString& text, const QString& key, const QString& command) {
  if (text.contains(QChar(0)))
    throw CommandError(argError(key, command, QStringLiteral("a path cannot hold a NUL character")));
}

QString requirePath(const QJsonObject& a, const QString& key, const QString& command) {
  const QString p = requireString(a, key, command);
  checkPath(p, key, command);
  return p;
}

QString requirePath(const Invocation& inv, const QString& key) { return requirePath(inv.args, key, inv.command); }

// The fallback goes through the NUL check as well.
QString optionalPath(const Invocation& inv, const QString& key, const QString& fallback) {
  const QString p = optionalString(inv, key, fallback);
  checkPath(p, key, inv.command);
  return p;
}

}  // namespace args
}  // namespace shell
