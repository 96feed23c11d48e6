// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openTestLibrary, type SeedEntry, type TestLibrary } from "../../library/test-support/test-library";
import { WithLibrary } from "../test-support/with-library";
import { Inspector } from "./EntryDetails";

// Files come from the real disk; in the app the bytes travel over the file
// scheme, which jsdom cannot reach. Reads are logged beside the commands.
let lib: TestLibrary;
vi.mock("../../shell/fs", async (original) => ({
  ...(await original<typeof import("../../shell/fs")>()),
  readFile: async (path: string) => {
    lib.shell.calls.push({ cmd: "readFile", args: { path } });
    try {
      return new Uint8Array(readFileSync(path));
    } catch (e) {
      throw (e as Error).message;
    }
  },
}));

// jsdom has no object URLs (these record which bytes became an image) and no
// element scrolling (the option list scrolls its highlight into view).
const blobs = new Map<string, Blob>();
Element.prototype.scrollTo = () => {};
beforeEach(async () => {
  blobs.clear();
  URL.createObjectURL = (b: Blob) => {
    const url = `blob:test/${blobs.size}`;
    blobs.set(url, b as Blob);
    return url;
  };
  URL.revokeObjectURL = (url: string) => void blobs.delete(url);
  lib = await openTestLibrary();
});
afterEach(async () => {
  cleanup();
  await lib.close();
});

let closed = 0;
function open(uuid: string, onClose: () => void = () => void closed++) {
  closed = 0;
  return render(
    <WithLibrary lib={lib}>
      <Inspector uuid={uuid} onClose={onClose} />
    </WithLibrary>,
  );
}

const input = () => screen.getByRole("combobox", { name: "Select tags" });
const chips = () => screen.queryAllByTitle(/^Remove .* from the list$/).map((b) => b.textContent);
const options = () => screen.queryAllByRole("option").map((o) => o.textContent);
const storedTags = async (uuid: string) => (await lib.repo.getEntry(uuid))!.tags;
const key = (el: Element, k: string) => fireEvent.keyDown(el, { key: k });
function typeTag(text: string) {
  act(() => input().focus());
  fireEvent.change(input(), { target: { value: text } });
}
/** Waits until the whole opening sequence has run (the suggestions are in). */
async function openAndSettle(uuid: string, ...expectChips: string[]) {
  open(uuid);
  await settled(expectChips);
}
async function settled(expectChips: string[] = []) {
  await waitFor(() => expect(chips()).toEqual(expectChips));
  await waitFor(() => expect(lib.statements()).toContain("SELECT * from tags ORDER BY tag"));
  await waitFor(() => expect(lib.shell.commands("readFile").length).toBeGreaterThanOrEqual(2));
}
const imageType = () => {
  const img = screen.queryByRole("img");
  return img ? blobs.get(img.getAttribute("src")!)?.type : "none";
};

describe("opening", () => {
  const seedOne = async (entry: SeedEntry) => (await lib.seed([entry, { tags: ["other"] }]))[0];

  it("reads row, tags, thumbnail, tag list, then the library file, and shows the file", async () => {
    const uuid = await seedOne({ extension: "png", description: "a red square", tags: ["b", "a"] });
    open(uuid);
    await waitFor(() => expect(imageType()).toBe("image/png"));
    const steps = lib.shell.calls.map((c) => (c.cmd === "readFile" ? c.args.path.replace(lib.data.dir, "") : c.args.query));
    expect(steps).toEqual([
      "SELECT * FROM library WHERE uuid = $1",
      "SELECT name, size, width, height, frames, duration_ms AS durationMs FROM entry_facts WHERE uuid = $1",
      "SELECT * from library_tags WHERE library_uuid = $1",
      `thumbs/${uuid}.jpg`,
      "SELECT * from tags ORDER BY tag",
      `lib/${uuid}.png`,
    ]);
    expect(screen.getByRole("textbox", { name: "Description" })).toHaveProperty("value", "a red square");
    expect(chips()).toEqual(["b", "a"]);
    expect(screen.getByRole("img").getAttribute("alt")).toBe(uuid);
    expect(screen.getByText(uuid).className).toContain("select-text");
  });

  it("without a thumbnail stops there: no image, no suggestions, every text offered as new", async () => {
    const uuid = await seedOne({ files: ["library"] });
    open(uuid);
    await waitFor(() => expect(lib.shell.commands("readFile")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 50));
    expect(lib.statements()).not.toContain("SELECT * from tags ORDER BY tag");
    expect(lib.shell.commands("readFile")).toHaveLength(1);
    expect(imageType()).toBe("none");
    typeTag("other");
    expect(options()).toEqual(["Add other"]);
  });

  it("without the library file keeps the thumbnail; the rest works", async () => {
    const uuid = await seedOne({ files: ["thumbnail"], tags: ["x"] });
    await openAndSettle(uuid, "x");
    expect(imageType()).toBe("image/jpeg");
    typeTag("oth");
    expect(options()).toEqual(["other", "Add oth"]);
  });
});

