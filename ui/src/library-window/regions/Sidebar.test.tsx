// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { TypeFilter } from "../../library/repository";
import type { ListFilter } from "../grid/query";
import { openTestLibrary, type TestLibrary } from "../../library/test-support/test-library";
import type { SettingsValues } from "../../settings/SettingsStoreContext";
import { WithLibrary } from "../test-support/with-library";
import { Sidebar } from "./Sidebar";
import { clickKind } from "./tag-filters";

let lib: TestLibrary;
beforeEach(async () => {
  lib = await openTestLibrary();
});
afterEach(async () => {
  cleanup();
  await lib.close();
});

interface Harness {
  /** Every report, in order: ["included", [...]] or ["excluded", [...]] or ["type", value]. */
  reports: Array<[string, unknown]>;
  rerender(props: { show?: boolean; typeFilter?: TypeFilter | null; listFilter?: ListFilter | null; settings?: Partial<SettingsValues> }): void;
}

interface MountProps {
  show?: boolean;
  typeFilter?: TypeFilter | null;
  listFilter?: ListFilter | null;
  settings?: Partial<SettingsValues>;
}

function mount({ show = true, typeFilter = null, listFilter = null, settings = {} }: MountProps = {}): Harness {
  const reports: Array<[string, unknown]> = [];
  const ui = (p: Required<MountProps>) => (
    <WithLibrary lib={lib} settings={p.settings}>
      <Sidebar
        show={p.show}
        typeFilter={p.typeFilter}
        onIncludedChange={(t) => reports.push(["included", t])}
        onExcludedChange={(t) => reports.push(["excluded", t])}
        setTypeFilter={(f) => reports.push(["type", f])}
        listFilter={p.listFilter}
        setListFilter={(f) => reports.push(["list", f])}
      />
    </WithLibrary>
  );
  let current = { show, typeFilter, listFilter, settings };
  const r = render(ui(current));
  return {
    reports,
    rerender(next) {
      current = { ...current, ...next };
      r.rerender(ui(current));
    },
  };
}

const chip = (name: string) => screen.getByRole("button", { name });
const tagChips = () => [...document.querySelectorAll<HTMLElement>("button[data-tag]")].map((b) => b.dataset.tag);
/** How a chip shows its marks: "+" included (bordered), "-" excluded (struck). */
const markOf = (name: string) => {
  const b = chip(name);
  return (b.getAttribute("aria-pressed") === "true" ? "+" : "") + (b.className.includes("line-through") ? "-" : "");
};

type Keys = Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>>;
const PLAIN: Keys = {};
const CTRL: Keys = { ctrlKey: true };
const ALT: Keys = { altKey: true };
const SHIFT: Keys = { shiftKey: true };

