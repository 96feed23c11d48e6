import { describe, expect, it } from "vitest";
import { Selection } from "./selection";

const listed = ["a", "b", "c", "d", "e", "f"].map((uuid) => ({ uuid, extension: "gif" }));
const at = (i: number) => listed[i];
const plain = { toggle: false, range: false };
const ctrl = { toggle: true, range: false };
const shift = { toggle: false, range: true };
const ctrlShift = { toggle: true, range: true };

describe("selection", () => {
  it.each([
    { what: "Ctrl+click toggles cards in and out", steps: (s: Selection) => [s.click(at(1), ctrl), s.click(at(3), ctrl), s.click(at(1), ctrl)], uuids: ["d"] },
    { what: "Shift+click ranges from the last clicked card", steps: (s: Selection) => [s.click(at(4), ctrl), s.click(at(1), shift)], uuids: ["b", "c", "d", "e"] },
    { what: "a plain click sets where a range starts", steps: (s: Selection) => [s.setAnchor("c"), s.click(at(0), shift)], uuids: ["a", "b", "c"] },
    {
      what: "a second Shift+click ranges from the same card, replacing the first range",
      steps: (s: Selection) => [s.click(at(2), ctrl), s.click(at(5), shift), s.click(at(0), shift)],
      uuids: ["a", "b", "c"],
    },
    { what: "Ctrl+Shift+click adds the range", steps: (s: Selection) => [s.click(at(0), ctrl), s.click(at(4), ctrl), s.click(at(5), ctrlShift)], uuids: ["a", "e", "f"] },
    { what: "Shift+click with no card clicked before takes the card alone", steps: (s: Selection) => [s.click(at(3), shift)], uuids: ["d"] },
    { what: "a plain click changes nothing", steps: (s: Selection) => [s.click(at(3), ctrl), s.click(at(1), plain)], uuids: ["d"] },
    { what: "Shift with the arrows extends from where the focus was", steps: (s: Selection) => [s.extend(at(2), at(3)), s.extend(at(3), at(4))], uuids: ["c", "d", "e"] },
    { what: "with nothing selected, from the focus wherever the last click was", steps: (s: Selection) => [s.setAnchor("a"), s.extend(at(3), at(4))], uuids: ["d", "e"] },
    { what: "and back over the anchor", steps: (s: Selection) => [s.extend(at(2), at(3)), s.extend(at(3), at(1))], uuids: ["b", "c"] },
  ])("$what", ({ steps, uuids }) => {
    const s = new Selection();
    s.setListed(listed);
    steps(s);
    expect(s.targets().map((e) => e.uuid)).toEqual(uuids);
  });

  it("answers targets in grid order, unloaded entries after in their own order, else the focused card", () => {
    const s = new Selection();
    s.setListed(listed);
    expect(s.targets()).toEqual([]);
    s.setFocused(at(2));
    expect(s.targets()).toEqual([at(2)]);
    s.replace([{ uuid: "z", extension: "png" }, at(4), { uuid: "y", extension: "jpg" }, at(0)]);
    expect(s.targets().map((e) => e.uuid)).toEqual(["a", "e", "z", "y"]);
    expect(s.targetsFor(at(4)).map((e) => e.uuid)).toEqual(["a", "e", "z", "y"]);
    expect(s.targetsFor(at(1))).toEqual([at(1)]);
    s.retain((u) => u !== "z");
    expect(s.uuids()).toEqual(["e", "y", "a"]);
    expect(s.clear()).toBe(true);
    expect(s.clear()).toBe(false);
  });
});
