// The selection in the real app: modifier clicks and keys sent as input
// events over the remote-debugging connection, the selected UUIDs read from
// the cards (aria-selected) and the total from the grid; Add Tags... and
// Remove Tags... from a selected card's native menu (test hooks on), checked
// in the database and the sidebar; the keyboard's way through the window.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync } from "node:fs";
import { waitUntil, type Page, type RunningApp } from "../harness/app";
import { importFiles, newLibrary, sql, startLibraryApp, writeSources, type Library } from "../harness/library";
import { testHooksEnv } from "../harness/native-input";

interface Remote {
  Input: {
    dispatchKeyEvent(p: Record<string, unknown>): Promise<void>;
    dispatchMouseEvent(p: Record<string, unknown>): Promise<void>;
    insertText(p: { text: string }): Promise<void>;
  };
}
const cdp = (p: Page) => (p as unknown as { client: Remote }).client;

const isRepository = `(v) => typeof v.setTagsForEntry === "function"`;
const BITS = { Alt: 1, Ctrl: 2, Meta: 4, Shift: 8 } as const;
type Mod = keyof typeof BITS;
const KEYS: Record<string, { code: string; vk: number; text?: string }> = {
  a: { code: "KeyA", vk: 65, text: "a" },
  Escape: { code: "Escape", vk: 27 },
  Tab: { code: "Tab", vk: 9 },
  Enter: { code: "Enter", vk: 13, text: "\r" },
  ArrowRight: { code: "ArrowRight", vk: 39 },
  ArrowLeft: { code: "ArrowLeft", vk: 37 },
  ArrowDown: { code: "ArrowDown", vk: 40 },
  ArrowUp: { code: "ArrowUp", vk: 38 },
  Home: { code: "Home", vk: 36 },
};
const SYNTHETIC = 400;
const synthetic = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;

