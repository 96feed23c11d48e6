// A delete that can be undone. Its files are kept aside by the host
// (.deleted/<batch>/) until the undo time is over, then go to the trash as a
// delete always sent them. The order of the steps is what makes a crash
// harmless: the record first, then the rows (one transaction), then the files;
// an undo marks the record "restoring", moves the files back, then writes the
// rows. So a file kept aside never has a row, and at the next start
// `finishKeptAside` can tell from the record and the rows what is left to do,
// before the start-up recovery would take a library file without a row for an
// import to adopt.
import type { KeptAsideBatch } from "../shell/commands";
import { invoke } from "../shell/core";
import type { LibraryRepository, TakenEntry } from "./repository";

/** A delete whose files are kept aside: its batch and its entries as they were. */
export interface DeletedBatch {
  batch: string;
  entries: TakenEntry[];
}

/** A random (version 4) UUID; the page's origin need not be a secure one. */
export function newBatchId(): string {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/**
 * Deletes the entries, keeping their files aside; answers the batch, or null
 * when none of them has a row. Rejects, with nothing deleted, when the record
 * cannot be written or the rows cannot be deleted.
 */
export async function deleteKeptAside(repo: LibraryRepository, uuids: string[]): Promise<DeletedBatch | null> {
  const entries = await repo.takeOutEntries(uuids);
  if (entries.length === 0) return null;
  const batch = newBatchId();
  const dir = repo.dataDir;
  await invoke("set_aside_begin", { appDirIncoming: dir, batch, entries });
  try {
    await repo.deleteEntries(entries.map((e) => e.uuid));
  } catch (e) {
    // No row went, so no file moved: the batch is empty.
    await invoke("set_aside_drop", { appDirIncoming: dir, batch }).catch((err) => console.error("dropping batch", batch, err));
    throw e;
  }
  // The rows are gone; a file that cannot move now is moved once more before
  // the trash, and at the next start.
  await invoke("set_aside_move", { appDirIncoming: dir, batch, direction: "aside" }).catch((err) =>
    console.error("keeping aside the files of", batch, err),
  );
  return { batch, entries };
}

/** Undoes a delete: the files back where they were, then the rows, then the batch's folder goes. */
export async function putBack(repo: LibraryRepository, deleted: DeletedBatch): Promise<void> {
  const dir = repo.dataDir;
  await invoke("set_aside_move", { appDirIncoming: dir, batch: deleted.batch, direction: "back" });
  await repo.putBackEntries(deleted.entries);
  await invoke("set_aside_drop", { appDirIncoming: dir, batch: deleted.batch });
}

/** The undo time is over: the batch's library files to the trash, its thumbnails deleted. Answers how many were trashed. */
export async function trashKeptAside(repo: LibraryRepository, batch: string): Promise<number> {
  const dir = repo.dataDir;
  // Whatever the delete could not move aside goes now, its row being gone.
  await invoke("set_aside_move", { appDirIncoming: dir, batch, direction: "aside" }).catch((err) =>
    console.error("keeping aside the files of", batch, err),
  );
  return invoke("set_aside_trash", { appDirIncoming: dir, batch });
}

/**
 * At the start, before the recovery: finishes what a kill left. An undo under
 * way is completed (the files still aside moved back, the rows still missing
 * written); any other batch goes to the trash with the files of its entries
 * that have no row (a kill between the rows and the files left those in
 * lib/). A batch whose rows all exist was never deleted and is dropped.
 */
export async function finishKeptAside(repo: LibraryRepository): Promise<void> {
  const batches = (await invoke("set_aside_list", { appDirIncoming: repo.dataDir })) as KeptAsideBatch<TakenEntry>[];
  for (const b of batches) {
    try {
      if (b.state === "restoring") {
        console.log("Finishing the undo of", b.batch);
        await putBack(repo, { batch: b.batch, entries: b.entries });
        continue;
      }
      const uuids = b.entries.map((e) => e.uuid);
      const known = await repo.knownEntries(uuids);
      const gone = uuids.filter((u) => !known.has(u));
      if (gone.length === 0) {
        await invoke("set_aside_drop", { appDirIncoming: repo.dataDir, batch: b.batch });
        continue;
      }
      await invoke("set_aside_move", { appDirIncoming: repo.dataDir, batch: b.batch, direction: "aside", only: gone });
      const n = await invoke("set_aside_trash", { appDirIncoming: repo.dataDir, batch: b.batch });
      console.log("Deleted entries of an earlier session to the trash:", n);
    } catch (e) {
      // Left as it is for the next start; nothing of it has a row meanwhile.
      console.warn("Could not finish the deleted entries of", b.batch, e);
    }
  }
}
