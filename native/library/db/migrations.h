#pragma once
// kivara's schema, as the database bridge's migration list.
#include <QList>

#include "shell/sql/migration.h"

namespace kivara::library {

// Version 1 "initial_tables" and version 2 "add_extension_provenance", in
// the order they apply. Every library database records the digests of these
// texts: editing a byte of them makes existing libraries refuse to open.
QList<shell::sql::Migration> migrations();

}  // namespace kivara::library
