// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../shell/core";
import { ACTION_KEYS, MENU_KEYS, keyList } from "./action-keys";
import { WINDOW_ACTION_EVENT, nextGridSize, runMenuAction } from "./menu-bar";
import { WindowActions, type WindowAction } from "./window-actions";

let sent: [string, unknown][];
let emitToPage: (name: string, label: string, payload: string) => void;

beforeEach(() => {
  sent = [];
  // jsdom has no editing commands.
  document.execCommand = vi.fn(() => true);
  setTransport({
    label: "main",
    invoke: async (cmd, argsJson) => {
      sent.push([cmd, JSON.parse(argsJson)]);
      return "";
    },
    onEvent: (sink) => (emitToPage = sink),
  });
});
afterEach(() => {
  setTransport(null);
  document.body.innerHTML = "";
});

function windowWith(...names: WindowAction[]): { actions: WindowActions; ran: string[] } {
  const actions = new WindowActions();
  const ran: string[] = [];
  for (const n of names) actions.register(n, () => void ran.push(n));
  return { actions, ran };
}

const input = () => {
  const el = document.createElement("input");
  document.body.append(el);
  return el;
};
const button = () => document.body.appendChild(document.createElement("button"));

describe("a menu bar item", () => {
  it.each([
    // item, focus, registered, actions run, editing commands sent to the web view
    ["copy", "page", true, ["copy"], []],
    ["copy", "page", false, [], ["copy"]],
    ["copy", "field", true, [], ["copy"]],
    ["paste", "field", true, [], ["paste"]],
    ["select-all", "field", true, [], ["select-all"]],
    ["undo", "field", true, [], ["undo"]],
    ["redo", "page", true, ["redo"], []],
    ["delete", "page", true, ["delete"], []],
    ["delete", "page", false, [], []],
    ["delete", "field", true, [], []],
    ["find", "field", true, ["find"], []],
    ["larger-thumbnails", "page", true, ["larger-thumbnails"], []],
    ["toggle-sidebar", "button", true, ["toggle-sidebar"], []],
    ["export", "page", true, [], []], // not a menu bar item: ignored
    ["no-such-item", "page", true, [], []],
  ] as const)("%s with the focus on the %s (registered: %s) runs %j and edits %j", async (item, focus, registered, run, edits) => {
    const { actions, ran } = windowWith(...(registered && item !== "no-such-item" ? [item as WindowAction] : []));
    const focused = focus === "field" ? input() : focus === "button" ? button() : document.body;
    runMenuAction(actions, item, focused);
    await Promise.resolve();
    expect(ran).toEqual(run);
    expect(sent.filter(([c]) => c === "plugin:window|edit").map(([, a]) => (a as { action: string }).action)).toEqual(edits);
  });

  it("in a field, Delete deletes forward in the field itself", () => {
    const { actions, ran } = windowWith("delete");
    const field = input();
    const exec = vi.mocked(document.execCommand);
    runMenuAction(actions, "delete", field);
    expect(exec).toHaveBeenCalledWith("forwardDelete");
    expect(ran).toEqual([]);
  });

  it("arrives as the host's event for this window", async () => {
    const { useMenuBar } = await import("./menu-bar");
    const { renderHook } = await import("@testing-library/react");
    const { actions, ran } = windowWith("shortcuts");
    const { unmount } = renderHook(() => useMenuBar(actions));
    emitToPage(WINDOW_ACTION_EVENT, "main", JSON.stringify({ action: "shortcuts" }));
    emitToPage(WINDOW_ACTION_EVENT, "main", JSON.stringify({ action: 3 }));
    emitToPage(WINDOW_ACTION_EVENT, "main", "null");
    unmount();
    emitToPage(WINDOW_ACTION_EVENT, "main", JSON.stringify({ action: "shortcuts" }));
    expect(ran).toEqual(["shortcuts"]);
  });
});

describe("thumbnail sizes", () => {
  it.each([
    [2, 1, 3],
    [3, 1, 4],
    [4, 1, 4],
    [1, -1, 0],
    [0, -1, 0],
    [7, -1, 3], // a stored size out of range counts as the nearest valid one
    [-3, 1, 1],
    [2.6, 1, 4],
    [Number.NaN, 1, 3],
  ] as const)("from %s a step of %s gives %s", (from, step, to) => {
    expect(nextGridSize(from, step)).toBe(to);
  });
});

describe("the list of keys", () => {
  it("names every key of both tables once, under what it does", () => {
    const lines = keyList();
    const all = lines.flatMap((l) => l.keys);
    expect(all.length).toBe(new Set(all).size);
    expect(all.length).toBe(ACTION_KEYS.length + MENU_KEYS.length);
    expect(lines.find((l) => l.label === "Redo")?.keys).toEqual(["Ctrl+Shift+Z", "Ctrl+Y"]);
    expect(lines.find((l) => l.label === "Import...")?.keys).toEqual(["Ctrl+O", "Ctrl+I"]);
    expect(lines.find((l) => l.label === "Preview")?.keys).toEqual(["Space"]);
  });
});
