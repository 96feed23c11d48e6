import { describe, expect, it } from "vitest";
import { tidyMenu, type MenuEntry } from "./card-actions";
import { WindowActions } from "./window-actions";

describe("WindowActions", () => {
  it("asks the newest handler first, passes on when it declines, and forgets one unregistered", () => {
    const actions = new WindowActions();
    const calls: string[] = [];
    actions.register("delete", () => void calls.push("old"));
    const off = actions.register("delete", (t) => {
      calls.push(`new:${t?.length ?? "own"}`);
      return t === undefined ? false : undefined;
    });
    expect(actions.run("delete", [{ uuid: "a", extension: "gif" }])).toBe(true);
    expect(actions.run("delete")).toBe(true);
    off();
    actions.run("delete", []);
    expect(calls).toEqual(["new:1", "new:own", "old", "old"]);
    expect(actions.run("copy")).toBe(false);
    expect(actions.has("copy")).toBe(false);
  });

  it("takes its targets from the source it is given, the card alone without one", () => {
    const actions = new WindowActions();
    const a = { uuid: "a", extension: "gif" };
    const b = { uuid: "b", extension: "png" };
    expect(actions.targets()).toEqual([]);
    expect(actions.targetsFor(a)).toEqual([a]);
    actions.setTargetSource({ targets: () => [a, b], focused: () => b, targetsFor: (e) => (e.uuid === "a" ? [a, b] : [e]) });
    expect(actions.targetsFor(a)).toEqual([a, b]);
    expect(actions.targetsFor(b)).toEqual([b]);
  });
});

describe("tidyMenu", () => {
  const x: MenuEntry = { label: "x", action: () => {} };
  it.each<[MenuEntry[], number]>([
    [["separator", x, "separator"], 1],
    [[x, "separator", "separator", x], 3],
    [["separator", "separator"], 0],
    [[x, "separator", x], 3],
  ])("keeps separators only between entries (%#)", (entries, length) => {
    const out = tidyMenu(entries);
    expect(out).toHaveLength(length);
    expect(out[0]).not.toBe("separator");
    expect(out[out.length - 1]).not.toBe("separator");
  });
});
