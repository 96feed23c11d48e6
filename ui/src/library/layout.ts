// What a data directory holds and under which names: the library files
// (lib/<uuid>.<extension>), their thumbnails (thumbs/<uuid>.jpg), the inbox
// other programs save into and the database. The one place the UI spells
// them; the host's counterpart is native/library/layout.h, and the two must agree.
import { joinSync } from "../shell/path";

export const LIBRARY_FOLDER = "lib";
export const THUMBNAIL_FOLDER = "thumbs";
export const INBOX_FOLDER = "inbox";
export const DATABASE_FILE = "kivara.db";
/**
 * The host's record of an orderly exit, removed at the next start; the page
 * never reads it. Named here so that nothing else takes the name.
 */
export const ORDERLY_EXIT_FILE = ".orderly-exit";
/**
 * Where the host keeps the files of entries deleted a moment ago until their
 * undo time is over, one folder per delete; the page reaches it only through
 * the host's kept-aside commands. Named here so that nothing else takes the name.
 */
export const KEPT_ASIDE_FOLDER = ".deleted";

/** The subfolders a library needs, in the order they are prepared. */
export const LIBRARY_FOLDERS = [LIBRARY_FOLDER, THUMBNAIL_FOLDER, INBOX_FOLDER] as const;

export const libraryFolder = (dataDir: string) => joinSync(dataDir, LIBRARY_FOLDER);
export const thumbnailFolder = (dataDir: string) => joinSync(dataDir, THUMBNAIL_FOLDER);
export const inboxFolder = (dataDir: string) => joinSync(dataDir, INBOX_FOLDER);

/**
 * File name of an entry's library file. Rows from before the extension
 * column carry '' and date from when the library held GIFs only.
 */
export function libraryFileName(uuid: string, extension: string | null | undefined): string {
  return uuid + "." + (extension ? extension : "gif");
}

// What an import names its copy: the entry's UUID, ".", and an extension that
// has no "." of its own.
const LIBRARY_FILE = /^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\.([^.]+)$/;

/** The UUID and extension a library file's name holds; null for a name no import gives. */
export function parseLibraryFileName(name: string): { uuid: string; extension: string } | null {
  const m = LIBRARY_FILE.exec(name);
  return m ? { uuid: m[1], extension: m[2] } : null;
}

/** File name of an entry's thumbnail: always a JPEG. */
export function thumbnailFileName(uuid: string): string {
  return uuid + ".jpg";
}

export function libraryFilePath(dataDir: string, uuid: string, extension: string | null | undefined): string {
  return joinSync(dataDir, LIBRARY_FOLDER, libraryFileName(uuid, extension));
}

export function thumbnailPath(dataDir: string, uuid: string): string {
  return joinSync(dataDir, THUMBNAIL_FOLDER, thumbnailFileName(uuid));
}

/**
 * The database bridge's name for the library database. The host registers
 * its schema under exactly this text, so it is the data directory (ending
 * with "/") as given, not a normalised path.
 */
export function connectionText(dataDir: string): string {
  return "sqlite:" + dataDir + DATABASE_FILE;
}
