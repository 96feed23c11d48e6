// Library files as other programs get them: under the names people gave the
// entries. The host makes the names safe and the files; this gathers what
// it needs and keeps one road for drags, the clipboard and exports.
import { invoke } from "../shell/core";
import type { ExportResult, NamedEntry } from "../shell/commands";
import type { LibraryRepository } from "./repository";

/**
 * Each entry's extension and name, as the host wants them. An extension
 * already known (a card has it from its page) saves reading the row; an
 * entry without a row is left out.
 */
export async function namedEntries(repo: LibraryRepository, entries: { uuid: string; extension?: string }[]): Promise<NamedEntry[]> {
  const out: NamedEntry[] = [];
  for (const { uuid, extension } of entries) {
    const ext = extension || (await repo.getEntry(uuid))?.extension;
    if (ext === undefined) continue;
    out.push({ uuid, extension: ext, name: await repo.getEntryName(uuid) });
  }
  return out;
}

/** Paths of the entries' files under their names, in a private folder the host empties at exit. */
export function outgoingFiles(dataDir: string, entries: NamedEntry[]): Promise<string[]> {
  return invoke("outgoing_files", { appDirIncoming: dataDir, entries });
}

/** Copies of the entries' files in the folder under their names; a clash gets a number, nothing is replaced. */
export function exportFiles(dataDir: string, folder: string, entries: NamedEntry[]): Promise<ExportResult[]> {
  return invoke("export_files", { appDirIncoming: dataDir, folder, entries });
}
