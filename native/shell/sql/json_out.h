#pragma once
// Writing result rows straight into JSON text: the select answer is the hot
// path, and building QJsonValues first would cost more than the query.
#include <QByteArray>
#include <cstdint>

namespace shell::sql::json_out {

// Appends a quoted JSON string of UTF-8 bytes.
void appendString(QByteArray& out, const char* utf8, qsizetype size);
void appendInt(QByteArray& out, std::int64_t v);
void appendUnsigned(QByteArray& out, std::uint64_t v);
// Shortest text that reads back as the same double; null for NaN and the
// infinities, which JSON cannot express.
void appendReal(QByteArray& out, double v);

}  // namespace shell::sql::json_out
