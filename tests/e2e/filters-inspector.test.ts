// The sidebar's tag filters and the inspector in the real app, on a library
// filled through the real import command and the repository's statements.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync } from "node:fs";
import { waitUntil, type Modifier, type Page, type RunningApp } from "../harness/app";
import { announce, importFiles, newLibrary, sql, startLibraryApp, writeSources, type Library } from "../harness/library";

interface Remote {
  Input: {
    insertText(p: { text: string }): Promise<void>;
    dispatchMouseEvent(p: Record<string, unknown>): Promise<void>;
    dispatchKeyEvent(p: Record<string, unknown>): Promise<void>;
  };
}
/** The page's own remote-debugging connection, for what the harness does not wrap. */
const cdp = (p: Page) => (p as unknown as { client: Remote }).client;

const KEY_CODES: Record<string, number> = { Enter: 13, Escape: 27, ArrowUp: 38, ArrowDown: 40, Backspace: 8 };
async function press(main: Page, key: string) {
  const code = KEY_CODES[key];
  await cdp(main).Input.dispatchKeyEvent({ type: "rawKeyDown", key, code: key, windowsVirtualKeyCode: code, nativeVirtualKeyCode: code });
  if (key === "Enter") await cdp(main).Input.dispatchKeyEvent({ type: "char", text: "\r", key, windowsVirtualKeyCode: code });
  await cdp(main).Input.dispatchKeyEvent({ type: "keyUp", key, code: key, windowsVirtualKeyCode: code, nativeVirtualKeyCode: code });
}

const tagChip = (tag: string) => `aside[aria-label="Sidebar"] button[data-tag=${JSON.stringify(tag)}]`;
const cards = (main: Page) =>
  main.evaluate<string[]>(`[...document.querySelectorAll('[role="grid"] [role="gridcell"]')].map((c) => c.dataset.uuid).sort()`);
const inspectorUuid = (main: Page) =>
  main.evaluate<string | null>(`document.querySelector('[aria-label="Inspector"]')?.dataset.uuid ?? null`);

/** Gives an entry its tags with the repository's statements, then announces the change as it does. */
async function setTags(main: Page, uuid: string, tags: string[]) {
  await sql(main, "DELETE FROM library_tags where library_uuid = $1", [uuid], "execute");
  await sql(main, "DELETE FROM tags WHERE NOT EXISTS (SELECT 1 FROM library_tags WHERE library_tags.tag = tags.tag)", [], "execute");
  for (const tag of tags) {
    await sql(main, "INSERT OR IGNORE INTO tags values($1);", [tag], "execute");
    await sql(main, "INSERT INTO library_tags VALUES ($1, $2);", [uuid, tag], "execute");
  }
  await sql(main, "UPDATE library SET tags = $2 WHERE uuid = $1", [uuid, tags.join(" ")], "execute");
  await announce(main, "tags:changed");
}

