/*
 * Appends single JSON values to the end of a caller's buffer, leaving commas, brackets and member
 * names to the caller. Strings are scanned byte by byte and the stretches between escapes are
 * copied whole; numbers go through std::to_chars, which ignores the locale.
 */
#include "json_out.h"

#include <charconv>
#include <cmath>

namespace shell::sql::json_out {

namespace {
// Which bytes need an escape: '"', '\\' and the control characters.
constexpr bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }
}  // namespace

void appendString(QByteArray& out, const char* s, qsizetype n) {
  static const char hex[] = "0123456789abcdef";
  out.append('"');
  qsizetype run = 0;  // start of the pending stretch copied in one go
  for (qsizetype i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needsEscape(c)) continue;
    out.append(s + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\f': out.append("\\f", 2); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s + run, n - run);
  out.append('"');
}

void appendInt(QByteArray& out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the buffer cannot run out.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr - buf);
}

void appendUnsigned(QByteArray& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr - buf);
}

void appendReal(QByteArray& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null", 4);
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr - buf);
}

}  // namespace shell::sql::json_out
