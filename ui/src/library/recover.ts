// Start-up recovery of the data directory. An import puts the file into lib/
// and answers; the row is inserted only after the answer, so a crash or a kill
// in between leaves library files that no row names, and a copy cut short
// leaves a hidden partial beside them. The library window puts both right at
// every start, before it takes new imports, so nothing imported stays
// unreachable. A copy whose import was given up (its row could not be written,
// and then the copy could not be removed either) is not adopted but removed:
// the person was told that file could not be imported.
import { invoke } from "../shell/core";
import { readDir, removeFile, type DirEntry } from "../shell/fs";
import { joinSync } from "../shell/path";
import { discardImport, importJournal } from "./import-step";
import { libraryFolder, parseLibraryFileName, thumbnailFileName, thumbnailFolder } from "./layout";
import type { ImportAnswer, LibraryRepository } from "./repository";

// The hidden temporary names the host's writers rename from.
const isPartial = (name: string) => name.startsWith(".") && name.endsWith(".part");

// Thumbnails run on the host's worker pool; two at a time keep it busy without
// crowding out the window's own requests.
const THUMBNAIL_WORKERS = 2;

/** Asks the host to write `thumbs/<uuid>.jpg` from the entry's library file; rejects with the codec's error. */
export function createThumbnail(dataDir: string, uuid: string, extension: string): Promise<void> {
  return invoke("create_thumbnail", { uuid, extension, appDirIncoming: dataDir });
}

async function removePartials(entries: DirEntry[], dir: string): Promise<void> {
  for (const entry of entries) {
    if (!entry.isFile || !isPartial(entry.name)) continue;
    const path = joinSync(dir, entry.name);
    console.log("Removing partial file", path);
    try {
      await removeFile(path);
    } catch (e) {
      console.warn(e);
    }
  }
}

/**
 * The first half, to be awaited before the window takes imports: removes the
 * hidden partials in lib/ and thumbs/ and gives every library file without a
 * row its row back, its UUID and extension read from its name, unless the
 * import journal names it given up. Answers the entries that got their row
 * back.
 */
export async function recoverEntries(repo: LibraryRepository): Promise<ImportAnswer[]> {
  const libDir = libraryFolder(repo.dataDir);
  const thumbsDir = thumbnailFolder(repo.dataDir);
  const files = await readDir(libDir);
  await removePartials(files, libDir);
  await removePartials(await readDir(thumbsDir), thumbsDir);

  const named: ImportAnswer[] = [];
  for (const file of files) {
    const entry = file.isFile ? parseLibraryFileName(file.name) : null;
    if (entry) named.push(entry);
  }
  if (named.length === 0) return [];

  const givenUp = await givenUpCopies(repo.dataDir);
  const known = await repo.knownEntries(named.map((e) => e.uuid));
  const recovered: ImportAnswer[] = [];
  for (const entry of named) {
    if (known.has(entry.uuid)) continue;
    if (givenUp.has(entry.uuid)) {
      console.log("Removing given-up copy", entry.uuid);
      await discardImport(repo.dataDir, entry).catch((e: unknown) => console.warn(e));
      continue;
    }
    try {
      console.log("Recovering", entry.uuid);
      await repo.addEntry(entry);
      known.add(entry.uuid);
      recovered.push(entry);
    } catch (e) {
      // A row that appeared meanwhile is just as good; anything else is
      // reported, and the next start tries again.
      if (!(await repo.getEntry(entry.uuid))) console.warn(e);
    }
  }
  return recovered;
}

// Without the journal nothing is known to be given up; adopting is then the
// choice that loses nothing.
async function givenUpCopies(dataDir: string): Promise<Set<string>> {
  try {
    return new Set((await importJournal(dataDir)).filter((r) => r.givenUp).map((r) => r.uuid));
  } catch (e) {
    console.warn(e);
    return new Set();
  }
}

/**
 * The second half, in the background: makes the missing thumbnails of the
 * recovered entries where their files decode, then posts "gif:added" when any
 * entry was recovered.
 */
export async function completeRecovery(repo: LibraryRepository, recovered: ImportAnswer[]): Promise<void> {
  if (recovered.length === 0) return;
  const thumbnails = new Set((await readDir(thumbnailFolder(repo.dataDir))).map((e) => e.name));
  const missing = recovered.filter((e) => !thumbnails.has(thumbnailFileName(e.uuid)));
  let next = 0;
  const worker = async () => {
    while (next < missing.length) {
      const { uuid, extension } = missing[next++];
      try {
        await createThumbnail(repo.dataDir, uuid, extension);
      } catch (e) {
        // Not an image, damaged or too large: the entry stays without one.
        console.warn("No thumbnail for", uuid, e);
      }
    }
  };
  await Promise.all(Array.from({ length: THUMBNAIL_WORKERS }, worker));
  repo.bus.post({ type: "gif:added" });
}
