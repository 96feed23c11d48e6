#pragma once
// Small JSON helpers shared by the shell and its components. Values cross the
// web-view boundary as JSON text, so most helpers produce or consume text.
#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace shell::json {

// Compact JSON text of any value (objects, arrays, scalars, null).
QByteArray compact(const QJsonValue& v);

// Shortest round-trip text of a number; integral values print without a
// fractional part ("50", not "50.0").
QByteArray number(double d);

// Whether a JSON number is a whole number that fits a signed 64-bit integer.
bool isInteger(double d);

// The content of a JSON string literal for s (no surrounding quotes), in
// UTF-8: \" \\ \b \f \n \r \t, \u00XX for the other control characters, all
// else as it is. The one escaper for JSON built as text.
QByteArray escapeString(const QString& s);

// Quoted JSON string literal: '"' + escapeString(s) + '"'.
QByteArray quote(const QString& s);

// Parses one JSON value of any kind (top-level scalars included).
// Returns false and sets error when the text is not JSON.
bool parse(const QByteArray& text, QJsonValue* out, QString* error = nullptr);

// How a value is named in a type-mismatch error: "integer `5`",
// "floating point `1.5`", "boolean `true`", "sequence", "map", "null",
// "string \"x\"".
QString describe(const QJsonValue& v);

}  // namespace shell::json