describe("selection", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  /** The real entries, tagged "real", in grid order. */
  let order: string[] = [];

  const key = async (name: string, mods: Mod[] = []) => {
    const k = KEYS[name];
    const modifiers = mods.reduce((m, x) => m | BITS[x], 0);
    // With Ctrl held a letter types nothing: no text goes with it.
    const text = mods.includes("Ctrl") ? undefined : k.text;
    await cdp(main).Input.dispatchKeyEvent({ type: text ? "keyDown" : "rawKeyDown", key: name, code: k.code, windowsVirtualKeyCode: k.vk, modifiers, text });
    await cdp(main).Input.dispatchKeyEvent({ type: "keyUp", key: name, code: k.code, windowsVirtualKeyCode: k.vk, modifiers });
  };
  const cardSel = (uuid: string) => `[role="gridcell"][data-uuid="${uuid}"]`;
  const selected = () =>
    main.evaluate<string[]>(`[...document.querySelectorAll('[role="gridcell"][aria-selected="true"]')].map((c) => c.dataset.uuid)`);
  const total = () => main.evaluate<number>(`Number(document.querySelector('[role="grid"]').dataset.selected)`);
  const inspector = () => main.evaluate<string | null>(`document.querySelector('[aria-label="Inspector"]')?.dataset.uuid ?? null`);
  const chip = (tag: string) => `aside[aria-label="Sidebar"] button[data-tag=${JSON.stringify(tag)}]`;
  /** Makes `tag` the only included tag (a plain click on its chip, unless it is so already). */
  const onlyTag = async (tag: string) => {
    const pressed = await main.evaluate(`document.querySelector(${JSON.stringify(chip(tag))}).getAttribute("aria-pressed") === "true"`);
    if (!pressed) await main.click(chip(tag));
    await main.waitFor(`document.querySelector(${JSON.stringify(chip(tag))}).getAttribute("aria-pressed") === "true"`);
    await main.waitQuiet();
  };
  const gridOrder = () =>
    main.evaluate<string[]>(`(() => {
      const grid = document.querySelector('[role="grid"]');
      const columns = Number(grid.getAttribute("aria-colcount"));
      return [...grid.querySelectorAll('[role="gridcell"]')]
        .map((c) => ({ uuid: c.dataset.uuid, at: (Number(c.getAttribute("aria-rowindex")) - 1) * columns + Number(c.getAttribute("aria-colindex")) }))
        .sort((a, b) => a.at - b.at).map((c) => c.uuid);
    })()`);


  beforeAll(async () => {
    lib = newLibrary();
    ({ app, main } = await startLibraryApp(lib, { env: testHooksEnv }));
    // Rows without files, older than the real entries: more than a page of them, so most are never loaded.
    await sql(
      main,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + SYNTHETIC + ") " +
        "INSERT INTO library (uuid, extension, tags, created) SELECT printf('00000000-0000-4000-8000-%012d', i), 'png', 'bulk', '2001-01-01 00:00:00' FROM n",
      [],
      "execute",
    );
    await sql(main, "INSERT INTO tags VALUES ('bulk')", [], "execute");
    await sql(main, "INSERT INTO library_tags SELECT uuid, 'bulk' FROM library", [], "execute");
    const real = await importFiles(main, lib, writeSources(lib, "sel", 6, "png", [96, 96]));
    for (const [i, e] of real.entries()) {
      await main.withContext(isRepository, `(repo) => repo.setTagsForEntry(${JSON.stringify(e.uuid)}, ${JSON.stringify(i < 2 ? ["real", "keep"] : ["real"])})`);
    }
    await main.waitFor(`!!document.querySelector(${JSON.stringify(chip("real"))})`);
    await onlyTag("real");
    await main.waitFor(`document.querySelectorAll('[role="gridcell"] img').length === 6`);
    order = await gridOrder();
    expect(new Set(order)).toEqual(new Set(real.map((e) => e.uuid)));
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  type Step = [Mod[] | "plain", number] | ["key", string, Mod[]?] | ["focus", number] | ["beside"] | ["close"];
  it.each<{ what: string; steps: Step[]; want: number[]; inspects?: number }>([
    { what: "Ctrl+click adds cards", steps: [[["Ctrl"], 1], [["Ctrl"], 3]], want: [1, 3] },
    { what: "Ctrl+click on a selected card takes it out", steps: [[["Ctrl"], 1], [["Ctrl"], 3], [["Ctrl"], 1]], want: [3] },
    { what: "Shift+click selects the range from the last clicked card", steps: [[["Ctrl"], 4], [["Shift"], 1]], want: [1, 2, 3, 4] },
    { what: "a plain click opens the inspector and anchors the range", steps: [["plain", 1], ["close"], [["Shift"], 3]], want: [1, 2, 3] },
    { what: "a plain click leaves the selection as it is", steps: [[["Ctrl"], 0], [["Ctrl"], 2], ["plain", 5]], want: [0, 2], inspects: 5 },
    { what: "Escape that closes the inspector keeps the selection", steps: [[["Ctrl"], 0], ["plain", 5], ["key", "Escape"]], want: [0] },
    { what: "Escape clears", steps: [[["Ctrl"], 0], [["Ctrl"], 2], ["key", "Escape"]], want: [] },
    { what: "a click beside the cards clears", steps: [[["Ctrl"], 0], [["Ctrl"], 2], ["beside"]], want: [] },
    { what: "Shift with the arrows extends from the focused card", steps: [["focus", 2], ["key", "ArrowRight", ["Shift"]], ["key", "ArrowRight", ["Shift"]]], want: [2, 3, 4] },
    { what: "Ctrl+A selects every card the filter lists", steps: [["key", "a", ["Ctrl"]]], want: [0, 1, 2, 3, 4, 5] },
  ])("$what", async ({ steps, want, inspects }) => {
    await onlyTag("real");
    await key("Escape");
    await main.waitFor(`document.querySelector('[role="grid"]').dataset.selected === "0"`);
    for (const step of steps) {
      if (step[0] === "key") await key(step[1], step[2]);
      else if (step[0] === "focus") await main.evaluate(`document.querySelector(${JSON.stringify(cardSel(order[step[1]]))}).focus()`);
      else if (step[0] === "close") {
        await main.evaluate(`document.querySelector('[aria-label="Inspector"] button').click()`);
        await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);
      } else if (step[0] === "beside") {
        // Just below the last row of cards, inside the grid area.
        const at = await main.evaluate<{ x: number; y: number }>(`(() => {
          const r = document.querySelector('[role="grid"]').getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.bottom + 15 };
        })()`);
        for (const type of ["mousePressed", "mouseReleased"]) await cdp(main).Input.dispatchMouseEvent({ type, ...at, button: "left", clickCount: 1 });
      } else {
        const [mods, i] = step;
        await main.click(cardSel(order[i]), mods === "plain" ? [] : mods);
        if (mods === "plain") await main.waitFor(`document.querySelector('[aria-label="Inspector"]')?.dataset.uuid === ${JSON.stringify(order[i])}`);
      }
      await main.waitQuiet();
    }
    expect(await inspector()).toBe(inspects === undefined ? null : order[inspects]);
    expect((await selected()).sort()).toEqual(want.map((i) => order[i]).sort());
    expect(await total()).toBe(want.length);
    const counts = await main.evaluate<string>(`document.querySelector('[data-testid="counts"]').textContent`);
    expect(counts).toBe(want.length ? `${want.length} selected · 6 / ${SYNTHETIC + 6}` : `6 / ${SYNTHETIC + 6}`);
    if (inspects !== undefined) {
      await main.evaluate(`document.querySelector('[aria-label="Inspector"] button').click()`);
      await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);
    }
  });

  it("a new filter keeps nothing selected", async () => {
    await onlyTag("real");
    await key("Escape");
    await main.click(cardSel(order[0]), ["Ctrl"]);
    await main.waitFor(`document.querySelector('[role="grid"]').dataset.selected === "1"`);
    await onlyTag("keep");
    expect(await total()).toBe(0);
  });

  /** Opens a card's native menu and chooses the entry. */
  const fromMenu = async (uuid: string, entry: string) => {
    await main.evaluate(`(() => {
      const card = document.querySelector(${JSON.stringify(cardSel(uuid))});
      const r = card.getBoundingClientRect();
      card.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.x + 5, clientY: r.y + 5 }));
    })()`);
    const items = await waitUntil("the context menu", async () => (await main.invoke("plugin:test|menu_items")).value as { text?: string }[] | null);
    expect(items.map((i) => i.text)).toEqual(expect.arrayContaining(["Add Tags...", "Remove Tags..."]));
    expect(await main.invoke("plugin:test|menu_choose", { text: entry })).toEqual({ ok: true, value: null });
    await main.waitFor(`!!document.querySelector('[data-testid="tags-dialog"] input')`);
    await main.waitQuiet();
  };
  /** Types into the dialog's tag input and chooses: the "Add" option (Up) for a new tag, else the match. */
  const chooseTag = async (text: string, isNew: boolean) => {
    await main.evaluate(`document.querySelector('[data-testid="tags-dialog"] input').focus()`);
    await cdp(main).Input.insertText({ text });
    if (isNew) await key("ArrowUp");
    await key("Enter");
    await main.waitFor(`[...document.querySelectorAll('[data-testid="tags-dialog"] button')].some((b) => b.textContent.trim() === ${JSON.stringify(text)})`);
  };
  const confirm = async (label: string) => {
    await main.clickButton(label);
    await main.waitFor(`!document.querySelector('[data-testid="tags-dialog"]')`);
  };
  const tagTexts = async () => {
    const rows = await sql<{ uuid: string; tags: string }[]>(main, "SELECT uuid, tags FROM library WHERE tags LIKE '%real%'");
    const by = new Map(rows.map((r) => [r.uuid, r.tags]));
    return order.map((u) => by.get(u));
  };
  const sidebarCount = (tag: string) =>
    main.evaluate<string | null>(`document.querySelector(${JSON.stringify(chip(tag))})?.querySelector('[data-testid="tag-count"]').textContent ?? null`);

  it("adds and removes tags on three selected entries from a selected card's menu", async () => {
    await onlyTag("real");
    await key("Escape");
    for (const i of [1, 2, 4]) await main.click(cardSel(order[i]), ["Ctrl"]);
    await main.waitFor(`document.querySelector('[role="grid"]').dataset.selected === "3"`);
    const before = await tagTexts();

    await fromMenu(order[2], "Add Tags...");
    expect(await main.evaluate(`document.getElementById("tags-dialog-title").textContent`)).toBe("Add Tags to 3 entries");
    await chooseTag("batch", true);
    await main.shootBothThemes("selection-add-tags");
    await confirm("Add");
    await waitUntil("the sidebar's count", async () => ((await sidebarCount("batch")) === "3" ? true : undefined));
    expect(await tagTexts()).toEqual(before.map((t, i) => ([1, 2, 4].includes(i) ? `${t} batch` : t)));
    expect((await sql<{ n: number }[]>(main, "SELECT COUNT(*) AS n FROM library_tags WHERE tag = 'batch'"))[0].n).toBe(3);
    // Selected cards, one of them focused, under the menu's entries.
    await main.evaluate(`document.querySelector(${JSON.stringify(cardSel(order[2]))}).focus()`);
    await key("ArrowRight");
    await main.shootBothThemes("selection-marks");
    await key("ArrowLeft");
    await main.shootBothThemes("selection-marks-focus-on-selected");

    await fromMenu(order[1], "Remove Tags...");
    await chooseTag("batch", false);
    await confirm("Remove");
    await main.waitFor(`!document.querySelector(${JSON.stringify(chip("batch"))})`);
    expect(await tagTexts()).toEqual(before);
    expect(await sql(main, "SELECT tag FROM tags WHERE tag = 'batch'")).toEqual([]);
  });

  it("Ctrl+A selects every match of the filter, loaded or not, and the tags reach them all", async () => {
    await onlyTag("bulk");
    await main.waitFor(`Number(document.querySelector('[role="grid"]').dataset.entries) >= 100`);
    await main.waitQuiet();
    const loaded = await main.evaluate<string>(`document.querySelector('[role="grid"]').dataset.entries`);
    expect(Number(loaded)).toBeLessThan(SYNTHETIC);
    await main.evaluate(`document.querySelector('[role="gridcell"]').focus()`);
    await key("a", ["Ctrl"]);
    await main.waitFor(`document.querySelector('[role="grid"]').dataset.selected === "${SYNTHETIC}"`);
    expect(await main.evaluate(`document.querySelectorAll('[role="gridcell"]:not([aria-selected="true"])').length`)).toBe(0);
    // The grid loaded no more for it.
    expect(await main.evaluate(`document.querySelector('[role="grid"]').dataset.entries`)).toBe(loaded);

    await fromMenu(synthetic(SYNTHETIC), "Add Tags...");
    await chooseTag("every", true);
    await confirm("Add");
    await waitUntil("the sidebar's count", async () => ((await sidebarCount("every")) === String(SYNTHETIC) ? true : undefined));
    const tagged = await sql<{ uuid: string; tags: string }[]>(main, "SELECT uuid, tags FROM library WHERE tags LIKE '%every%' ORDER BY uuid");
    expect(tagged).toEqual(Array.from({ length: SYNTHETIC }, (_, i) => ({ uuid: synthetic(i + 1), tags: "bulk every" })));
  });

  it("Tab goes from the search field to the sidebar's chips (one stop, arrows inside) to the grid, and back", async () => {
    await onlyTag("real");
    await main.evaluate(`document.querySelector('input[aria-label="Search"]').focus()`);
    const focused = () =>
      main.evaluate<string>(`(() => { const a = document.activeElement; return a.dataset.roving ?? (a.getAttribute("role") === "gridcell" ? "card" : a.getAttribute("aria-label") ?? a.textContent); })()`);
    const trail: string[] = [];
    for (const [name, mods] of [
      ["Tab", []],
      ["Tab", []],
      ["ArrowRight", []],
      ["ArrowLeft", []],
      ["ArrowUp", []],
      ["Home", []],
      ["ArrowDown", []],
      ["Tab", []],
      ["Tab", ["Shift"]],
      ["Tab", ["Shift"]],
    ] as const) {
      await key(name, [...mods]);
      trail.push(await focused());
      if (trail.length === 4) await main.shootBothThemes("selection-chip-focus");
    }
    // "Clear filters" stands before the chips while a filter is chosen; the chips' stop is the chip last used.
    expect(trail).toEqual([
      "Clear filters",
      "tag:real",
      "tag:real",
      "tag:keep",
      "tag:every",
      "type:animated",
      "type:image",
      "card",
      "type:image",
      "Clear filters",
    ]);
  });
});
