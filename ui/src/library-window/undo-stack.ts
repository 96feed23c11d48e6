// The window's Undo and Redo: whatever can be taken back pushes an item here.
// Items run one at a time (an undo started while another runs waits for it),
// and an item may leave the stack on its own (a delete whose files went to the
// trash can no longer be undone).

export interface UndoItem {
  /** Takes the change back. */
  undo(): Promise<void>;
  /** Makes it again. */
  redo(): Promise<void>;
}

export class UndoStack {
  // Changed in place only: a step under way holds on to them.
  private readonly done: UndoItem[] = [];
  private readonly undone: UndoItem[] = [];
  private running: Promise<unknown> = Promise.resolve();

  /** A new change: it is the one Undo takes back next, and what was undone can no longer be redone. */
  push(item: UndoItem): void {
    this.done.push(item);
    this.undone.length = 0;
  }

  /** The item can no longer be undone or redone. */
  remove(item: UndoItem): void {
    for (const list of [this.done, this.undone]) {
      const i = list.indexOf(item);
      if (i >= 0) list.splice(i, 1);
    }
  }

  canUndo(): boolean {
    return this.done.length > 0;
  }

  canRedo(): boolean {
    return this.undone.length > 0;
  }

  /** Undoes the newest change, or the one given (a notification's own); false when there is none. */
  undo(item?: UndoItem): Promise<boolean> {
    return this.step(this.done, this.undone, item, (i) => i.undo());
  }

  /** Makes the change undone last again; false when there is none. */
  redo(): Promise<boolean> {
    return this.step(this.undone, this.done, undefined, (i) => i.redo());
  }

  private step(from: UndoItem[], to: UndoItem[], wanted: UndoItem | undefined, run: (i: UndoItem) => Promise<void>): Promise<boolean> {
    const next = this.running.then(async () => {
      const index = wanted ? from.lastIndexOf(wanted) : from.length - 1;
      if (index < 0) return false;
      const [item] = from.splice(index, 1);
      // One that fails is gone from both lists: what it left is not known.
      await run(item);
      to.push(item);
      return true;
    });
    this.running = next.catch(() => undefined);
    return next;
  }
}
