// The grid's list as the preview walks it: the entries loaded so far, where
// an entry is among them, a way to ask for the next page, and the grid's own
// way to give a card the focus back (scrolled into view). The grid publishes
// each render; the preview reads it and hears when it changes.
import { createContext, useContext, useLayoutEffect, type RefObject } from "react";
import type { GridEntry } from "../../library/repository";

interface Published {
  entries: GridEntry[];
  index: ReadonlyMap<string, number>;
  more: () => void;
  focusCard: (uuid: string) => void;
  grid: RefObject<HTMLElement>;
}

export class GridList {
  private state: Published = {
    entries: [],
    index: new Map(),
    more: () => {},
    focusCard: () => {},
    grid: { current: null },
  };
  private listeners = new Set<() => void>();

  publish(next: Published): void {
    const changed = next.entries !== this.state.entries;
    this.state = next;
    if (changed) for (const l of [...this.listeners]) l();
  }

  /** Called whenever the loaded entries change (a page added, a list read again). */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get entries(): GridEntry[] {
    return this.state.entries;
  }

  indexOf(uuid: string): number {
    return this.state.index.get(uuid) ?? -1;
  }

  /** Asks for the page after the last one loaded; nothing happens at the end of the list or while a page loads. */
  more(): void {
    this.state.more();
  }

  focusCard(uuid: string): void {
    this.state.focusCard(uuid);
  }

  /** The entry of the card that holds the keyboard focus, if one does. */
  focusedEntry(): GridEntry | null {
    const active = document.activeElement;
    const grid = this.state.grid.current;
    if (!grid || !(active instanceof HTMLElement) || !grid.contains(active)) return null;
    const uuid = active.closest<HTMLElement>('[role="gridcell"]')?.dataset.uuid;
    const i = uuid === undefined ? -1 : this.indexOf(uuid);
    return i >= 0 ? this.state.entries[i] : null;
  }
}

export const GridListContext = createContext<GridList | null>(null);

/** The grid tells the window's GridList what it shows (a grid outside a library window has none to tell). */
export function usePublishGridList(
  entries: GridEntry[],
  index: ReadonlyMap<string, number>,
  more: () => void,
  focusCard: (uuid: string) => void,
  grid: RefObject<HTMLElement>,
): void {
  const list = useContext(GridListContext);
  useLayoutEffect(() => {
    list?.publish({ entries, index, more, focusCard, grid });
  }, [list, entries, index, more, focusCard, grid]);
}
