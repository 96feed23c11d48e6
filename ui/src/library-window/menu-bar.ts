// What the menu bar's items do in the library window, and the View menu's
// actions. The host sends each item the window carries out as the event
// "window-action" to the window it was chosen in; the settings window does
// not listen, so a choice made there does nothing.
import { useEffect, type RefObject } from "react";
import { invoke, listenWindow } from "../shell/core";
import { MAX_GRID_SIZE, MIN_GRID_SIZE } from "./grid/columns";
import { isTextField } from "./action-keys";
import { useWindowAction, type WindowAction, type WindowActions } from "./window-actions";

export const WINDOW_ACTION_EVENT = "window-action";

/** Items of the Edit menu that a text field carries out itself while it has the focus. */
const FIELD_EDITS = ["undo", "redo", "cut", "copy", "paste", "select-all"] as const;
type FieldEdit = (typeof FIELD_EDITS)[number];
const isFieldEdit = (name: string): name is FieldEdit => (FIELD_EDITS as readonly string[]).includes(name);

/** The actions the menu bar may ask for; anything else in the event is ignored. */
const MENU_ACTIONS: ReadonlySet<string> = new Set<WindowAction>([
  ...FIELD_EDITS,
  "delete",
  "toggle-sidebar",
  "larger-thumbnails",
  "smaller-thumbnails",
  "find",
  "shortcuts",
]);

function editField(name: FieldEdit | "delete"): void {
  // There is no engine action for the key Delete; the document's command is the same.
  if (name === "delete") {
    document.execCommand("forwardDelete");
    return;
  }
  invoke("plugin:window|edit", { action: name }).catch((e) => console.error("editing failed", name, e));
}

/**
 * Carries out a menu bar item: in a text field the Edit items act on the
 * field, as its keys do; otherwise the window's action runs, and an editing
 * item no region took (Copy with text selected on the page) falls to the web
 * view's own.
 */
export function runMenuAction(actions: WindowActions, name: string, focused: Element | null = document.activeElement): void {
  if (!MENU_ACTIONS.has(name)) return;
  if ((isFieldEdit(name) || name === "delete") && isTextField(focused)) {
    editField(name);
    return;
  }
  if (!actions.run(name as WindowAction) && isFieldEdit(name)) editField(name);
}

/** Listens for the menu bar's items for as long as the library window is mounted. */
export function useMenuBar(actions: WindowActions): void {
  useEffect(
    () =>
      listenWindow<{ action?: unknown }>(WINDOW_ACTION_EVENT, ({ payload }) => {
        if (typeof payload?.action === "string") runMenuAction(actions, payload.action);
      }),
    [actions],
  );
}

/** One step larger (fewer columns) or smaller, from a stored size that may be out of range. */
export function nextGridSize(gridSize: number, step: 1 | -1): number {
  const clamp = (n: number) => Math.min(MAX_GRID_SIZE, Math.max(MIN_GRID_SIZE, n));
  // From the size the grid shows (columns.ts reads a stored size the same way).
  const now = Number.isFinite(gridSize) ? clamp(Math.round(gridSize)) : 2;
  return clamp(now + step);
}

export interface ViewState {
  sidebarOpen: boolean;
  setSidebarOpen: (open: boolean) => Promise<void>;
  gridSize: number;
  setGridSize: (size: number) => Promise<void>;
  searchField: RefObject<HTMLInputElement>;
}

/** View › Show Sidebar (its check mark follows the setting), the thumbnail sizes and Search. */
export function useViewActions({ sidebarOpen, setSidebarOpen, gridSize, setGridSize, searchField }: ViewState): void {
  const report = (e: unknown) => console.error(e);
  useWindowAction("toggle-sidebar", () => void setSidebarOpen(!sidebarOpen).catch(report));
  useWindowAction("larger-thumbnails", () => {
    const next = nextGridSize(gridSize, 1);
    if (next !== gridSize) setGridSize(next).catch(report);
  });
  useWindowAction("smaller-thumbnails", () => {
    const next = nextGridSize(gridSize, -1);
    if (next !== gridSize) setGridSize(next).catch(report);
  });
  useWindowAction("find", () => {
    const field = searchField.current;
    if (!field) return false;
    field.focus();
    field.select();
  });
  useEffect(() => {
    // The macOS menu has no such item; the command says so, and that is all.
    invoke("plugin:window|set_menu_item_checked", { id: "toggle-sidebar", checked: sidebarOpen }).catch(() => {});
  }, [sidebarOpen]);
}
