// The library window's selection: which entries the next bulk action takes.
// Plain TypeScript, so the grid renders from it and the actions read it
// without either owning the other. Entries are kept with their extensions in
// the order they were chosen (for Select All, the query's order); the grid's
// loaded list gives them their order on screen.
import type { EntryRef } from "../window-actions";

export interface ClickKind {
  /** Ctrl (Command on macOS): the card in or out of the selection. */
  toggle: boolean;
  /** Shift: the range from the last clicked card. */
  range: boolean;
}

export class Selection {
  private chosen = new Map<string, string>();
  private anchor: string | null = null;
  private listed: EntryRef[] = [];
  private position = new Map<string, number>();
  private focusedEntry: EntryRef | null = null;
  private listeners = new Set<() => void>();
  private version = 0;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Changes with every change of what is selected (for useSyncExternalStore). */
  readonly snapshot = (): number => this.version;

  get size(): number {
    return this.chosen.size;
  }

  has(uuid: string): boolean {
    return this.chosen.has(uuid);
  }

  /** The grid's loaded list, in its order. */
  setListed(entries: EntryRef[]): void {
    this.listed = entries;
    this.position = new Map(entries.map((e, i) => [e.uuid, i]));
  }

  setFocused(entry: EntryRef | null): void {
    this.focusedEntry = entry;
  }

  focused(): EntryRef | null {
    return this.focusedEntry;
  }

  /** A plain click opens the card, and a Shift+click after it ranges from there. */
  setAnchor(uuid: string): void {
    this.anchor = uuid;
  }

  /** A click with modifiers on a listed card. */
  click(entry: EntryRef, how: ClickKind): void {
    if (how.range) {
      const range = this.range(this.anchor ?? entry.uuid, entry.uuid);
      if (!how.toggle) this.chosen.clear();
      for (const e of range) this.chosen.set(e.uuid, e.extension);
      // The anchor stays, so the next Shift+click ranges from the same card.
      this.anchor ??= entry.uuid;
    } else if (how.toggle) {
      if (this.chosen.has(entry.uuid)) this.chosen.delete(entry.uuid);
      else this.chosen.set(entry.uuid, entry.extension);
      this.anchor = entry.uuid;
    } else {
      return;
    }
    this.changed();
  }

  /** Shift with an arrow key: the selection becomes the range from the anchor (else where the focus was) to the card reached. */
  extend(from: EntryRef, to: EntryRef): void {
    if (this.chosen.size === 0 || this.anchor === null || !this.position.has(this.anchor)) this.anchor = from.uuid;
    this.chosen.clear();
    for (const e of this.range(this.anchor, to.uuid)) this.chosen.set(e.uuid, e.extension);
    this.changed();
  }

  /** Everything the query matches, in its order. */
  replace(entries: EntryRef[]): void {
    this.chosen = new Map(entries.map((e) => [e.uuid, e.extension]));
    this.changed();
  }

  /** False when nothing was selected. */
  clear(): boolean {
    if (this.chosen.size === 0) return false;
    this.chosen.clear();
    this.changed();
    return true;
  }

  /** Keeps only the entries the test passes (entries that left the library go). */
  retain(keep: (uuid: string) => boolean): void {
    const before = this.chosen.size;
    for (const uuid of [...this.chosen.keys()]) if (!keep(uuid)) this.chosen.delete(uuid);
    if (this.chosen.size !== before) this.changed();
  }

  uuids(): string[] {
    return [...this.chosen.keys()];
  }

  /** The selection in grid order (entries not loaded after, in the order they were selected), else the focused card. */
  targets(): EntryRef[] {
    if (this.chosen.size === 0) return this.focusedEntry ? [this.focusedEntry] : [];
    const inGrid: EntryRef[] = [];
    for (const e of this.listed) if (this.chosen.has(e.uuid)) inGrid.push({ uuid: e.uuid, extension: this.chosen.get(e.uuid) || e.extension });
    if (inGrid.length === this.chosen.size) return inGrid;
    const rest = [...this.chosen].filter(([uuid]) => !this.position.has(uuid)).map(([uuid, extension]) => ({ uuid, extension }));
    return inGrid.concat(rest);
  }

  /** A context menu's entries: the selection when the card is in it, else the card alone. */
  targetsFor(entry: EntryRef): EntryRef[] {
    return this.chosen.has(entry.uuid) ? this.targets() : [entry];
  }

  private range(from: string, to: string): EntryRef[] {
    const a = this.position.get(from);
    const b = this.position.get(to);
    if (b === undefined) return [];
    if (a === undefined) return [this.listed[b]];
    return this.listed.slice(Math.min(a, b), Math.max(a, b) + 1);
  }

  private changed(): void {
    this.version++;
    for (const l of [...this.listeners]) l();
  }
}
