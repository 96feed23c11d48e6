// What a person does outside the page, for an app started with the test
// hooks on (KIVARA_TEST_HOOKS=1): answer the modal dialog a command opened,
// drop files onto a window, choose a menu item. Each acts through the same
// native objects as the person would (the open QFileDialog or QMessageBox, a
// QDropEvent delivered to the window, the menu's own QAction).
import { pathToFileURL } from "node:url";
import type { Page } from "./app";

/** Pass as StartOptions.env. */
export const testHooksEnv = { KIVARA_TEST_HOOKS: "1" } as const;

export interface DialogSeen {
  kind: "file" | "message";
  title: string;
  /** File dialogs: the folder shown, the name filters and "files", "file" or "directory". */
  directory?: string;
  filters?: string[];
  mode?: string;
  /** Message boxes: the question. */
  text?: string;
}

export type DialogAnswer =
  | { accept: false }
  | { files: string[] }
  | { folder: string }
  | { button: string };

/**
 * Waits for the application's modal dialog (opened by a command still
 * pending) and answers it; resolves with what the dialog showed. `via` is any
 * page of the app: the answer travels through its command bridge.
 */
export async function answerDialog(via: Page, answer: DialogAnswer, timeoutMs = 10000): Promise<DialogSeen> {
  const r = await via.invoke("plugin:test|answer_dialog", { ...answer, timeoutMs });
  if (!r.ok) throw new Error(String(r.value));
  return r.value as DialogSeen;
}

/** A file URL as a file manager sends it; a Buffer keeps bytes that are not UTF-8. */
export function fileUrl(path: string | Buffer): string {
  if (typeof path === "string") return pathToFileURL(path).href;
  return "file://" + [...path].map((b) => (b === 0x2f || /[A-Za-z0-9._~-]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : "%" + b.toString(16).toUpperCase().padStart(2, "0"))).join("");
}

/** Drops the files (paths or file URLs) onto the window with that label. */
export async function dropFiles(via: Page, label: string, files: (string | Buffer)[]): Promise<boolean> {
  const urls = files.map((f) => (typeof f === "string" && f.startsWith("file:") ? f : fileUrl(f)));
  const r = await via.invoke("plugin:test|drop", { label, urls });
  if (!r.ok) throw new Error(String(r.value));
  return (r.value as { accepted: boolean }).accepted;
}

/** Chooses the custom menu item with this id in the menu bar of that window. */
export async function chooseMenuItem(via: Page, label: string, id: string): Promise<void> {
  const r = await via.invoke("plugin:test|trigger_menu", { label, id });
  if (!r.ok) throw new Error(String(r.value));
}
