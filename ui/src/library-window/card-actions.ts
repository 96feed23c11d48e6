// What a card does beyond a click: its thumbnail drags out as the library
// file under the entry's name, and its context menu inspects, reveals,
// exports or deletes the entry.
import { useMemo, type DragEvent, type MouseEvent } from "react";
import { useAppDir } from "../app/contexts";
import { useBus, type EventBus } from "../app/bus";
import { libraryFilePath, thumbnailPath } from "../library/layout";
import { namedEntries, outgoingFiles } from "../library/named-files";
import type { LibraryRepository } from "../library/repository";
import { reveal, revealLabel } from "../library/reveal";
import { useRepository } from "../library/useRepository";
import { MENU_CLOSED, popupMenu, type MenuItem } from "../shell/context-menu";
import { listenWindow, type UnlistenFn } from "../shell/core";
import { startDrag } from "../shell/drag";
import { exportEntries } from "./export";
import type { CardActions } from "./regions/Grid";
import { useWindowAction, useWindowActions, type EntryRef, type WindowAction, type WindowActions } from "./window-actions";

/** One entry of an action menu: a label with its action, or a separator. */
export type MenuEntry = { label: string; action: () => void } | "separator";

// How long the entries of a closed menu still listen: the component may report
// the close before the chosen entry's event, which must still run.
export const LATE_CHOICE_MS = 1000;

interface MenuSession {
  unlisten: UnlistenFn[];
  chosen: boolean;
  timer?: ReturnType<typeof setTimeout>;
}

let openSession: MenuSession | null = null;

function endSession(session: MenuSession): void {
  clearTimeout(session.timer);
  for (const u of session.unlisten.splice(0)) u();
  if (openSession === session) openSession = null;
}

/**
 * Shows a native menu of the entries at the pointer and runs the action of
 * the one chosen (at most one). Each entry with an action listens on an event
 * named after its position, "root_context_menu_item_<n>"; every listener goes
 * once the menu has closed.
 */
export async function showActionMenu(entries: MenuEntry[]): Promise<void> {
  // Only one menu is open at a time; the names of the entries' events repeat.
  if (openSession) endSession(openSession);
  const session: MenuSession = { unlisten: [], chosen: false };
  openSession = session;
  let shown = false;
  const items: MenuItem[] = entries.map((entry, n) => {
    if (entry === "separator") return { is_separator: true };
    const event = `root_context_menu_item_${n}`;
    session.unlisten.push(
      listenWindow(event, () => {
        if (session.chosen) return;
        session.chosen = true;
        try {
          entry.action();
        } finally {
          if (session.timer !== undefined) endSession(session);
        }
      }),
    );
    return { label: entry.label, event };
  });
  session.unlisten.push(
    listenWindow(MENU_CLOSED, () => {
      // A close before this menu was answered is an earlier menu's.
      if (!shown || session.timer !== undefined) return;
      if (session.chosen) endSession(session);
      else session.timer = setTimeout(() => endSession(session), LATE_CHOICE_MS);
    }),
  );
  try {
    await popupMenu(items);
    shown = true;
  } catch (e) {
    endSession(session);
    throw e;
  }
}

/**
 * The entry's file as other programs should get it: under its name, or the
 * library file itself when that cannot be made (the drag still works).
 */
async function fileToHandOver(repo: LibraryRepository, dataDir: string, uuid: string, extension: string): Promise<string> {
  try {
    const [path] = await outgoingFiles(dataDir, await namedEntries(repo, [{ uuid, extension }]));
    if (path) return path;
  } catch (e) {
    console.warn("the file goes out under its library name:", uuid, e);
  }
  return libraryFilePath(dataDir, uuid, extension);
}

/**
 * Drags the entry's file out of the window, under the entry's name. "drag:start" goes out
 * before the drag is asked for and "drag:end" exactly once after it, also when
 * the drag cannot start at all, or drops would stay ignored until a restart.
 */
