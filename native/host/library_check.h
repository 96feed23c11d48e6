#pragma once
// What can keep a library from opening, found before the database bridge
// opens it. The bridge runs a library's upgrades on its first open in a
// process only, so a library that is locked by another program for a moment
// is waited for here, and one that cannot be opened at all is named here,
// without the bridge having written anything into it.
#include <QString>
#include <chrono>
#include <functional>

namespace kivara::library_check {

enum class Kind {
  Ok,             // opens (or does not exist yet: the bridge creates it)
  IsFolder,       // a folder stands where kivara.db belongs
  NotADatabase,   // not an SQLite file: random bytes, cut short in its header, another format
  Damaged,        // an SQLite file whose pages are broken
  Locked,         // another program holds it locked, for longer than we waited
  NoBookkeeping,  // tables but no record of the upgrades that made them
  CannotOpen,     // unreadable: permissions, a broken disk
};

// The name the page reads ("locked", "notADatabase", ...).
QString kindName(Kind kind);

struct Result {
  Kind kind = Kind::Ok;
  QString error;  // SQLite's own text, or what was found; empty when Ok
};

struct Waiting {
  // A lock held longer than this in all (counted from the first attempt) is
  // reported; the attempts in between back off from 100 ms up to 2 s.
  std::chrono::milliseconds total{10000};
  // Whether to give up at once (the application is leaving).
  std::function<bool()> stop = [] { return false; };
  // Between attempts, with the number of attempts made so far (tests release
  // their lock here).
  std::function<void(int)> beforeRetry = [](int) {};
};

// The delay before attempt n + 1 (n >= 1): 100 ms doubling, at most 2 s.
std::chrono::milliseconds backoff(int attemptsMade);

// Reads the database at path: its header, its list of tables and the
// bookkeeping table's rows. Opens it as the bridge does and writes nothing.
Result check(const QString& path, const Waiting& waiting = {});

// Why dir (normalised) must not be a data directory, or an empty text: a
// folder inside a library's own inbox, lib or thumbs folder (one whose parent
// holds kivara.db) would import its own files, show its thumbnails as
// entries, or be emptied by the library it lies in.
QString dataDirRefusal(const QString& dir);

}  // namespace kivara::library_check
