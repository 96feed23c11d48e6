#pragma once
// A command request from a page and the route its answer takes back.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace shell {

class AppHandle;

// One answer route per request. Thread-safe: a reply may be completed from any
// thread; the first completion wins and later ones are ignored. A reply that is
// dropped without an answer rejects itself, so no request hangs forever.
class Reply {
 public:
  // sink receives (ok, json text). It is called exactly once.
  using Sink = std::function<void(bool ok, QByteArray jsonText)>;
  explicit Reply(Sink sink);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void resolve(const QJsonValue& value);
  // value is already JSON text (lets hot paths skip building a QJsonValue).
  void resolveRaw(QByteArray jsonText);
  void reject(const QString& error);

 private:
  void finish(bool ok, QByteArray text);
  Sink sink_;
  std::atomic<bool> done_{false};
};

using ReplyPtr = std::shared_ptr<Reply>;

// Thrown by argument readers; its text is the error answered to the caller.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const QString& msg) : std::runtime_error(msg.toStdString()) {}
  QString text() const { return QString::fromStdString(what()); }
};

struct Invocation {
  QString command;     // full name as the page sent it
  QJsonObject args;    // named arguments
  QString windowLabel; // calling window
  ReplyPtr reply;
  AppHandle* app = nullptr;
};

namespace args {
// Reads a required text argument; throws CommandError with the exact text the
// caller expects for a missing key or a value of another type.
QString requireString(const Invocation& inv, const QString& key);
QString requireString(const QJsonObject& args, const QString& key, const QString& command);
// Optional readers: a missing key or null yields the fallback; a wrong type throws.
QString optionalString(const Invocation& inv, const QString& key, const QString& fallback = {});
bool optionalBool(const Invocation& inv, const QString& key, bool fallback);
double optionalNumber(const Invocation& inv, const QString& key, double fallback);
QJsonValue optionalValue(const Invocation& inv, const QString& key);
// Path arguments: texts as above that also hold no NUL. The file system ends a
// name at the first NUL, so the path checked and the file opened would differ.
QString requirePath(const Invocation& inv, const QString& key);
QString requirePath(const QJsonObject& args, const QString& key, const QString& command);
QString optionalPath(const Invocation& inv, const QString& key, const QString& fallback = {});
// Throws the NUL error for key unless text is free of it (for paths inside
// other values, such as the items of a list).
void checkPath(const QString& text, const QString& key, const QString& command);
}  // namespace args

}  // namespace shell
