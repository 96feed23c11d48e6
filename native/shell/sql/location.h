#pragma once
// From a connection text to the database file it names.
#include <QByteArray>
#include <QString>

namespace shell::sql {

struct Location {
  bool ok = false;
  QByteArray path;  // decoded file path, UTF-8 (what sqlite3_open_v2 takes)
  QString error;
};

// "sqlite:" + path, where the path may carry "%XX" escapes and, after a "?",
// connection options. A relative path is taken below configDir. No option is
// accepted: the bridge has none to offer, and silently ignoring one would
// open a different file than its writer meant. A path holding a NUL (raw or
// as "%00") is refused.
Location resolveLocation(const QString& connection, const QString& configDir);

}  // namespace shell::sql
