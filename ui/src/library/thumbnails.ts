// Thumbnails made by an older thumbnailer (before the thumbnailer was recorded
// beside each entry) are made again, once, in the background: a few at a time
// on the host's long lane, each replacing its file atomically. The walk goes
// by rowid over the rows still unrecorded, so a kill costs nothing: the next
// start picks up the rows it had not reached. A card that shows an entry whose
// thumbnail was replaced loads it again (useThumbnailVersion).
import { useSyncExternalStore } from "react";
import { createThumbnail } from "./recover";
import type { LibraryRepository } from "./repository";

/** Rows read per batch; each batch's thumbnails are made two at a time. */
const BATCH = 20;
const WORKERS = 2;

const versions = new Map<string, number>();
const listeners = new Set<() => void>();

/** Tells the cards that the entry's thumbnail file was replaced. */
export function thumbnailReplaced(uuid: string): void {
  versions.set(uuid, (versions.get(uuid) ?? 0) + 1);
  for (const l of listeners) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** 0 until the entry's thumbnail is replaced in this window, then one more for each replacement. */
export function useThumbnailVersion(uuid: string): number {
  return useSyncExternalStore(subscribe, () => versions.get(uuid) ?? 0);
}

export interface RefreshOptions {
  /** Stops the walk at its next step (the window is going away). */
  stopped?: () => boolean;
}

/**
 * Makes every unrecorded thumbnail again and records the thumbnailer that did.
 * A file that does not decode keeps whatever thumbnail it had; it is recorded
 * as tried (with the generation the others answered) so it is not tried at
 * every start, unless nothing has answered a generation yet. Answers how many
 * thumbnails were replaced.
 */
export async function refreshOlderThumbnails(repo: LibraryRepository, { stopped = () => false }: RefreshOptions = {}): Promise<number> {
  let after = 0;
  let generation: number | null = null;
  let replaced = 0;
  for (;;) {
    if (stopped()) return replaced;
    const rows = await repo.entriesWithUnrecordedThumbnails(after, BATCH);
    if (rows.length === 0) return replaced;
    after = rows[rows.length - 1].rid;
    let next = 0;
    const failed: string[] = [];
    const worker = async () => {
      while (next < rows.length && !stopped()) {
        const { uuid, extension } = rows[next++];
        try {
          generation = await createThumbnail(repo.dataDir, uuid, extension);
          await repo.recordThumbnailGeneration(uuid, generation);
          replaced++;
          thumbnailReplaced(uuid);
        } catch (e) {
          console.warn("No new thumbnail for", uuid, e);
          failed.push(uuid);
        }
      }
    };
    await Promise.all(Array.from({ length: WORKERS }, worker));
    if (generation !== null) for (const uuid of failed) await repo.recordThumbnailGeneration(uuid, generation);
  }
}
