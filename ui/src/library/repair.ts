// Removes entries whose library file has gone missing from the data directory
// (for example after a sync service dropped it) and makes missing thumbnails
// again. An entry without a thumbnail is kept: an import legitimately leaves
// none when its file does not decode (damaged, not an image, over 100 MP).
// Logs each step and answers what it did, so the caller can tell the user and
// have the library window reload.
import { exists } from "../shell/fs";
import { createThumbnail } from "./recover";
import { libraryFilePath, thumbnailPath } from "./layout";
import type { GridEntry, LibraryRepository, PageCursor } from "./repository";

const PAGE_SIZE = 10;

export interface RepairSummary {
  /** Identifiers tested (empty ones skipped). */
  checked: number;
  /** Entries removed because their library file had gone. */
  removed: number;
  /** Thumbnails made again from a library file that was still there. */
  remade: number;
  /** Removals or thumbnails that failed (logged as warnings). */
  failed: number;
}

export async function repairLibrary(repo: LibraryRepository): Promise<RepairSummary> {
  const summary: RepairSummary = { checked: 0, removed: 0, remade: 0, failed: 0 };
  // Read every identifier before removing anything. Each page starts after
  // the key of the one before (not at an offset, which SQLite would have to
  // walk from the start for every page), and answers the extension with the
  // identifier.
  const pages: GridEntry[][] = [];
  for (let after: PageCursor | null = null; ; ) {
    const page = await repo.pageEntries({ kind: "all", typeFilter: null }, after, PAGE_SIZE);
    if (page.entries.length > 0) pages.push(page.entries);
    if (!page.next) break;
    after = page.next;
  }

  for (const page of pages) {
    console.log("Checking uuids", page.length);
    for (const entry of page) {
      const uuid = entry.uuid;
      if (!uuid) continue;
      summary.checked++;
      const thumbnail = thumbnailPath(repo.dataDir, uuid);
      const libraryFile = libraryFilePath(repo.dataDir, uuid, entry.extension);
      const thumbnailThere = await exists(thumbnail);
      const libraryFileThere = await exists(libraryFile);
      if (thumbnailThere && libraryFileThere) continue;

      if (!libraryFileThere) {
        console.log("Removing", uuid);
        try {
          await repo.removeEntry(uuid);
          summary.removed++;
        } catch (e) {
          summary.failed++;
          console.warn(e);
        }
        continue;
      }

      console.log("Making thumbnail", uuid);
      try {
        // Rows older than the extension column name a .gif (see libraryFileName).
        const generation = await createThumbnail(repo.dataDir, uuid, entry.extension ? entry.extension : "gif");
        summary.remade++;
        await repo.recordThumbnailGeneration(uuid, generation).catch((e: unknown) => console.warn(e));
      } catch (e) {
        summary.failed++;
        console.warn(e);
      }
    }
  }
  return summary;
}

const count = (n: number) => n.toLocaleString("en-US");
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

/** One line for the settings window: what a run looked at and what it changed. */
export function describeRepair({ checked, removed, remade, failed }: RepairSummary): string {
  const done: string[] = [];
  if (removed > 0) done.push(`removed ${count(removed)} whose files had gone`);
  if (remade > 0) done.push(`made ${plural(remade, "thumbnail", "thumbnails")} again`);
  if (failed > 0) done.push(`${count(failed)} could not be repaired (see the log)`);
  const head = `Checked ${plural(checked, "entry", "entries")}`;
  return done.length === 0 ? `${head}: nothing to repair.` : `${head}: ${done.join(", ")}`;
}
