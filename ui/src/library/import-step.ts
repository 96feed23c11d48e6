// The one import step every flow shares (drop, dialog, inbox): the host copies
// the file into the library and tries its thumbnail, then the row is added.
// When the row cannot be written, the copy is taken back out before the
// failure is reported: a file the person was told could not be imported must
// not come back as an entry through the next start's recovery.
import type { ImportJournalRecord, InboxFinishState } from "../shell/commands";
import { invoke } from "../shell/core";
import type { DuplicateEntry, EntryFacts, ImportAnswer, LibraryRepository } from "./repository";

/** The host's answer: the entry, the thumbnailer that made its thumbnail, or why it has none. */
export interface ImportOutcome extends ImportAnswer {
  noThumbnail?: string;
  thumbnailGeneration?: number;
  /** What the host read of the copy; absent when it could not read it back. */
  facts?: EntryFacts;
  /**
   * Set when the library already held this content and the row was not
   * written: the entry that holds it. The copy is taken back out, for an
   * inbox import only once the inbox file is settled.
   */
  duplicateOf?: DuplicateEntry;
}

/** What the notification says of a file whose content the library already holds. */
export const ALREADY_IN_LIBRARY = "already in your library";

export interface ImportStepOptions {
  /** Leave out content the library already holds (the "Import duplicates anyway" setting off). */
  refuseDuplicates?: boolean;
}

/** Another program still has the inbox file open for writing: nothing was copied. */
export const HELD_OPEN = "held-open";

/** Removes an import's copy (library file and thumbnail) whose row was never written. */
export function discardImport(dataDir: string, entry: ImportAnswer): Promise<void> {
  return invoke("discard_import", { appDirIncoming: dataDir, uuid: entry.uuid, extension: entry.extension });
}

/**
 * Takes an import back out of the library before it was announced: the row
 * here, then the files and the journal record by the host.
 */
export async function takeBackImport(repo: LibraryRepository, answer: ImportAnswer): Promise<void> {
  await repo.removeImportRow(answer.uuid);
  await discardImport(repo.dataDir, answer);
}

/**
 * Removes the inbox file an import copied, when it is still the file copied
 * and nobody has it open for writing, and settles its journal record.
 */
export function finishInboxImport(dataDir: string, uuid: string): Promise<InboxFinishState> {
  return invoke("finish_inbox_import", { appDirIncoming: dataDir, uuid });
}

/** The inbox imports a crash or an exit cut short, and the copies given up. */
export function importJournal(dataDir: string): Promise<ImportJournalRecord[]> {
  return invoke("import_journal", { appDirIncoming: dataDir });
}

// keepCopy: a duplicate's copy stays for the caller to take out (the inbox
// needs its journal record to settle the inbox file first).
async function addOrDiscard(
  repo: LibraryRepository,
  answer: ImportOutcome,
  { refuseDuplicates = false }: ImportStepOptions,
  keepCopy = false,
): Promise<ImportOutcome> {
  let duplicate: DuplicateEntry | null;
  try {
    duplicate = await repo.addEntry({ uuid: answer.uuid, extension: answer.extension }, answer.facts, {
      refuseDuplicate: refuseDuplicates,
    });
  } catch (e) {
    await discardImport(repo.dataDir, answer).catch((removal: unknown) => console.error(removal));
    throw e;
  }
  if (!duplicate) {
    // Only a note for the background remake of older thumbnails: without it,
    // this one is made once more at the next start, nothing worse.
    if (answer.thumbnailGeneration !== undefined) {
      await repo.recordThumbnailGeneration(answer.uuid, answer.thumbnailGeneration).catch((e: unknown) => console.error(e));
    }
    return answer;
  }
  if (!keepCopy) await discardImport(repo.dataDir, answer);
  return { ...answer, duplicateOf: duplicate };
}

/** Imports one path into the repository's data directory; rejects with the host's or the database's error. */
export async function importPath(repo: LibraryRepository, path: string, options: ImportStepOptions = {}): Promise<ImportOutcome> {
  const text = await invoke("handle_file_drop_event", { path, appDirIncoming: repo.dataDir });
  return addOrDiscard(repo, JSON.parse(text) as ImportOutcome, options);
}

/**
 * The import step for a file in the inbox: journaled by the host, and
 * refused (HELD_OPEN, nothing copied) while another program has the file open
 * for writing.
 */
export async function importFromInbox(
  repo: LibraryRepository,
  path: string,
  options: ImportStepOptions = {},
): Promise<ImportOutcome | typeof HELD_OPEN> {
  const text = await invoke("handle_file_drop_event", { path, appDirIncoming: repo.dataDir, inbox: true });
  const answer = JSON.parse(text) as ImportOutcome | { heldOpen: true };
  if ("heldOpen" in answer) return HELD_OPEN;
  return addOrDiscard(repo, answer, options, true);
}