describe("tags", () => {
  let uuid: string;
  beforeEach(async () => {
    [uuid] = await lib.seed([{ tags: ["cat"] }, { tags: ["Dog", "bird"] }]);
  });

  it("the open list with nothing typed shows every tag in locale order, carried ones marked", async () => {
    await openAndSettle(uuid, "cat");
    act(() => input().focus());
    expect(options()).toEqual(["bird", "cat✓", "Dog"]);
  });

  it("another letter case and Enter adds the stored tag", async () => {
    await openAndSettle(uuid, "cat");
    typeTag("dOG");
    expect(options()).toEqual(["Dog", "Add dOG"]);
    key(input(), "Enter");
    expect(chips()).toEqual(["cat", "Dog"]);
    expect(input()).toHaveProperty("value", "");
    await waitFor(async () => expect(await storedTags(uuid)).toBe("cat Dog"));
  });

  it("a new text and Enter does nothing; Up then Enter adds it, exactly as typed", async () => {
    await openAndSettle(uuid, "cat");
    typeTag("Sea otter");
    key(input(), "Enter");
    expect(chips()).toEqual(["cat"]);
    key(input(), "ArrowUp");
    key(input(), "Enter");
    expect(chips()).toEqual(["cat", "Sea otter"]);
    await waitFor(async () => expect(await lib.repo.getTagsForEntry(uuid)).toEqual(["cat", "Sea otter"]));
  });

  it("choosing a tag the entry carries removes it; Backspace removes the last chip, down to none", async () => {
    await lib.repo.setTagsForEntry(uuid, ["cat", "bird", "Dog"]);
    await openAndSettle(uuid, "cat", "bird", "Dog");
    typeTag("BIRD");
    key(input(), "Enter");
    expect(chips()).toEqual(["cat", "Dog"]);
    key(input(), "Backspace");
    key(input(), "Backspace");
    expect(chips()).toEqual([]);
    await waitFor(async () => expect(await storedTags(uuid)).toBe(""));
    expect(await lib.repo.getTagsForEntry(uuid)).toEqual([]);
  });

  it("a created tag is no suggestion until the inspector opens again; choosing its Add removes it", async () => {
    await openAndSettle(uuid, "cat");
    typeTag("newt");
    key(input(), "ArrowUp");
    key(input(), "Enter");
    expect(chips()).toEqual(["cat", "newt"]);

    // The list stays open after a choice with the Add option still
    // highlighted, so typing the text again and Enter chooses it at once.
    typeTag("newt");
    expect(options()).toEqual(["Add newt"]);
    expect(input().getAttribute("aria-activedescendant")).toBe(screen.getByRole("option").id);
    key(input(), "Enter");
    expect(chips()).toEqual(["cat"]);

    // Leaving the input closes the list and drops the highlight.
    act(() => input().blur());
    typeTag("newt");
    key(input(), "Enter");
    expect(chips()).toEqual(["cat"]);
    key(input(), "ArrowUp");
    key(input(), "Enter");
    // Three writes, the last one [cat, newt]; each announces itself when done.
    await waitFor(() => expect(lib.posted.filter((t) => t === "tags:changed")).toHaveLength(3));
    expect(await storedTags(uuid)).toBe("cat newt");
    cleanup();
    lib.shell.calls.length = 0;
    await openAndSettle(uuid, "cat", "newt");
    typeTag("newt");
    expect(options()).toEqual(["newt✓"]);
  });

  it("ranks by match quality, then locale order, diacritics ignored; an exact tag offers no Add", async () => {
    const tags = ["xyz", "c-apple", "orca", "cxxa", "big cat", "cab", "Ca", "ca", "Çab"];
    await lib.seed([{ tags }]);
    await openAndSettle(uuid, "cat");
    typeTag("ca");
    expect(options()).toEqual(["ca", "Ca", "cab", "Çab", "cat✓", "big cat", "orca", "c-apple", "cxxa"]);
  });

  it("keys move the highlight: Down from none is the first, past the last is none; Escape closes the list, then clears", async () => {
    await openAndSettle(uuid, "cat");
    typeTag("o");
    // "o" alone: one character matches by containment only.
    expect(options()).toEqual(["Dog", "Add o"]);
    const active = () => screen.queryAllByRole("option").findIndex((o) => o.id === input().getAttribute("aria-activedescendant"));
    key(input(), "ArrowDown");
    expect(active()).toBe(0);
    key(input(), "ArrowDown");
    key(input(), "ArrowDown");
    expect(active()).toBe(-1);
    key(input(), "PageDown");
    expect(active()).toBe(1);
    key(input(), "Escape");
    expect(options()).toEqual([]);
    expect(input()).toHaveProperty("value", "o");
    key(input(), "Escape");
    expect(input()).toHaveProperty("value", "");
    expect(closed).toBe(2);
  });
});

