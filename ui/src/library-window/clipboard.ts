// Copy, Cut and Paste in the library window. An entry leaves by the clipboard
// as it leaves by a drag: its file under its name (a link that outlives a
// delete, so a cut entry still pastes), which programs that take files, image
// bytes or only PNG each read in their own way. What comes in is imported as
// a drop is: the same notification, duplicates and refusals.
import { toast } from "sonner";
import { useAppDir } from "../app/contexts";
import { useBus, type EventBus } from "../app/bus";
import type { ImportStepOptions } from "../library/import-step";
import { namedEntries, outgoingFiles } from "../library/named-files";
import type { LibraryRepository } from "../library/repository";
import { useRepository } from "../library/useRepository";
import { useSettings } from "../settings/SettingsStoreContext";
import { discardPasted, readClipboard, writeFiles } from "../shell/clipboard";
import { addressesIn, importAddresses } from "./addresses";
import { importDropped } from "./imports";
import { useWindowAction, useWindowActions, type EntryRef, type WindowActions } from "./window-actions";

/** The notices of a paste that imports nothing replace each other. */
export const PASTE_NOTICE_ID = "paste";
export const NOTHING_IN_TEXT = "Nothing to paste: the text on the clipboard is not an image's web address";
export const NOTHING_TO_PASTE = "Nothing to paste: the clipboard holds no image or file";
/** What a pasted image is called until the person names it (the import takes the file's name). */
export const PASTED_IMAGE_NAME = "Pasted image";

function reasonOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** The entries' files, under their names, on the clipboard. */
export async function copyEntries(repo: LibraryRepository, dataDir: string, entries: EntryRef[]): Promise<void> {
  const named = await namedEntries(repo, entries);
  if (named.length === 0) throw new Error("the entries are no longer in the library");
  await writeFiles(await outgoingFiles(dataDir, named));
}

/**
 * Copies, and only once the clipboard holds the files deletes the entries the
 * way the window deletes (its "delete" action): a cut whose copy failed
 * loses nothing.
 */
export async function cutEntries(repo: LibraryRepository, dataDir: string, actions: WindowActions, entries: EntryRef[]): Promise<void> {
  await copyEntries(repo, dataDir, entries);
  actions.run("delete", entries);
}

/**
 * Imports what the clipboard holds: files as a drop, image bytes through a
 * private file (removed once the import is over, whatever its outcome), an
 * image's web address through the downloads. Anything else gets a notice.
 * Imports wait for `after` (the start-up recovery) as drops do.
 */
export async function pasteInto(repo: LibraryRepository, bus: EventBus, after: Promise<void>, options: ImportStepOptions): Promise<void> {
  const content = await readClipboard(PASTED_IMAGE_NAME);
  switch (content.kind) {
    case "files":
      await after;
      await importDropped(repo, bus, content.paths, options);
      return;
    case "image":
      try {
        await after;
        await importDropped(repo, bus, [content.path], options);
      } finally {
        await discardPasted(content.path).catch((e: unknown) => console.warn("pasted file left behind:", content.path, e));
      }
      return;
    case "text": {
      const addresses = addressesIn(content.text);
      if (addresses) {
        await after;
        await importAddresses(repo, bus, addresses, options);
        return;
      }
      toast(NOTHING_IN_TEXT, { id: PASTE_NOTICE_ID });
      return;
    }
    case "empty":
      toast(NOTHING_TO_PASTE, { id: PASTE_NOTICE_ID });
  }
}

/** Registers "copy", "cut" and "paste" for the library window; imports wait for `after`. */
export function useClipboardActions(after: Promise<void>): void {
  const actions = useWindowActions();
  const repo = useRepository();
  const bus = useBus();
  const dataDir = useAppDir();
  const { importDuplicates } = useSettings();
  const failed = (what: string) => (e: unknown) => {
    console.error(`${what} failed`, e);
    toast.error(`Could not ${what}: ${reasonOf(e)}`, { id: PASTE_NOTICE_ID });
  };
  useWindowAction("copy", (targets) => {
    const list = targets ?? actions.targets();
    if (list.length === 0) return false;
    copyEntries(repo, dataDir, list).catch(failed("copy"));
  });
  useWindowAction("cut", (targets) => {
    const list = targets ?? actions.targets();
    if (list.length === 0) return false;
    cutEntries(repo, dataDir, actions, list).catch(failed("cut"));
  });
  useWindowAction("paste", () => {
    pasteInto(repo, bus, after, { refuseDuplicates: !importDuplicates }).catch(failed("paste"));
  });
}
