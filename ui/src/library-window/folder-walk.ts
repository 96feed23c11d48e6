// What File › Import Folder... takes from a folder: every file under it whose
// extension is one the library imports, folders included at any depth, hidden
// files and folders (a leading ".") skipped. The content check is the host's:
// a file named like an image that is none is refused there, with its reason.
import type { DirEntry } from "../shell/fs";

export const IMPORTABLE_EXTENSIONS: readonly string[] = ["gif", "png", "jpg", "jpeg", "webp"];

// Far deeper than any real tree; a folder linked into itself ends here.
const MAX_DEPTH = 32;

function importable(name: string): boolean {
  const dot = name.lastIndexOf(".");
  return dot > 0 && IMPORTABLE_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}

/**
 * The image files under `folder`, in name order, each folder's files before
 * its subfolders'. A subfolder that cannot be listed is reported to
 * `unreadable` and skipped; the folder itself must be readable.
 */
export async function imagesUnder(
  folder: string,
  list: (path: string) => Promise<DirEntry[]>,
  unreadable: (path: string, error: unknown) => void = () => {},
): Promise<string[]> {
  const found: string[] = [];
  const walk = async (path: string, depth: number): Promise<void> => {
    let entries: DirEntry[];
    try {
      entries = await list(path);
    } catch (e) {
      if (depth === 0) throw e;
      unreadable(path, e);
      return;
    }
    const visible = entries.filter((e) => !e.name.startsWith("."));
    for (const e of visible) if (e.isFile && importable(e.name)) found.push(e.path);
    if (depth >= MAX_DEPTH) return;
    for (const e of visible) if (e.isDirectory) await walk(e.path, depth + 1);
  };
  await walk(folder, 0);
  return found;
}