export async function dragEntryOut(bus: EventBus, repo: LibraryRepository, dataDir: string, uuid: string, extension: string): Promise<void> {
  bus.post({ type: "drag:start" });
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    bus.post({ type: "drag:end" });
  };
  try {
    // The card passes "" while its row is still loading, and for rows older
    // than extensions; the row says which it is.
    const ext = extension || ((await repo.getEntry(uuid))?.extension ?? "");
    const file = await fileToHandOver(repo, dataDir, uuid, ext);
    try {
      await startDrag({ items: [file], icon: thumbnailPath(dataDir, uuid) }, end);
    } catch (e) {
      // An entry whose thumbnail could not be made still drags, under its own picture.
      if (!String(e).includes("drag image not found")) throw e;
      await startDrag({ items: [file], icon: file }, end);
    }
  } catch (e) {
    end();
    throw e;
  }
}

/** Separators only between entries: none first, last or twice in a row. */
export function tidyMenu(entries: MenuEntry[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const entry of entries) {
    if (entry === "separator" && (out.length === 0 || out[out.length - 1] === "separator")) continue;
    out.push(entry);
  }
  if (out[out.length - 1] === "separator") out.pop();
  return out;
}

/**
 * The card actions of the library window's grid. The context menu applies to
 * the selection when the card is in it, else to the card alone, and offers
 * what the window's regions have registered for.
 */
export function useCardActions(actions: WindowActions): CardActions {
  const bus = useBus();
  const repo = useRepository();
  const dataDir = useAppDir();
  return useMemo<CardActions>(
    () => ({
      onDragStart(uuid: string, extension: string, e: DragEvent) {
        // Only the native file drag: the web view's own would carry the thumbnail's URL.
        e.preventDefault();
        e.stopPropagation();
        dragEntryOut(bus, repo, dataDir, uuid, extension).catch((err) => console.error("drag out failed", uuid, err));
      },
      onContextMenu(uuid: string, extension: string, e: MouseEvent) {
        e.preventDefault();
        e.stopPropagation();
        const card: EntryRef = { uuid, extension };
        const targets = actions.targetsFor(card);
        const entry = (name: WindowAction, label: string, on: EntryRef[] = targets): MenuEntry[] =>
          actions.has(name) ? [{ label, action: () => void actions.run(name, on) }] : [];
        const entries: MenuEntry[] = [
          ...entry("preview", "Preview", [card]),
          ...entry("inspect", "Inspect", [card]),
          ...entry("copy", "Copy"),
          {
            label: revealLabel(),
            action: () => {
              (async () => {
                const ext = extension || ((await repo.getEntry(uuid))?.extension ?? "");
                await reveal(libraryFilePath(dataDir, uuid, ext));
              })().catch((err) => console.error("reveal failed", uuid, err));
            },
          },
          ...entry("export", "Export..."),
          "separator",
          ...entry("add-tags", "Add Tags..."),
          ...entry("remove-tags", "Remove Tags..."),
          "separator",
          ...entry("delete", "Delete"),
        ];
        showActionMenu(tidyMenu(entries)).catch((err) => console.error("context menu failed", uuid, err));
      },
    }),
    [bus, repo, dataDir, actions],
  );
}

/**
 * The actions every library window has from the start: inspect, export, and a
 * delete straight to the trash (for each entry, as the card's menu always did).
 */
export function useBasicEntryActions(onInspect: (uuid: string) => void): void {
  const actions = useWindowActions();
  const repo = useRepository();
  const dataDir = useAppDir();
  useWindowAction("inspect", (targets) => {
    const [first] = targets ?? actions.targets();
    if (!first) return false;
    onInspect(first.uuid);
  });
  useWindowAction("export", (targets) => {
    const list = targets ?? actions.targets();
    if (list.length === 0) return false;
    exportEntries(repo, dataDir, list).catch((err) => console.error("export failed", err));
  });
  useWindowAction("delete", (targets) => {
    const list = targets ?? actions.targets();
    if (list.length === 0) return false;
    for (const { uuid } of list) repo.removeEntry(uuid, { trash: true }).catch((err) => console.error("delete failed", uuid, err));
  });
}
