#include "location.h"

#include <QList>

namespace shell::sql {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays as it is.
QByteArray percentDecode(const QByteArray& in, bool plusIsSpace) {
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%' && i + 2 < in.size()) {
      const int hi = hexValue(in[i + 1]);
      const int lo = hexValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.append(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.append(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace

Location resolveLocation(const QString& connection, const QString& configDir) {
  Location loc;
  const qsizetype colon = connection.indexOf(QLatin1Char(':'));
  if (colon < 0 || connection.left(colon) != QLatin1String("sqlite")) {
    loc.error = QStringLiteral("invalid connection url: %1").arg(connection);
    return loc;
  }
  QString rest = connection.mid(colon + 1);
  if (!rest.startsWith(QLatin1Char('/')))
    rest = configDir.endsWith(QLatin1Char('/')) ? configDir + rest : configDir + QLatin1Char('/') + rest;

  const QByteArray text = rest.toUtf8();
  const qsizetype question = text.indexOf('?');
  if (question >= 0) {
    // Options are form-encoded pairs; the first one present is refused by name.
    for (const QByteArray& pair : text.mid(question + 1).split('&')) {
      if (pair.isEmpty()) continue;
      const qsizetype eq = pair.indexOf('=');
      const QByteArray name = percentDecode(eq < 0 ? pair : pair.left(eq), true);
      loc.error = QStringLiteral("unknown query parameter `%1` while parsing connection URL")
                      .arg(QString::fromUtf8(name));
      return loc;
    }
  }
  loc.path = percentDecode(question >= 0 ? text.left(question) : text, false);
  // SQLite would open the name cut at the NUL: another file than the text names.
  if (loc.path.contains('\0')) {
    loc.path.clear();
    loc.error = QStringLiteral("invalid connection url: the database path holds a NUL character");
    return loc;
  }
  loc.ok = true;
  return loc;
}

}  // namespace shell::sql
