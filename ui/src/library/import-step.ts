// The one import step every flow shares (drop, dialog, inbox): the host copies
// the file into the library and tries its thumbnail, then the row is added.
import { invoke } from "../shell/core";
import type { ImportAnswer, LibraryRepository } from "./repository";

/** The host's answer: the entry, and why it has no thumbnail when it could not make one. */
export interface ImportOutcome extends ImportAnswer {
  noThumbnail?: string;
}

/** Imports one path into the repository's data directory; rejects with the host's or the database's error. */
export async function importPath(repo: LibraryRepository, path: string): Promise<ImportOutcome> {
  const text = await invoke("handle_file_drop_event", { path, appDirIncoming: repo.dataDir });
  const answer = JSON.parse(text) as ImportOutcome;
  await repo.addEntry({ uuid: answer.uuid, extension: answer.extension });
  return answer;
}
