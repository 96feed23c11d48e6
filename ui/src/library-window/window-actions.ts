// What the library window can do to its entries and itself, by name. The
// menu bar, the keys, the card's context menu and the notifications all ask
// for an action here; the region that can carry it out registers for it. So a
// key, a menu item and a context-menu entry never disagree about what "Delete"
// or "Copy" means, and none of them needs to know which region does it.
import { createContext, useContext, useEffect, useRef } from "react";
import type { GridEntry } from "../library/repository";

/** An entry as the actions take it: its identifier and its file's extension. */
export type EntryRef = GridEntry;

export type WindowAction =
  | "copy"
  | "cut"
  | "paste"
  | "delete"
  | "select-all"
  | "clear-selection"
  | "undo"
  | "redo"
  | "preview"
  | "inspect"
  | "add-tags"
  | "remove-tags"
  | "export"
  | "find"
  | "toggle-sidebar"
  | "larger-thumbnails"
  | "smaller-thumbnails"
  | "shortcuts";

/**
 * Carries out an action. `targets` are the entries it applies to when the
 * caller named them (a card's context menu); otherwise the handler takes the
 * window's own targets (`WindowActions.targets()`).
 * Answering false passes the action on to the handler registered before.
 */
export type ActionHandler = (targets?: EntryRef[]) => void | boolean;

/** The entries the window's actions apply to when no caller names them. */
export interface TargetSource {
  /** The selection in grid order when there is one, else the focused card's entry, else none. */
  targets(): EntryRef[];
  /** The entries a context menu on this card applies to: the selection when the card is in it, else the card alone. */
  targetsFor(entry: EntryRef): EntryRef[];
  /** The card with the keyboard focus (or the one last focused), if any. */
  focused(): EntryRef | null;
}

const noTargets: TargetSource = {
  targets: () => [],
  focused: () => null,
  targetsFor: (entry) => [entry],
};

export class WindowActions {
  private handlers = new Map<WindowAction, ActionHandler[]>();
  private source: TargetSource = noTargets;

  /** The latest registration for a name is asked first. */
  register(name: WindowAction, handler: ActionHandler): () => void {
    const list = this.handlers.get(name) ?? [];
    list.push(handler);
    this.handlers.set(name, list);
    return () => {
      const now = this.handlers.get(name);
      const i = now?.lastIndexOf(handler) ?? -1;
      if (now && i >= 0) now.splice(i, 1);
    };
  }

  has(name: WindowAction): boolean {
    return (this.handlers.get(name)?.length ?? 0) > 0;
  }

  /** Runs the action; false when nothing registered took it. */
  run(name: WindowAction, targets?: EntryRef[]): boolean {
    const list = [...(this.handlers.get(name) ?? [])].reverse();
    for (const handler of list) {
      if (handler(targets) !== false) return true;
    }
    return false;
  }

  /** The selection (or whatever stands for it) tells the actions what they apply to. */
  setTargetSource(source: TargetSource | null): void {
    this.source = source ?? noTargets;
  }

  targets(): EntryRef[] {
    return this.source.targets();
  }

  targetsFor(entry: EntryRef): EntryRef[] {
    return this.source.targetsFor(entry);
  }

  focused(): EntryRef | null {
    return this.source.focused();
  }
}

export const WindowActionsContext = createContext<WindowActions | null>(null);

export function useWindowActions(): WindowActions {
  const actions = useContext(WindowActionsContext);
  if (!actions) throw new Error("useWindowActions needs a WindowActionsContext provider");
  return actions;
}

/** Registers the handler for as long as the component is mounted; the newest handler is always the one called. */
export function useWindowAction(name: WindowAction, handler: ActionHandler): void {
  const actions = useWindowActions();
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => actions.register(name, (targets) => latest.current(targets)), [actions, name]);
}
