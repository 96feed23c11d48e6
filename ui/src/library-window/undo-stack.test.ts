import { describe, expect, it } from "vitest";
import { UndoStack, type UndoItem } from "./undo-stack";

// Items that write what they do into one log; "fail" items reject.
function item(name: string, log: string[], fail = false): UndoItem {
  return {
    async undo() {
      await Promise.resolve();
      if (fail) throw new Error(`${name} failed`);
      log.push(`undo ${name}`);
    },
    async redo() {
      await Promise.resolve();
      log.push(`redo ${name}`);
    },
  };
}

describe("the undo stack", () => {
  it("undoes newest first, redoes what was undone last, and a new change ends the redos", async () => {
    const log: string[] = [];
    const s = new UndoStack();
    const [a, b, c] = ["a", "b", "c"].map((n) => item(n, log));
    s.push(a);
    s.push(b);
    expect(await s.undo()).toBe(true);
    expect(await s.undo()).toBe(true);
    expect(await s.undo()).toBe(false);
    expect(await s.redo()).toBe(true);
    s.push(c);
    expect(s.canRedo()).toBe(false);
    expect(await s.redo()).toBe(false);
    expect(await s.undo()).toBe(true);
    expect(log).toEqual(["undo b", "undo a", "redo a", "undo c"]);
  });

  it("undoes a named item out of turn, and never one that left the stack", async () => {
    const log: string[] = [];
    const s = new UndoStack();
    const [a, b] = ["a", "b"].map((n) => item(n, log));
    s.push(a);
    s.push(b);
    expect(await s.undo(a)).toBe(true);
    s.remove(b);
    expect(await s.undo(b)).toBe(false);
    expect(s.canUndo()).toBe(false);
    expect(await s.redo()).toBe(true);
    expect(log).toEqual(["undo a", "redo a"]);
  });

  it("runs one step at a time: two undos asked together take two items in turn", async () => {
    const log: string[] = [];
    const s = new UndoStack();
    s.push(item("a", log));
    s.push(item("b", log));
    expect(await Promise.all([s.undo(), s.undo(), s.undo()])).toEqual([true, true, false]);
    expect(log).toEqual(["undo b", "undo a"]);
  });

  it("drops an item whose undo fails, and goes on with the next", async () => {
    const log: string[] = [];
    const s = new UndoStack();
    s.push(item("a", log));
    s.push(item("bad", log, true));
    await expect(s.undo()).rejects.toThrow("bad failed");
    expect(s.canRedo()).toBe(false);
    expect(await s.undo()).toBe(true);
    expect(log).toEqual(["undo a"]);
  });
});
