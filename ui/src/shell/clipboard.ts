// The system clipboard: files out, whatever another program copied in.
import { invoke } from "./core";

/** What the clipboard held when it was read, the first of these that fits. */
export type ClipboardContent =
  /** Local files and folders (now in the file scope, as dropped ones are). */
  | { kind: "files"; paths: string[] }
  /** Image bytes, in a private file named by their signature; discard it when done. */
  | { kind: "image"; path: string; type: string }
  | { kind: "text"; text: string }
  | { kind: "empty" };

/** Puts the files on the clipboard as a file manager's copy does (a single image also as itself and as PNG). Answers the formats offered. */
export const writeFiles = (paths: string[]) => invoke("plugin:clipboard|write_files", { paths });

/** What the clipboard holds; pasted image bytes go to a file whose stem is `name`. */
export const readClipboard = (name?: string) => invoke("plugin:clipboard|read", name === undefined ? {} : { name });

/** Removes the file of a pasted image. */
export const discardPasted = (path: string) => invoke("plugin:clipboard|discard", { path });