describe("clicking tags", () => {
  beforeEach(async () => {
    await lib.seed([{ tags: ["cat", "dog"] }, { tags: ["bird"] }]);
  });

  // Each case: clicks in order, then the last click's reports and the marks shown.
  it.each<{ name: string; clicks: Array<[string, Keys]>; last: Array<[string, unknown]>; marks: Record<string, string> }>([
    { name: "plain on a tag: it alone is included", clicks: [["cat", PLAIN]], last: [["included", ["cat"]], ["excluded", []]], marks: { cat: "+", dog: "" } },
    { name: "plain on the included tag again: both lists cleared", clicks: [["cat", PLAIN], ["cat", PLAIN]], last: [["included", []], ["excluded", []]], marks: { cat: "" } },
    { name: "plain on an excluded tag: it alone is included, exclusions cleared", clicks: [["dog", ALT], ["bird", ALT], ["dog", PLAIN]], last: [["included", ["dog"]], ["excluded", []]], marks: { dog: "+", bird: "" } },
    { name: "plain on another tag replaces the inclusion", clicks: [["cat", CTRL], ["dog", CTRL], ["bird", PLAIN]], last: [["included", ["bird"]], ["excluded", []]], marks: { cat: "", dog: "", bird: "+" } },
    { name: "Ctrl adds to the included tags in click order", clicks: [["dog", CTRL], ["cat", CTRL]], last: [["included", ["dog", "cat"]]], marks: { cat: "+", dog: "+" } },
    { name: "Ctrl on an included tag removes it alone", clicks: [["dog", CTRL], ["cat", CTRL], ["bird", CTRL], ["cat", CTRL]], last: [["included", ["dog", "bird"]]], marks: { cat: "", dog: "+", bird: "+" } },
    { name: "Alt excludes, keeping inclusions", clicks: [["cat", PLAIN], ["cat", ALT]], last: [["excluded", ["cat"]]], marks: { cat: "+-" } },
    { name: "Shift excludes like Alt", clicks: [["cat", CTRL], ["dog", SHIFT]], last: [["excluded", ["dog"]]], marks: { cat: "+", dog: "-" } },
    { name: "Alt on an excluded tag takes the exclusion back", clicks: [["cat", ALT], ["dog", SHIFT], ["cat", ALT]], last: [["excluded", ["dog"]]], marks: { cat: "", dog: "-" } },
    { name: "Shift on an excluded tag takes the exclusion back", clicks: [["cat", SHIFT], ["cat", SHIFT]], last: [["excluded", []]], marks: { cat: "" } },
    { name: "Alt with Ctrl toggles exclusion", clicks: [["cat", { ctrlKey: true, altKey: true }]], last: [["excluded", ["cat"]]], marks: { cat: "-" } },
    { name: "Shift with Ctrl toggles exclusion", clicks: [["cat", { ctrlKey: true, shiftKey: true }]], last: [["excluded", ["cat"]]], marks: { cat: "-" } },
    { name: "the Command key is no modifier outside macOS", clicks: [["cat", CTRL], ["dog", { metaKey: true }]], last: [["included", ["dog"]], ["excluded", []]], marks: { cat: "", dog: "+" } },
  ])("$name", async ({ clicks, last, marks }) => {
    const h = mount();
    await screen.findByRole("button", { name: "bird" });
    for (const [tag, keys] of clicks.slice(0, -1)) fireEvent.click(chip(tag), keys);
    h.reports.length = 0;
    const [tag, keys] = clicks[clicks.length - 1];
    fireEvent.click(chip(tag), keys);
    expect(h.reports).toEqual(last);
    for (const [tag, mark] of Object.entries(marks)) expect(markOf(tag), tag).toBe(mark);
  });

  it.each([
    { keys: { metaKey: true }, kind: "toggle-include" },
    { keys: { ctrlKey: true }, kind: "only" },
    { keys: { altKey: true, metaKey: true }, kind: "toggle-exclude" },
    { keys: { shiftKey: true }, kind: "toggle-exclude" },
  ])("on macOS, $keys is $kind", ({ keys, kind }) => {
    expect(clickKind({ altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...keys }, true)).toBe(kind);
  });

  it("explains the modifiers on the Tags heading", async () => {
    mount();
    expect(screen.getByRole("heading", { name: "Tags" }).title).toBe("Ctrl-click to add, Alt- or Shift-click to exclude");
  });

  it("reloads the tags on tags:changed; a tag that vanished stays in effect until a plain click", async () => {
    const [zebraEntry] = await lib.seed([{ tags: ["zebra"] }]);
    const h = mount();
    await screen.findByRole("button", { name: "zebra" });
    fireEvent.click(chip("zebra"), CTRL);
    fireEvent.click(chip("bird"), ALT);
    h.reports.length = 0;

    // zebra loses its last entry: the repository posts tags:changed.
    await act(() => lib.repo.setTagsForEntry(zebraEntry, ["fish"]));
    await screen.findByRole("button", { name: "fish" });
    expect(screen.queryByRole("button", { name: "zebra" })).toBeNull();
    expect(h.reports).toEqual([]);
    expect(markOf("bird")).toBe("-");

    // Ctrl keeps building on the vanished inclusion; a plain click replaces both lists.
    fireEvent.click(chip("fish"), CTRL);
    expect(h.reports).toEqual([["included", ["zebra", "fish"]]]);
    fireEvent.click(chip("cat"), PLAIN);
    expect(h.reports.slice(1)).toEqual([["included", ["cat"]], ["excluded", []]]);
  });

  it("keeps the marks and follows the tags while the panel is closed", async () => {
    const h = mount();
    await screen.findByRole("button", { name: "cat" });
    fireEvent.click(chip("cat"), CTRL);
    fireEvent.click(chip("dog"), SHIFT);

    h.rerender({ show: false });
    await waitFor(() => expect(screen.queryByRole("complementary")).toBeNull());
    await act(async () => {
      await lib.repo.setTagsForEntry((await lib.seed([{}]))[0], ["eel"]);
    });
    h.rerender({ show: true });

    await screen.findByRole("button", { name: "eel" });
    expect([markOf("cat"), markOf("dog"), markOf("bird")]).toEqual(["+", "-", ""]);
  });
});

