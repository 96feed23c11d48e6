// Facts for the entries that have none: imported before the import recorded
// them, or given their row back by recovery. The host reads a few files at a
// time on its long lane; the rows are written between batches, so the
// window's own statements never wait behind more than one. It starts after
// the first page and the recovery, stops when told (the window goes away),
// and resumes at the next start with whatever still lacks facts. The name is
// never filled in here: nobody knows it any more.
import { invoke } from "../shell/core";
import type { EntryFacts, LibraryRepository } from "./repository";

/** Entries per host call: small enough that an exit never waits on a long one. */
export const FACTS_BATCH = 16;

interface Answered {
  uuid: string;
  facts?: EntryFacts;
  error?: string;
}

/** Fills in the missing facts until none are left or `stopped()`; answers how many entries got theirs. */
export async function backfillFacts(repo: LibraryRepository, stopped: () => boolean = () => false): Promise<number> {
  let after = 0;
  let filled = 0;
  while (!stopped()) {
    const rows = await repo.entriesLackingFacts(after, FACTS_BATCH);
    if (rows.length === 0) break;
    after = rows[rows.length - 1].rid;
    const text = await invoke("entry_facts", {
      appDirIncoming: repo.dataDir,
      entries: rows.map((r) => ({ uuid: r.uuid, extension: r.extension })),
    });
    for (const answer of JSON.parse(text) as Answered[]) {
      if (stopped()) break;
      if (!answer.facts) {
        // A missing or unreadable file: passed over until the next start.
        console.warn("No facts for", answer.uuid, answer.error);
        continue;
      }
      await repo.saveFacts(answer.uuid, answer.facts);
      filled++;
    }
  }
  return filled;
}