describe("filters and inspector", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  /** Entry names to UUIDs. */
  const e: Record<string, string> = {};
  const names = ["cat", "catdog", "dog", "bird", "cats", "none"] as const;

  beforeAll(async () => {
    lib = newLibrary();
    ({ app, main } = await startLibraryApp(lib));
    // The untagged entry is larger than the inspector's image box.
    const sources = [...writeSources(lib, "f", names.length - 1, "png", [96, 64]), ...writeSources(lib, "big", 1, "png", [800, 400])];
    const imported = await importFiles(main, lib, sources);
    names.forEach((n, i) => (e[n] = imported[i].uuid));
    await setTags(main, e.cat, ["cat"]);
    await setTags(main, e.catdog, ["cat", "dog"]);
    await setTags(main, e.dog, ["dog"]);
    await setTags(main, e.bird, ["bird"]);
    await setTags(main, e.cats, ["cats"]);
    await main.waitFor(`!!document.querySelector(${JSON.stringify(tagChip("cats"))})`);
    await waitUntil("all cards", async () => ((await cards(main)).length === names.length ? true : undefined));
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  const expectCards = async (want: string[]) => {
    const uuids = want.map((n) => e[n]).sort();
    await waitUntil(`cards ${want.join(", ")}`, async () => (JSON.stringify(await cards(main)) === JSON.stringify(uuids) ? true : undefined), 10000);
  };

  it("plain, Ctrl, Alt and Shift clicks on tags include and exclude in the grid", async () => {
    const steps: Array<[string, Modifier[], string[]]> = [
      // A tag matches as a substring of the entry's tags: cat also selects cats.
      ["cat", [], ["cat", "catdog", "cats"]],
      ["dog", ["Ctrl"], ["catdog"]],
      ["cat", ["Ctrl"], ["catdog", "dog"]],
      ["cat", ["Alt"], ["dog"]],
      ["cat", ["Shift"], ["catdog", "dog"]],
      ["dog", ["Shift"], []],
      ["bird", [], ["bird"]],
      ["bird", [], [...names]],
      ["dog", ["Alt", "Ctrl"], ["cat", "bird", "cats", "none"]],
      ["dog", [], ["catdog", "dog"]],
    ];
    for (const [tag, modifiers, want] of steps) {
      await main.click(tagChip(tag), modifiers);
      await expectCards(want);
    }
    await main.click(tagChip("dog"));
    await expectCards([...names]);
  });

  it("a tag that vanishes from the library stays in effect until a plain click", async () => {
    await main.click(tagChip("bird"));
    await expectCards(["bird"]);
    await setTags(main, e.bird, ["owl"]);
    await main.waitFor(`!document.querySelector(${JSON.stringify(tagChip("bird"))}) && !!document.querySelector(${JSON.stringify(tagChip("owl"))})`);
    // The grid reloads on the next announcement and still filters by bird.
    await announce(main, "gif:added");
    await expectCards([]);
    await main.click(tagChip("owl"));
    await expectCards(["bird"]);
    await main.click(tagChip("owl"));
    await expectCards([...names]);
  });

  describe("the inspector", () => {
    const tagInput = `[aria-label="Inspector"] input[role="combobox"]`;
    const chips = () =>
      main.evaluate<string[]>(`[...document.querySelectorAll('[aria-label="Inspector"] [aria-label="Selected tags"] button')].map((b) => b.textContent)`);
    const storedTags = async (uuid: string) => (await sql<{ tags: string }[]>(main, "SELECT tags FROM library WHERE uuid = $1", [uuid]))[0].tags;
    const typeInTags = async (text: string) => {
      await main.evaluate(`document.querySelector(${JSON.stringify(tagInput)}).focus()`);
      await cdp(main).Input.insertText({ text });
    };

    const openInspector = async (name: string) => {
      const card = `[role="gridcell"][data-uuid="${e[name]}"]`;
      // Cards take no room until their thumbnail is in and fade in after a reload.
      await main.waitFor(`(() => {
        const c = document.querySelector(${JSON.stringify(card)});
        return !!c && c.getBoundingClientRect().height > 0 && getComputedStyle(c.parentElement).opacity === "1";
      })()`).catch(async (err) => {
        const state = await main.evaluate(`(() => {
          const c = document.querySelector(${JSON.stringify(card)});
          if (!c) return { cells: document.querySelectorAll('[role="gridcell"]').length, inspector: !!document.querySelector('[aria-label="Inspector"]') };
          const img = c.querySelector("img");
          return { h: c.getBoundingClientRect().height, opacity: getComputedStyle(c.parentElement).opacity, style: c.parentElement.getAttribute("style"),
                   img: img && { complete: img.complete, w: img.naturalWidth, cls: img.className }, inspector: !!document.querySelector('[aria-label="Inspector"]') };
        })()`);
        throw new Error(`${String(err)}; card state ${JSON.stringify(state)}`);
      });
      await main.click(card);
      await waitUntil("the inspector", async () => ((await inspectorUuid(main)) === e[name] ? true : undefined));
    };
    const closeInspector = async () => {
      await press(main, "Escape");
      await waitUntil("the inspector to close", async () => ((await inspectorUuid(main)) === null ? true : undefined));
    };

    /**
     * The inspector's image once the library file (of that natural width) has
     * replaced the thumbnail, and the size it should have: fitted to its
     * region, never more than twice its own.
     */
    const fileImage = async (naturalWidth: number, naturalHeight: number) => {
      // The image is sized once it has loaded, a moment after it is complete:
      // the measure is taken once it has its fitted size, or else as it is.
      const measure = (settled: boolean) => `(() => {
        const i = document.querySelector('[aria-label="Inspector"] img');
        if (!i || !i.complete || i.naturalWidth !== ${naturalWidth}) return null;
        const r = i.getBoundingClientRect();
        const region = document.querySelector('[data-testid="inspector-image"]');
        const scale = Math.min(region.clientWidth / ${naturalWidth}, region.clientHeight / ${naturalHeight}, 2);
        const fitted = Math.round(r.width) === Math.floor(${naturalWidth} * scale) && Math.round(r.height) === Math.floor(${naturalHeight} * scale);
        if (${settled} && !fitted) return null;
        return { w: Math.round(r.width), h: Math.round(r.height), alt: i.alt, rw: region.clientWidth, rh: region.clientHeight };
      })()`;
      type Measure = { w: number; h: number; alt: string; rw: number; rh: number };
      const got = await main.waitFor<Measure>(measure(true), 10000).catch(() => main.waitFor<Measure>(measure(false)));
      const scale = Math.min(got.rw / naturalWidth, got.rh / naturalHeight, 2);
      return { got: { w: got.w, h: got.h, alt: got.alt }, fitted: { w: Math.floor(naturalWidth * scale), h: Math.floor(naturalHeight * scale) }, scale };
    };

    it("opens from a card with the library file fitted to its region, at most twice its size, and the identifier", async () => {
      await openInspector("catdog");
      // The 96 x 64 source itself, not its 400 px thumbnail, enlarged to twice its size where the region has room.
      const small = await fileImage(96, 64);
      expect(small.got).toEqual({ ...small.fitted, alt: e.catdog });
      expect(small.scale).toBe(2);
      expect(await main.evaluate(`document.querySelector('[aria-label="Inspector"]').textContent.includes(${JSON.stringify(e.catdog)})`)).toBe(true);
      expect(await chips()).toEqual(["cat", "dog"]);
      await closeInspector();
      // The grid gives the focus back to the card it opened from.
      await main.waitFor(`document.activeElement?.dataset?.uuid === ${JSON.stringify(e.catdog)}`, 3000);

      await openInspector("none");
      // Larger than the region: fitted to it, beyond the old 400 x 250 box.
      const big = await fileImage(800, 400);
      expect(big.got).toEqual({ ...big.fitted, alt: e.none });
      expect(big.scale).toBeLessThan(1);
      expect(big.got.w).toBeGreaterThan(400);
      await closeInspector();
    });

    it("tag edge cases with the real keyboard", async () => {
      await openInspector("cat");
      await main.waitFor(`document.querySelectorAll('[aria-label="Inspector"] [aria-label="Selected tags"] button').length === 1`);

      // Another letter case adds the stored tag. The suggestions are read when
      // the inspector opens; Enter before they are in would offer "DOG" as new.
      await typeInTags("DOG");
      await main.waitFor(`[...document.querySelectorAll('[role="option"]')].some((o) => o.textContent === "dog")`);
      await press(main, "Enter");
      await waitUntil("cat dog", async () => ((await storedTags(e.cat)) === "cat dog" ? true : undefined));

      // A new text: Enter alone does nothing, Up then Enter adds it.
      await typeInTags("Big Fish");
      await press(main, "Enter");
      expect(await chips()).toEqual(["cat", "dog"]);
      await press(main, "ArrowUp");
      await press(main, "Enter");
      await waitUntil("the new tag", async () => ((await storedTags(e.cat)) === "cat dog Big Fish" ? true : undefined));

      // Typed again it is offered as new once more (not yet a suggestion); choosing it removes it.
      await typeInTags("Big Fish");
      expect(await main.evaluate(`[...document.querySelectorAll('[role="option"]')].map((o) => o.textContent)`)).toEqual(["Add Big Fish"]);
      await press(main, "Enter");
      await waitUntil("Big Fish gone", async () => ((await storedTags(e.cat)) === "cat dog" ? true : undefined));

      // Choosing a carried tag removes it; Backspace takes the last chip, down to none.
      await typeInTags("cat");
      await press(main, "Enter");
      await press(main, "Backspace");
      expect(await chips()).toEqual([]);
      await waitUntil("no tags", async () => ((await storedTags(e.cat)) === "" ? true : undefined));
      await closeInspector();
      await setTags(main, e.cat, ["cat"]);
    });

    it("the description is saved by Escape, which closes, and by the close button", async () => {
      const description = async () => (await sql<{ description: string }[]>(main, "SELECT description FROM library WHERE uuid = $1", [e.dog]))[0].description;
      const typeDescription = async (text: string) => {
        await main.evaluate(`document.querySelector('[aria-label="Inspector"] textarea').focus()`);
        await cdp(main).Input.insertText({ text });
      };
      await openInspector("dog");
      // Typed before the stored text is in, the text would give way to it.
      await main.waitFor(`document.querySelector('#inspector-name')?.disabled === false`);
      await typeDescription("a dog, described");
      await closeInspector();
      expect(await description()).toBe("a dog, described");

      // Pressing the close button takes the focus from the field first.
      await openInspector("dog");
      await main.waitFor(`document.querySelector('[aria-label="Inspector"] textarea').value === "a dog, described"`);
      await typeDescription(" twice");
      await main.click(`[aria-label="Inspector"] button[aria-label="Close"]`);
      await waitUntil("the inspector to close", async () => ((await inspectorUuid(main)) === null ? true : undefined));
      await waitUntil("the saved text", async () => ((await description()) === "a dog, described twice" ? true : undefined));
    });

    it("Escape in the search field closes the inspector and clears the search", async () => {
      await openInspector("bird");
      const search = `input[aria-label="Search"]`;
      await main.evaluate(`document.querySelector(${JSON.stringify(search)}).focus()`);
      await cdp(main).Input.insertText({ text: e.dog.slice(0, 8) });
      await press(main, "Enter");
      await main.waitFor(`document.querySelector('[data-testid="counts"]').textContent === "1 / ${names.length}"`);
      expect(await inspectorUuid(main)).toBe(e.bird);
      await closeInspector();
      await main.waitFor(`document.querySelector('[data-testid="counts"]').textContent === "${names.length} / ${names.length}"`);
      expect(await main.evaluate(`document.querySelector(${JSON.stringify(search)}).value`)).toBe("");
    });
  });
});