describe("types", () => {
  it.each<{ current: TypeFilter | null; click: string; keys: Keys; want: TypeFilter | null }>([
    { current: null, click: "Animated", keys: PLAIN, want: "animated" },
    { current: "animated", click: "Animated", keys: PLAIN, want: null },
    { current: "animated", click: "Image", keys: PLAIN, want: "image" },
    { current: "image", click: "Image", keys: CTRL, want: null },
    { current: null, click: "Image", keys: ALT, want: "image" },
  ])("$click clicked with $current chosen ($keys) sets $want", ({ current, click, keys, want }) => {
    const h = mount({ typeFilter: current });
    fireEvent.click(chip(click), keys);
    expect(h.reports).toEqual([["type", want]]);
  });

  it("marks the chosen type only", () => {
    mount({ typeFilter: "image" });
    expect([markOf("Animated"), markOf("Image")]).toEqual(["", "+"]);
  });
});

describe("grouping", () => {
  const seedTags = ["ab", "#x", "Ab", "9z", "1a", "#y", "2b", "1c"];

  it("with groupTags on: digit groups in digit order, then the others in list order", async () => {
    await lib.seed(seedTags.map((t) => ({ tags: [t] })));
    mount({ settings: { groupTags: true } });
    await screen.findByRole("button", { name: "ab" });
    const groups = screen.getAllByTestId("tag-group").map((g) => within(g).getAllByRole("button").map((b) => b.dataset.tag));
    // listTags orders byte-wise: "#" < digits < "A" < "a".
    expect(groups).toEqual([["1a", "1c"], ["2b"], ["9z"], ["#x", "#y"], ["Ab"], ["ab"]]);
  });

  it("with groupTags off: one run in list order", async () => {
    await lib.seed(seedTags.map((t) => ({ tags: [t] })));
    mount();
    await screen.findByRole("button", { name: "ab" });
    expect(screen.queryAllByTestId("tag-group")).toEqual([]);
    expect(tagChips()).toEqual(["#x", "#y", "1a", "1c", "2b", "9z", "Ab", "ab"]);
  });
});

describe("what the sidebar shows", () => {
  it("shows each tag in its own case with the number of entries carrying it", async () => {
    await lib.seed([{ tags: ["Cat", "dog"] }, { tags: ["Cat"] }, { tags: ["cat"] }]);
    mount();
    await screen.findByRole("button", { name: "dog" });
    const shown = [...document.querySelectorAll<HTMLElement>("button[data-tag]")].map((b) => [b.textContent, b.title]);
    expect(shown).toEqual([
      ["Cat2", "Cat: 2 entries"],
      ["cat1", "cat: 1 entry"],
      ["dog1", "dog: 1 entry"],
    ]);
    expect(document.querySelector("button[data-tag]")!.className).not.toMatch(/uppercase/);
  });

  it.each([
    { count: 20, field: false },
    { count: 21, field: true },
  ])("with $count tags, a filter field: $field", async ({ count, field }) => {
    await lib.seed(Array.from({ length: count }, (_, i) => ({ tags: [`Tag${String(i).padStart(2, "0")}`] })));
    mount();
    await screen.findByRole("button", { name: "Tag00" });
    expect(!!screen.queryByRole("searchbox", { name: "Filter tags" })).toBe(field);
    if (!field) return;
    fireEvent.change(screen.getByRole("searchbox", { name: "Filter tags" }), { target: { value: "g1" } });
    expect(tagChips()).toEqual(["Tag10", "Tag11", "Tag12", "Tag13", "Tag14", "Tag15", "Tag16", "Tag17", "Tag18", "Tag19"]);
  });

  it.each<{ current: ListFilter | null; click: string; want: ListFilter | null }>([
    { current: null, click: "Untagged", want: "noTags" },
    { current: "noTags", click: "Untagged", want: null },
    { current: "noTags", click: "No description", want: "noDescription" },
  ])("$click clicked with $current chosen sets $want", ({ current, click, want }) => {
    const h = mount({ listFilter: current });
    fireEvent.click(chip(click));
    expect(h.reports).toEqual([["list", want]]);
  });

  it("offers Clear filters while any filter is on, and it clears them all", async () => {
    await lib.seed([{ tags: ["cat", "dog"] }]);
    const h = mount();
    await screen.findByRole("button", { name: "cat" });
    expect(screen.queryByRole("button", { name: "Clear filters" })).toBeNull();
    for (const props of [{ typeFilter: "image" as const }, { typeFilter: null, listFilter: "noDescription" as const }]) {
      h.rerender(props);
      expect(screen.queryByRole("button", { name: "Clear filters" })).not.toBeNull();
    }
    h.rerender({ listFilter: null });
    fireEvent.click(chip("cat"), CTRL);
    fireEvent.click(chip("dog"), ALT);
    h.reports.length = 0;
    fireEvent.click(chip("Clear filters"));
    expect(h.reports).toEqual([["included", []], ["excluded", []], ["type", null], ["list", null]]);
    expect([markOf("cat"), markOf("dog")]).toEqual(["", ""]);
    expect(screen.queryByRole("button", { name: "Clear filters" })).toBeNull();
  });
});

