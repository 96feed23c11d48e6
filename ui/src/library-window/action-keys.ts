// The library window's keys, each an action by name (window-actions.ts). A
// key typed into a text field stays the field's own, except the search key.
import { useEffect } from "react";
import type { WindowAction, WindowActions } from "./window-actions";

/** "Ctrl+" is Control on Linux and Command on macOS. */
export const ACTION_KEYS: { keys: string; action: WindowAction; inFields?: boolean }[] = [
  { keys: "Ctrl+C", action: "copy" },
  { keys: "Ctrl+X", action: "cut" },
  { keys: "Ctrl+V", action: "paste" },
  { keys: "Delete", action: "delete" },
  { keys: "Ctrl+A", action: "select-all" },
  { keys: "Escape", action: "clear-selection" },
  { keys: "Ctrl+Z", action: "undo" },
  { keys: "Ctrl+Shift+Z", action: "redo" },
  { keys: "Ctrl+Y", action: "redo" },
  { keys: " ", action: "preview" },
  { keys: "Ctrl+F", action: "find", inFields: true },
  { keys: "/", action: "find" },
  { keys: "Ctrl+=", action: "larger-thumbnails", inFields: true },
  { keys: "Ctrl++", action: "larger-thumbnails", inFields: true },
  { keys: "Ctrl+-", action: "smaller-thumbnails", inFields: true },
];

/**
 * The keys the menu bar has to itself (Qt takes them before the page sees
 * them), for the list of keys people are shown; the rest of the menu's keys
 * are the page's, above.
 */
export const MENU_KEYS: { keys: string; label: string }[] = [
  { keys: "Ctrl+O", label: "Import..." },
  { keys: "Ctrl+I", label: "Import..." },
  { keys: "Ctrl+Shift+I", label: "Import Folder..." },
  { keys: "Ctrl+,", label: "Preferences..." },
  { keys: "F11", label: "Full Screen" },
  { keys: "Ctrl+Q", label: "Quit" },
];

/** What each action is called in the list of keys. */
export const ACTION_LABELS: Record<WindowAction, string> = {
  copy: "Copy",
  cut: "Cut",
  paste: "Paste",
  delete: "Delete",
  "select-all": "Select All",
  "clear-selection": "Clear the selection",
  undo: "Undo",
  redo: "Redo",
  preview: "Preview",
  inspect: "Inspect",
  "add-tags": "Add Tags...",
  "remove-tags": "Remove Tags...",
  export: "Export...",
  find: "Search",
  "toggle-sidebar": "Show Sidebar",
  "larger-thumbnails": "Larger Thumbnails",
  "smaller-thumbnails": "Smaller Thumbnails",
  shortcuts: "Keyboard Shortcuts",
};

const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);

/** The key as ACTION_KEYS spells it ("Ctrl+Shift+Z"), or null for a key on its own that is a modifier. */
export function keyName(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): string | null {
  if (["Control", "Meta", "Shift", "Alt"].includes(e.key)) return null;
  const ctrl = isMac ? e.metaKey : e.ctrlKey;
  const key = e.key.length === 1 ? e.key.toUpperCase() : e.key;
  // Shift is part of the character for symbols ("+", "?"), and named only with letters and named keys.
  const shiftNamed = e.shiftKey && (key.length > 1 || /[A-Z]/.test(key));
  return `${e.altKey ? "Alt+" : ""}${ctrl ? "Ctrl+" : ""}${shiftNamed ? "Shift+" : ""}${key}`;
}

/** A key as people read it: "Space" for " ", "Cmd+" for "Ctrl+" on macOS. */
export function keyLabel(keys: string): string {
  if (keys === " ") return "Space";
  return isMac ? keys.replace(/^Ctrl\+/, "Cmd+").replace(/\+Ctrl\+/, "+Cmd+") : keys;
}

/** Every key of the library window, one line per thing it does, in the order of the tables. */
export function keyList(): { label: string; keys: string[] }[] {
  const lines = new Map<string, string[]>();
  const add = (label: string, keys: string) => lines.set(label, [...(lines.get(label) ?? []), keyLabel(keys)]);
  for (const { keys, label } of MENU_KEYS) add(label, keys);
  for (const { keys, action } of ACTION_KEYS) add(ACTION_LABELS[action], keys);
  return [...lines].map(([label, keys]) => ({ label, keys }));
}

export function isTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return !["checkbox", "radio", "button", "submit", "range", "color", "file"].includes(el.type);
  return el instanceof HTMLElement && el.isContentEditable;
}

/** Listens on the window for as long as the library window is mounted. A region that took a key first (preventDefault) keeps it. */
export function useActionKeys(actions: WindowActions): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing) return;
      const name = keyName(e);
      if (name === null) return;
      const binding = ACTION_KEYS.find((b) => b.keys.toUpperCase() === name.toUpperCase());
      if (!binding) return;
      if (!binding.inFields && isTextField(document.activeElement)) return;
      // A button or a chip keeps Space and the like for itself.
      if (binding.keys === " " && document.activeElement instanceof HTMLButtonElement) return;
      if (actions.run(binding.action)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [actions]);
}
