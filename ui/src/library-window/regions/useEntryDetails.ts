// What the inspector loads when it opens, step by step. A failing step ends
// the sequence and leaves what was loaded before it on show.
import { useCallback, useEffect, useState } from "react";
import { useAppDir } from "../../app/contexts";
import { libraryFilePath, thumbnailPath } from "../../library/layout";
import type { RecordedFacts, EntryRow } from "../../library/repository";
import { useRepository } from "../../library/useRepository";
import { readFile } from "../../shell/fs";
import { tagOption, type TagOption } from "./TagInput";

export interface EntryDetails {
  row: EntryRow | null;
  /** What is recorded of the file; null until read, or when nothing is recorded yet. */
  facts: RecordedFacts | null;
  /** The name as stored (null: none known); the inspector edits its own copy. */
  name: string | null;
  thumbnail: Uint8Array | null;
  file: Uint8Array | null;
  /** The text in the description field: the stored one at first, then the user's. */
  description: string;
  /** The entry's tags in the order shown: the stored ones at first, then the user's. */
  selected: TagOption[];
  /** All tags of the library as they were at opening; the inspector does not follow later changes. */
  suggestions: TagOption[];
  known: ReadonlySet<string>;
}

const EMPTY: EntryDetails = {
  row: null,
  facts: null,
  name: null,
  thumbnail: null,
  file: null,
  description: "",
  selected: [],
  suggestions: [],
  known: new Set(),
};

/** The details and a way to change the two the user edits. */
export function useEntryDetails(uuid: string): [EntryDetails, (edit: Pick<Partial<EntryDetails>, "description" | "selected" | "name">) => void] {
  const repo = useRepository();
  const dataDir = useAppDir();
  const [details, setDetails] = useState<EntryDetails>(EMPTY);
  const setDetailsPart = useCallback((edit: Partial<EntryDetails>) => setDetails((d) => ({ ...d, ...edit })), []);

  useEffect(() => {
    let active = true;
    const put = (part: Partial<EntryDetails>) => {
      if (active) setDetails((d) => ({ ...d, ...part }));
    };
    (async () => {
      const row = (await repo.getEntry(uuid)) ?? null;
      // Facts are a help, not a step: without them the rest still opens.
      const facts = await repo.getEntryFacts(uuid).catch((e: unknown) => {
        console.error("the entry's facts could not be read", uuid, e);
        return null;
      });
      // The name field opens for editing with the row, so the stored name
      // must come with it: a name read later would undo a rename made
      // meanwhile.
      put({ row, description: row?.description ?? "", facts, name: facts?.name || null });
      const tags = await repo.getTagsForEntry(uuid);
      put({ selected: tags.map(tagOption) });
      put({ thumbnail: await readFile(thumbnailPath(dataDir, uuid)) });
      const all = await repo.listTags();
      put({ suggestions: all.map(tagOption), known: new Set(all) });
      if (row) put({ file: await readFile(libraryFilePath(dataDir, uuid, row.extension)) });
    })().catch((e) => {
      if (active) console.error(e);
    });
    return () => {
      active = false;
    };
  }, [repo, dataDir, uuid]);

  return [details, setDetailsPart];
}
