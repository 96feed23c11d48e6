import { createDir, statIfPresent } from "../shell/fs";
import { LIBRARY_FOLDERS } from "../library/layout";
import { joinSync } from "../shell/path";

/**
 * Makes sure the library's subfolders exist: looks at all of them first, then
 * creates the missing ones, in the same order, one level only (a missing data
 * directory is an error, not something to conjure up). One that exists but
 * is not a folder is an error too, found before anything is created.
 */
export async function prepareLibraryFolders(dataDir: string): Promise<void> {
  const missing: string[] = [];
  for (const name of LIBRARY_FOLDERS) {
    const path = joinSync(dataDir, name);
    const found = await statIfPresent(path);
    if (!found) missing.push(path);
    // A file of that name would take every import's copy or thumbnail in vain.
    else if (!found.isDirectory) throw new Error(`${path} is a file, not a folder`);
  }
  for (const path of missing) {
    await createDir(path);
  }
}
