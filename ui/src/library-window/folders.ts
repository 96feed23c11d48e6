import { createDir, exists } from "../shell/fs";
import { LIBRARY_FOLDERS } from "../library/layout";
import { joinSync } from "../shell/path";

/**
 * Makes sure the library's subfolders exist: checks all of them first, then
 * creates the missing ones, in the same order, one level only (a missing data
 * directory is an error, not something to conjure up).
 */
export async function prepareLibraryFolders(dataDir: string): Promise<void> {
  const paths = LIBRARY_FOLDERS.map((name) => joinSync(dataDir, name));
  const missing: string[] = [];
  for (const path of paths) {
    if (!(await exists(path))) missing.push(path);
  }
  for (const path of missing) {
    await createDir(path);
  }
}
