#pragma once
// kivara's schema: the database bridge's migration list, and the objects
// kept beside it.
#include <QList>
#include <QStringList>

#include "shell/sql/migration.h"

namespace kivara::library {

// Version 1 "initial_tables" and version 2 "add_extension_provenance", in
// the order they apply. Every library database records the digests of these
// texts: editing a byte of them makes existing libraries refuse to open.
QList<shell::sql::Migration> migrations();

// What the bridge runs after the migrations at every open (see
// shell::sql::Bridge::setSchema): the indexes the grid pages on and the
// full-text triggers keyed by rowid, with the one-time realignment of the
// full-text rows they need. Outside the migrations on purpose: the previous
// release refuses a library that records a migration it does not know, while
// it opens one with these objects and keeps them working.
QStringList schemaStatements();

}  // namespace kivara::library
