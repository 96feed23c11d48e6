// The one import step every flow shares (drop, dialog, inbox): the host copies
// the file into the library and tries its thumbnail, then the row is added.
// When the row cannot be written, the copy is taken back out before the
// failure is reported: a file the person was told could not be imported must
// not come back as an entry through the next start's recovery.
import type { ImportJournalRecord, InboxFinishState } from "../shell/commands";
import { invoke } from "../shell/core";
import type { ImportAnswer, LibraryRepository } from "./repository";

/** The host's answer: the entry, the thumbnailer that made its thumbnail, or why it has none. */
export interface ImportOutcome extends ImportAnswer {
  noThumbnail?: string;
  thumbnailGeneration?: number;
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

async function addOrDiscard(repo: LibraryRepository, answer: ImportOutcome): Promise<ImportOutcome> {
  try {
    await repo.addEntry({ uuid: answer.uuid, extension: answer.extension });
  } catch (e) {
    await discardImport(repo.dataDir, answer).catch((removal: unknown) => console.error(removal));
    throw e;
  }
  // Only a note for the background remake of older thumbnails: without it,
  // this one is made once more at the next start, nothing worse.
  if (answer.thumbnailGeneration !== undefined) {
    await repo.recordThumbnailGeneration(answer.uuid, answer.thumbnailGeneration).catch((e: unknown) => console.error(e));
  }
  return answer;
}

/** Imports one path into the repository's data directory; rejects with the host's or the database's error. */
export async function importPath(repo: LibraryRepository, path: string): Promise<ImportOutcome> {
  const text = await invoke("handle_file_drop_event", { path, appDirIncoming: repo.dataDir });
  return addOrDiscard(repo, JSON.parse(text) as ImportOutcome);
}

/**
 * The import step for a file in the inbox: journaled by the host, and
 * refused (HELD_OPEN, nothing copied) while another program has the file open
 * for writing.
 */
export async function importFromInbox(repo: LibraryRepository, path: string): Promise<ImportOutcome | typeof HELD_OPEN> {
  const text = await invoke("handle_file_drop_event", { path, appDirIncoming: repo.dataDir, inbox: true });
  const answer = JSON.parse(text) as ImportOutcome | { heldOpen: true };
  if ("heldOpen" in answer) return HELD_OPEN;
  return addOrDiscard(repo, answer);
}
