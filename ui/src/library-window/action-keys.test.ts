import { describe, expect, it } from "vitest";
import { keyName } from "./action-keys";

describe("keyName", () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; shiftKey: boolean; altKey: boolean }> = {}) =>
    keyName({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  it.each([
    [key("c", { ctrlKey: true }), "Ctrl+C"],
    [key("Z", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+Z"],
    [key("+", { ctrlKey: true, shiftKey: true }), "Ctrl++"],
    [key("Delete"), "Delete"],
    [key(" "), " "],
    [key("/"), "/"],
    [key("Control", { ctrlKey: true }), null],
  ])("%s is %s", (got, want) => expect(got).toBe(want));
});
