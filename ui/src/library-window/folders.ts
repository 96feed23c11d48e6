import { createDir, exists, stat } from "../shell/fs";
import { LIBRARY_FOLDERS } from "../library/layout";
import { joinSync } from "../shell/path";

/**
 * Makes sure the library's subfolders exist: checks all of them first, then
 * creates the missing ones, in the same order, one level only (a missing data
 * directory is an error, not something to conjure up). One that exists but
 * is not a folder is an error too.
 */
export async function prepareLibraryFolders(dataDir: string): Promise<void> {
  const paths = LIBRARY_FOLDERS.map((name) => joinSync(dataDir, name));
  const missing: string[] = [];
  const present: string[] = [];
  for (const path of paths) {
    if (!(await exists(path))) missing.push(path);
    else present.push(path);
  }
  for (const path of missing) {
    await createDir(path);
  }
  // A file of that name would take every import's copy or thumbnail in vain.
  for (const path of present) {
    if (!(await stat(path)).isDirectory) throw new Error(`${path} is a file, not a folder`);
  }
}