describe("description and closing", () => {
  let uuid: string;
  beforeEach(async () => {
    [uuid] = await lib.seed([{ description: "before" }]);
  });
  const field = () => screen.getByRole("textbox", { name: "Description" }) as HTMLTextAreaElement;
  const saves = () => lib.shell.commands("plugin:sql|execute").filter((c) => c.args.query.startsWith("UPDATE library SET description"));

  it("Escape in the description saves it, then closes", async () => {
    let savedWhenClosed = -1;
    open(uuid, () => void (savedWhenClosed = saves().length));
    await settled();
    act(() => field().focus());
    fireEvent.change(field(), { target: { value: "after\nwith a second line" } });
    expect(saves()).toHaveLength(0);
    key(field(), "Escape");
    expect(savedWhenClosed).toBe(1);
    await waitFor(async () => expect((await lib.repo.getEntry(uuid))!.description).toBe("after\nwith a second line"));
  });

  it("leaving the field saves, changed or not", async () => {
    await openAndSettle(uuid);
    act(() => field().focus());
    act(() => field().blur());
    act(() => field().focus());
    fireEvent.change(field(), { target: { value: "later" } });
    act(() => field().blur());
    await waitFor(() => expect(saves().map((c) => c.args.values)).toEqual([[uuid, "before"], [uuid, "later"]]));
    expect(closed).toBe(0);
  });

  it("Escape anywhere else closes without saving; the close button closes", async () => {
    await openAndSettle(uuid);
    key(document.body, "Escape");
    expect(closed).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(closed).toBe(2);
    expect(saves()).toHaveLength(0);
  });
});

describe("name and facts", () => {
  const nameField = () => screen.getByRole("textbox", { name: "Name" }) as HTMLInputElement;
  const facts = () =>
    Object.fromEntries([...document.querySelectorAll('dl[aria-label="Facts"] > div')].map((d) => [d.querySelector("dt")!.textContent, d.querySelector("dd")!.textContent]));
  const storedName = async (uuid: string) => (await lib.db.select<{ name: string }[]>("SELECT name FROM entry_facts WHERE uuid = $1", [uuid]))[0]?.name;

  it("shows the recorded facts, and those not recorded yet as not known", async () => {
    const [counted, pending] = await lib.seed([{ extension: "gif" }, { extension: "gif" }]);
    await lib.db.execute("INSERT INTO entry_facts (uuid, name, size, width, height, frames, duration_ms) VALUES ($1, 'cat typing.gif', 2345678, 480, 270, 24, 2400)", [counted]);
    open(counted);
    await waitFor(() => expect(nameField().value).toBe("cat typing.gif"));
    expect(facts()).toMatchObject({ Type: "GIF", Dimensions: "480 × 270", Size: "2.3 MB", Frames: "24", Duration: "2.4 s" });
    cleanup();
    open(pending);
    await waitFor(() => expect(nameField().value).toBe(`${pending}.gif`));
    expect(facts()).toMatchObject({ Type: "GIF", Dimensions: "Not known yet", Size: "Not known yet", Frames: "Not known yet" });
  });

  it("Enter saves a new name, Escape puts the stored one back without closing, an empty name is refused", async () => {
    const [uuid] = await lib.seed([{ extension: "png" }]);
    open(uuid);
    await waitFor(() => expect(nameField().value).toBe(`${uuid}.png`));

    fireEvent.change(nameField(), { target: { value: "  deal-with-it " } });
    key(nameField(), "Enter");
    await waitFor(async () => expect(await storedName(uuid)).toBe("deal-with-it"));
    await waitFor(() => expect(nameField().value).toBe("deal-with-it"));

    fireEvent.change(nameField(), { target: { value: "oops" } });
    key(nameField(), "Escape");
    expect(nameField().value).toBe("deal-with-it");
    expect(closed).toBe(0);

    fireEvent.change(nameField(), { target: { value: "   " } });
    fireEvent.blur(nameField());
    expect(screen.getByRole("alert").textContent).toBe("A name cannot be empty.");
    expect(nameField().value).toBe("deal-with-it");
    expect(await storedName(uuid)).toBe("deal-with-it");
    // The library file keeps its UUID name.
    expect(lib.data.has(`lib/${uuid}.png`)).toBe(true);
  });
});
