// The sidebar's tags in the real app: counts, the case they were typed in,
// the filter field, and the tag menu (native, chosen through the test hooks)
// that includes, excludes, renames and deletes a tag across the library.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync } from "node:fs";
import { waitUntil, type Page, type RunningApp } from "../harness/app";
import { importFiles, newLibrary, sql, startLibraryApp, writeSources, type Library } from "../harness/library";
import { answerDialog, testHooksEnv } from "../harness/native-input";

interface Remote {
  Input: { insertText(p: { text: string }): Promise<void> };
}
const cdp = (p: Page) => (p as unknown as { client: Remote }).client;

const isRepository = `(v) => typeof v.setTagsForEntry === "function"`;
const chipSel = (tag: string) => `aside[aria-label="Sidebar"] button[data-tag=${JSON.stringify(tag)}]`;

describe("tags in the sidebar", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  const e: Record<string, string> = {};
  const fillers = Array.from({ length: 19 }, (_, i) => `zz${String(i + 1).padStart(2, "0")}`);

  /** Each shown tag chip as "tag count". */
  const chips = () =>
    main.evaluate<string[]>(
      `[...document.querySelectorAll('aside[aria-label="Sidebar"] button[data-tag]')].map((b) => b.dataset.tag + " " + b.querySelector('[data-testid="tag-count"]').textContent)`,
    );
  const cards = () =>
    main.evaluate<string[]>(`[...document.querySelectorAll('[role="grid"] [role="gridcell"]')].map((c) => c.dataset.uuid).sort()`);
  const expectCards = (names: string[]) => {
    const want = JSON.stringify(names.map((n) => e[n]).sort());
    return waitUntil(`cards ${names.join(", ")}`, async () => (JSON.stringify(await cards()) === want ? true : undefined));
  };
  const storedTags = async () => {
    const rows = await sql<{ uuid: string; tags: string }[]>(main, "SELECT uuid, tags FROM library");
    const byUuid = new Map(rows.map((r) => [r.uuid, r.tags]));
    return Object.fromEntries(["a", "b", "c"].map((n) => [n, byUuid.get(e[n])]));
  };
  const openMenu = async (tag: string) => {
    const cancelled = await main.evaluate(`(() => {
      const chip = document.querySelector(${JSON.stringify(chipSel(tag))});
      const r = chip.getBoundingClientRect();
      return !chip.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.x + 3, clientY: r.y + 3 }));
    })()`);
    expect(cancelled).toBe(true);
    return waitUntil("the tag menu", async () => (await main.invoke("plugin:test|menu_items")).value as unknown[] | null);
  };
  const sidebarButtons = `[...document.querySelectorAll('aside[aria-label="Sidebar"] button')]`;
  const clickText = (text: string) => main.evaluate(`${sidebarButtons}.find((b) => b.textContent === ${JSON.stringify(text)}).click()`);
  const choose = async (text: string) => expect(await main.invoke("plugin:test|menu_choose", { text })).toEqual({ ok: true, value: null });


  beforeAll(async () => {
    lib = newLibrary();
    ({ app, main } = await startLibraryApp(lib, { env: testHooksEnv }));
    const imported = await importFiles(main, lib, writeSources(lib, "t", 4, "png"));
    ["a", "b", "c", "d"].forEach((n, i) => (e[n] = imported[i].uuid));
    const tags: Record<string, string[]> = { a: ["Cat", "dog"], b: ["Cat"], c: ["cats", "Bird"], d: fillers };
    for (const [n, list] of Object.entries(tags)) {
      await main.withContext(isRepository, `(repo) => repo.setTagsForEntry(${JSON.stringify(e[n])}, ${JSON.stringify(list)})`);
    }
    await main.waitFor(`!!document.querySelector(${JSON.stringify(chipSel("zz19"))})`);
    await expectCards(["a", "b", "c", "d"]);
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  it("shows each tag as typed with its count, and a filter field finds tags in any case", async () => {
    expect(await chips()).toEqual(["Bird 1", "Cat 2", "cats 1", "dog 1", ...fillers.map((f) => f + " 1")]);
    expect(await main.evaluate(`getComputedStyle(document.querySelector(${JSON.stringify(chipSel("Cat"))})).textTransform`)).toBe("none");
    await main.evaluate(`document.querySelector('input[aria-label="Filter tags"]').focus()`);
    await cdp(main).Input.insertText({ text: "CA" });
    await waitUntil("filtered", async () => ((await chips()).join() === "Cat 2,cats 1" ? true : undefined));
    await main.shootBothThemes("tags-filtered");
    await main.press("Escape");
    await waitUntil("all tags again", async () => ((await chips()).length === 23 ? true : undefined));
  });

  it("includes and excludes a tag from its menu", async () => {
    expect(await openMenu("Cat")).toEqual([
      { text: "Include", enabled: true },
      { text: "Exclude", enabled: true },
      { separator: true },
      { text: "Rename...", enabled: true },
      { text: "Delete Tag...", enabled: true },
    ]);
    await choose("Include");
    // A tag filter matches a substring of the entry's tags, in any case: cats too.
    await expectCards(["a", "b", "c"]);
    await openMenu("dog");
    await choose("Exclude");
    await expectCards(["b", "c"]);
    await main.shootBothThemes("tags-filters-on");
    // Clear filters takes back every filter, and goes with them.
    await clickText("Clear filters");
    await expectCards(["a", "b", "c", "d"]);
    await main.waitQuiet();
    expect(await main.evaluate(`${sidebarButtons}.some((b) => b.textContent === "Clear filters")`)).toBe(false);
  });

  it("renames a tag into an existing one of that text, in every entry", async () => {
    await openMenu("cats");
    await choose("Rename...");
    await main.waitFor(`document.activeElement?.getAttribute("aria-label") === "New name"`);
    await main.shootBothThemes("tags-rename");
    // The text is selected: typing replaces it.
    await cdp(main).Input.insertText({ text: "cAT" });
    await main.press("Enter");
    await waitUntil("cats merged into Cat", async () => ((await chips()).slice(0, 3).join() === "Bird 1,Cat 3,dog 1" ? true : undefined));
    expect(await main.evaluate(`!!document.querySelector('[role="dialog"]')`)).toBe(false);
    expect(await storedTags()).toEqual({ a: "Cat dog", b: "Cat", c: "Cat Bird" });
    expect(await sql(main, "SELECT tag FROM tags WHERE tag = 'cats'")).toEqual([]);
    await main.click(chipSel("Cat"));
    await expectCards(["a", "b", "c"]);
    await main.click(chipSel("Cat"));
    await expectCards(["a", "b", "c", "d"]);
  });

  it("deletes a tag from every entry once the confirmation, which names the count, is answered Yes", async () => {
    await openMenu("Cat");
    await choose("Delete Tag...");
    const seen = await answerDialog(main, { button: "No" });
    expect(seen).toMatchObject({ kind: "message", title: "Delete Tag", text: expect.stringContaining("“Cat” from 3 entries") });
    await main.waitQuiet();
    expect(await storedTags()).toEqual({ a: "Cat dog", b: "Cat", c: "Cat Bird" });

    await openMenu("Cat");
    await choose("Delete Tag...");
    await answerDialog(main, { button: "Yes" });
    await main.waitFor(`!document.querySelector(${JSON.stringify(chipSel("Cat"))})`);
    expect(await storedTags()).toEqual({ a: "dog", b: "", c: "Bird" });
    // The entry left without tags is listed by Untagged.
    await clickText("Untagged");
    await expectCards(["b"]);
    await clickText("Untagged");
    await expectCards(["a", "b", "c", "d"]);
  });
});
