// Start-up recovery of the data directory. An import puts the file into lib/
// and answers; the row is inserted only after the answer, so a crash or a kill
// in between leaves library files that no row names, and a copy cut short
// leaves a hidden partial beside them. The host lists the folders, removes
// the partials and the copies whose import was given up (the person was told
// that file could not be imported) and answers the files without a row; here
// each gets its row back. After an orderly exit the host skips the listing.
// First, deletes a kill interrupted are finished (kept-aside.ts).
// The library window runs this once the grid's first page is painted, and
// holds imports back until it is over, so no import of this session can race
// it for a row.
import type { LibraryRecovery, RecoveredFile } from "../shell/commands";
import { invoke } from "../shell/core";
import { finishKeptAside } from "./kept-aside";
import type { ImportAnswer, LibraryRepository } from "./repository";

// Thumbnails run on the host's worker pool; two at a time keep it busy without
// crowding out the window's own requests.
const THUMBNAIL_WORKERS = 2;

/**
 * Asks the host to write `thumbs/<uuid>.jpg` from the entry's library file;
 * answers the generation of the thumbnailer that made it, rejects with the
 * codec's error.
 */
export function createThumbnail(dataDir: string, uuid: string, extension: string): Promise<number> {
  return invoke("create_thumbnail", { uuid, extension, appDirIncoming: dataDir });
}

/** The host's half: answers what it did and the library files without a row. */
export function recoverLibrary(dataDir: string): Promise<LibraryRecovery> {
  return invoke("recover_library", { appDirIncoming: dataDir });
}

/**
 * The first half, to be awaited before the window takes imports: the host's
 * recovery, then a row for every library file it found without one. Answers
 * the entries that got their row back.
 */
export async function recoverEntries(repo: LibraryRepository): Promise<RecoveredFile[]> {
  // A delete a kill interrupted may have left library files without a row;
  // they are the delete's to finish, not orphans to adopt.
  try {
    await finishKeptAside(repo);
  } catch (e) {
    console.warn("Deleted entries kept aside could not be looked at:", e);
  }
  const answer = await recoverLibrary(repo.dataDir);
  for (const failure of answer.failures) console.warn("Recovery could not remove", failure);
  for (const uuid of answer.discarded) console.log("Removed given-up copy", uuid);
  const recovered: RecoveredFile[] = [];
  for (const entry of answer.orphans) {
    const row: ImportAnswer = { uuid: entry.uuid, extension: entry.extension };
    try {
      console.log("Recovering", entry.uuid);
      await repo.addEntry(row);
      recovered.push(entry);
    } catch (e) {
      // A row that appeared meanwhile is just as good; anything else is
      // reported, and the next start tries again.
      if (!(await repo.getEntry(entry.uuid))) console.warn(e);
    }
  }
  return recovered;
}

/**
 * The second half, in the background: makes the missing thumbnails of the
 * recovered entries where their files decode, then posts "gif:added" when any
 * entry was recovered.
 */
export async function completeRecovery(repo: LibraryRepository, recovered: RecoveredFile[]): Promise<void> {
  if (recovered.length === 0) return;
  const missing = recovered.filter((e) => !e.thumbnail);
  let next = 0;
  const worker = async () => {
    while (next < missing.length) {
      const { uuid, extension } = missing[next++];
      try {
        await repo.recordThumbnailGeneration(uuid, await createThumbnail(repo.dataDir, uuid, extension));
      } catch (e) {
        // Not an image, damaged or too large: the entry stays without one.
        console.warn("No thumbnail for", uuid, e);
      }
    }
  };
  await Promise.all(Array.from({ length: THUMBNAIL_WORKERS }, worker));
  repo.bus.post({ type: "gif:added" });
}
