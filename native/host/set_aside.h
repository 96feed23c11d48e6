#pragma once
// Deleted entries kept aside for their undo time. A delete is a batch: its
// record (the rows as they were, from the page, opaque here but for each
// entry's uuid, extension and name) is written into .deleted/<batch>/ first,
// then the page deletes the rows, then the files move aside, so a file kept
// aside never has a row. An undo marks the record "restoring", moves the files
// back and the page writes the rows again; once the time is over the files go
// to the trash as a delete always sent them.
//
// set_aside_begin {appDirIncoming, batch, entries: [{uuid, extension, name, ...}]}
//   makes the batch's folder and writes its record ("deleting"); refuses a
//   batch that exists.
// set_aside_move {appDirIncoming, batch, direction: "aside" | "back", only?: [uuid]}
//   "aside": the entries' library files and thumbnails (only those named, when
//   given) into the batch's folder; a file already gone is passed over.
//   "back": marks the record "restoring", then moves each file back, never
//   replacing one: a name taken in lib/ or thumbs/ refuses the whole move
//   before anything moves. A file already back is passed over.
// set_aside_trash {appDirIncoming, batch}
//   each library file kept aside to the trash under its entry's name, its
//   record pointing at lib/<uuid>.<ext> (deleted where there is no trash), the
//   thumbnails deleted, the folder removed; answers how many went to the
//   trash. Refuses a batch being restored.
// set_aside_drop {appDirIncoming, batch}
//   removes the folder of a batch whose files are all back; refuses while one
//   is still kept aside.
// set_aside_list {appDirIncoming}
//   every batch left, [{batch, state, entries}], for the start to finish; a
//   folder without a record (a begin cut short) holds nothing and is removed.
//
// At an orderly exit the files of every batch still "deleting" go to the
// trash; a batch whose files are not all out of lib/ keeps its record for the
// next start, which alone can tell by the rows what the delete had done.
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "shell/component.h"
#include "shell/invocation.h"

namespace kivara::set_aside {

enum class Direction { Aside, Back };

// The work of the commands above on a data directory the caller has checked;
// each throws shell::CommandError with the reason. Exposed for tests.
void begin(const QString& dir, const QString& batch, const QJsonArray& entries);
void move(const QString& dir, const QString& batch, Direction direction, const std::optional<QSet<QString>>& only = {});
int trash(const QString& dir, const QString& batch);
void drop(const QString& dir, const QString& batch);
QJsonArray list(const QString& dir);
// What the exit does for dir: the files of batches still "deleting" to the
// trash; a folder goes when none of its entries' files is left in lib/.
void finishAtExit(const QString& dir);

// Handles the commands above; false for any other command.
bool handle(shell::Invocation& inv);

// Trashes what is still kept aside at an orderly exit.
std::unique_ptr<shell::Component> create();

}  // namespace kivara::set_aside
