/*
 * Turns QJsonValue trees into compact JSON text and back, and words values for error messages.
 * Serializing is recursive: compact walks arrays and objects and hands the leaves to number and
 * quote, with quote relying on escapeString. The integer test is shared by number and describe, so
 * a value called an integer in an error is also printed as one. Parsing is left to QJsonDocument.
 * The functions keep no state between calls.
 */
#include "json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace shell::json {

bool isInteger(double d) {
  // The upper bound is exclusive because 2^63 itself does not fit a signed 64-bit integer, while
  // -2^63 does. The cast in number depends on this range.
  return std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
         d < 9223372036854775808.0;
}

QByteArray number(double d) {
  if (!std::isfinite(d)) return "null";  // JSON has no text for these
  char buf[64];
  std::to_chars_result r;
  // 50.0 takes the integer branch and gives "50"; 1e20 is whole but out of range, so it takes the
  // other and gives "1e+20".
  if (isInteger(d))
    r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
  else
    r = std::to_chars(buf, buf + sizeof buf, d);
  return QByteArray(buf, int(r.ptr - buf));
}

QByteArray escapeString(const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  QByteArray out;
  out.reserve(utf8.size() + 8);
  for (char c : utf8) {
    // Where char is signed, the bytes of multi-byte UTF-8 are negative; compared as they are, they
    // would pass for control characters below.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

QByteArray quote(const QString& s) { return '"' + escapeString(s) + '"'; }

QByteArray compact(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: return "null";
    case QJsonValue::Bool: return v.toBool() ? "true" : "false";
    case QJsonValue::Double: return number(v.toDouble());
    case QJsonValue::String: return quote(v.toString());
    case QJsonValue::Array: {
      QByteArray out = "[";
      bool first = true;
      for (const auto& e : v.toArray()) {
        if (!first) out += ',';
        first = false;
        out += compact(e);
      }
      return out + ']';
    }
    case QJsonValue::Object: {
      QByteArray out = "{";
      const QJsonObject o = v.toObject();
      bool first = true;
      // QJsonObject iterates in key order, so equal objects give identical text.
      for (auto it = o.begin(); it != o.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += quote(it.key());
        out += ':';
        out += compact(it.value());
      }
      return out + '}';
    }
  }
  return "null";
}

bool parse(const QByteArray& text, QJsonValue* out, QString* error) {
  // QJsonDocument only takes arrays and objects; wrapping lets scalars through.
  QJsonParseError err{};
  // The size check rejects what the wrapping would otherwise let in: empty text becomes "[]" with
  // no element, and "1,2" becomes an array of two. On failure *out is left untouched.
  const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &err);
  if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
    if (error) *error = err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("expected one JSON value");
    return false;
  }
  *out = doc.array().at(0);
  return true;
}

QString describe(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("boolean `%1`").arg(v.toBool() ? "true" : "false");
    case QJsonValue::Double: {
      const double d = v.toDouble();
      if (isInteger(d)) return QStringLiteral("integer `%1`").arg(QString::fromUtf8(number(d)));
      return QStringLiteral("floating point `%1`").arg(QString::fromUtf8(number(d)));
    }
    case QJsonValue::String: return QStringLiteral("string \"%1\"").arg(v.toString());
    case QJsonValue::Array: return QStringLiteral("sequence");
    case QJsonValue::Object: return QStringLiteral("map");
  }
  return QStringLiteral("null");
}

}  // namespace shell::json
