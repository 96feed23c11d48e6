// The preview (Space on the focused card, Left and Right along the grid's
// list, across the page boundary) and play on hover, in the real app over a
// library filled through the real import command.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync, writeFileSync } from "node:fs";
import { type Page, type RunningApp } from "../harness/app";
import { animatedGif, animatedWebp, stillWebp } from "../harness/images";
import { importFiles, newLibrary, startLibraryApp, writeSources, type Imported, type Library } from "../harness/library";

interface Remote {
  Input: {
    dispatchMouseEvent(p: { type: string; x: number; y: number; button?: string; clickCount?: number }): Promise<void>;
    dispatchKeyEvent(p: { type: string; key: string; code?: string; windowsVirtualKeyCode?: number }): Promise<void>;
  };
  Emulation: { setEmulatedMedia(p: { features: { name: string; value: string }[] }): Promise<void> };
}
const cdp = (p: Page) => (p as unknown as { client: Remote }).client;
const isRepository = `(v) => typeof v.setTagsForEntry === "function" && typeof v.getEntryFacts === "function"`;
const isSettings = `(v) => typeof v.setPlayOnHover === "function"`;

const card = (uuid: string) => `document.querySelector('[role="gridcell"][data-uuid="${uuid}"]')`;
const dialog = `document.querySelector('[role="dialog"][aria-label="Preview"]')`;
const shownInPreview = (main: Page) => main.evaluate<string | null>(`${dialog}?.dataset.uuid ?? null`);
const listed = (main: Page) => main.evaluate<number>(`Number(document.querySelector('[role="grid"]').dataset.entries)`);

async function key(main: Page, name: string) {
  const code = name === " " ? "Space" : name;
  const vk = { " ": 32, ArrowLeft: 37, ArrowRight: 39, Escape: 27 }[name] ?? 0;
  for (const type of ["keyDown", "keyUp"]) await cdp(main).Input.dispatchKeyEvent({ type, key: name, code, windowsVirtualKeyCode: vk });
}

/** Moves the pointer to the middle of the element (or to a point), as a mouse would. */
async function pointTo(main: Page, target: string | { x: number; y: number }) {
  const at =
    typeof target === "string"
      ? await main.evaluate<{ x: number; y: number }>(`(() => { const r = ${target}.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`)
      : target;
  await cdp(main).Input.dispatchMouseEvent({ type: "mouseMoved", x: at.x, y: at.y });
}

describe("preview", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  // In grid order: newest first.
  let order: Imported[];

  beforeAll(async () => {
    lib = newLibrary();
    ({ app, main } = await startLibraryApp(lib));
    // Large cards: the first page fills several screens, so the grid itself stays at one page.
    await main.withContext(isSettings, "(s) => s.setGridSize(4)");
    // Two pages and two entries: the 101st and 102nd come with the second page.
    const imported = await importFiles(main, lib, writeSources(lib, "p", 102, "png", [40, 30]));
    order = imported.reverse();
    await main.withContext(isRepository, `(repo) => repo.setTagsForEntry(${JSON.stringify(order[100].uuid)}, ["cat", "second page"])`);
    await main.waitFor(`!!${card(order[0].uuid)}`);
    await main.waitQuiet();
  }, 180000);
  afterAll(async () => {
    await app?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  it("Space on the focused card opens it; Right walks past the 100th into the next page, to the end; Escape gives the focus back", async () => {
    // Only the first page is loaded: the boundary is the preview's to cross.
    expect(await listed(main)).toBe(100);
    await main.evaluate(`${card(order[0].uuid)}.focus()`);
    await key(main, " ");
    expect(await main.waitFor(`${dialog}?.dataset.uuid`)).toBe(order[0].uuid);
    expect(await main.evaluate(`document.activeElement === ${dialog}`)).toBe(true);
    expect(await main.evaluate(`${dialog}.getAttribute("aria-modal")`)).toBe("true");

    for (let i = 1; i < 100; i++) await key(main, "ArrowRight");
    expect(await main.waitFor(`${dialog}?.dataset.uuid === ${JSON.stringify(order[99].uuid)}`)).toBe(true);
    expect(await listed(main)).toBe(100);

    await key(main, "ArrowRight");
    expect(await main.waitFor(`${dialog}?.dataset.uuid === ${JSON.stringify(order[100].uuid)}`)).toBe(true);
    expect(await listed(main)).toBe(102);
    // The library file, animating where it animates, and the entry's tags.
    expect(await main.waitFor(`${dialog}.querySelector('[data-testid="preview-image"]')?.getAttribute("src")`)).toContain(
      `/lib/${order[100].uuid}.png`,
    );
    expect(await main.waitFor(`[...${dialog}.querySelectorAll('[aria-label="Tags"] li')].map((li) => li.textContent).join("|") || null`)).toBe(
      "cat|second page",
    );

    await key(main, "ArrowRight");
    await key(main, "ArrowRight"); // the very end: it stays
    await main.waitQuiet();
    expect(await shownInPreview(main)).toBe(order[101].uuid);
    await key(main, "ArrowLeft");
    await key(main, "ArrowLeft");
    expect(await main.waitFor(`${dialog}?.dataset.uuid === ${JSON.stringify(order[99].uuid)}`)).toBe(true);

    await key(main, "Escape");
    await main.waitFor(`!${dialog}`);
    // The card of the entry shown last has the focus, scrolled into view.
    expect(await main.waitFor(`document.activeElement?.dataset?.uuid ?? null`)).toBe(order[99].uuid);
    const inView = await main.evaluate<boolean>(`(() => {
      const r = document.activeElement.getBoundingClientRect();
      const a = document.querySelector('[data-testid="grid-area"]').getBoundingClientRect();
      return r.top >= a.top - 1 && r.bottom <= a.bottom + 1;
    })()`);
    expect(inView).toBe(true);
  });

  it("Space closes it too, and Enter on a card still opens the inspector", async () => {
    await main.evaluate(`${card(order[99].uuid)}.focus()`);
    await key(main, " ");
    expect(await main.waitFor(`${dialog}?.dataset.uuid`)).toBe(order[99].uuid);
    await key(main, " ");
    await main.waitFor(`!${dialog}`);
    expect(await main.waitFor(`document.activeElement?.dataset?.uuid ?? null`)).toBe(order[99].uuid);

    await main.press("Enter");
    expect(await main.waitFor(`document.querySelector('[aria-label="Inspector"]')?.dataset.uuid`)).toBe(order[99].uuid);
    expect(await main.evaluate(`!!${dialog}`)).toBe(false);
    // Nor does Space open a preview over the inspector.
    await key(main, " ");
    await main.waitQuiet();
    expect(await main.evaluate(`!!${dialog}`)).toBe(false);
    await key(main, "Escape");
    await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);
  });

  it("with less motion asked for, it shows the file's first frame, still", async () => {
    await cdp(main).Emulation.setEmulatedMedia({ features: [{ name: "prefers-reduced-motion", value: "reduce" }] });
    try {
      await main.evaluate(`${card(order[100].uuid)}.focus()`);
      await key(main, " ");
      // Drawn at the file's own size (40 x 30), not the thumbnail's.
      expect(
        await main.waitFor(`(() => { const c = ${dialog}?.querySelector('[data-testid="preview-still"]'); return c && getComputedStyle(c).visibility === "visible" ? [c.width, c.height] : null; })()`),
      ).toEqual([40, 30]);
      expect(await main.evaluate(`!!${dialog}.querySelector('[data-testid="preview-image"]')`)).toBe(false);
      await key(main, "Escape");
      await main.waitFor(`!${dialog}`);
    } finally {
      await cdp(main).Emulation.setEmulatedMedia({ features: [] });
    }
  });

  it("a click on the backdrop closes it; a click on the picture does not", async () => {
    await main.evaluate(`${card(order[99].uuid)}.focus()`);
    await key(main, " ");
    await main.waitFor(`!!${dialog}?.querySelector('[data-testid="preview-image"]')`);
    await main.waitQuiet();
    await main.click(`[role="dialog"] [data-testid="preview-image"]`);
    await main.waitQuiet();
    expect(await shownInPreview(main)).toBe(order[99].uuid);
    const corner = await main.evaluate<{ x: number; y: number }>(`(() => { const r = ${dialog}.getBoundingClientRect(); return { x: r.x + 10, y: r.bottom - 10 }; })()`);
    for (const type of ["mousePressed", "mouseReleased"])
      await cdp(main).Input.dispatchMouseEvent({ type, x: corner.x, y: corner.y, button: "left", clickCount: 1 });
    await main.waitFor(`!${dialog}`);
  });
});

describe("play on hover", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  let gif: Imported, png: Imported, webp: Imported, still: Imported;

  beforeAll(async () => {
    lib = newLibrary();
    ({ app, main } = await startLibraryApp(lib));
    const palette: [number, number, number][] = [
      [208, 135, 112],
      [94, 129, 172],
    ];
    writeFileSync(`${lib.sources}moving.gif`, animatedGif(60, 40, palette, 2, (x, _y, f) => (x < 30 ? f : 1 - f)));
    writeFileSync(`${lib.sources}moving.webp`, animatedWebp);
    writeFileSync(`${lib.sources}still.webp`, stillWebp);
    [gif, png, webp, still] = await importFiles(main, lib, [
      `${lib.sources}moving.gif`,
      ...writeSources(lib, "plain", 1, "png", [60, 40]),
      `${lib.sources}moving.webp`,
      `${lib.sources}still.webp`,
    ]);
    // The facts a WebP's animation is read from, as the import flows record them (the backfill may have been first).
    await main.withContext(
      isRepository,
      `(repo) => repo.db.execute("INSERT INTO entry_facts (uuid, frames) VALUES ($1, 2), ($2, 1) ON CONFLICT (uuid) DO UPDATE SET frames = excluded.frames", [${JSON.stringify(webp.uuid)}, ${JSON.stringify(still.uuid)}])`,
    );
    await main.waitFor(`document.querySelectorAll('[role="gridcell"] img').length === 4`);
    await main.waitQuiet();
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  const playing = (main: Page) =>
    main.evaluate<{ uuid: string; src: string; shown: boolean }[]>(
      `[...document.querySelectorAll('[role="gridcell"] img[data-playing]')].map((img) => ({ uuid: img.closest('[role="gridcell"]').dataset.uuid, src: img.getAttribute("src"), shown: img.complete && getComputedStyle(img).visibility === "visible" }))`,
    );
  const away = async () => {
    await pointTo(main, { x: 2, y: 200 });
    await main.waitFor(`!document.querySelector('img[data-playing]')`);
  };

  it.each([
    ["an animated GIF plays its library file", () => gif, "gif"],
    ["an animated WebP plays", () => webp, "webp"],
    ["a PNG keeps its thumbnail", () => png, null],
    ["a WebP of one frame keeps its thumbnail", () => still, null],
  ])("under the pointer, %s; the thumbnail comes back when the pointer leaves", async (_, entry, ext) => {
    const e = entry();
    await pointTo(main, card(e.uuid));
    if (ext === null) {
      await main.waitQuiet();
      expect(await playing(main)).toEqual([]);
      return away();
    }
    const [now] = await main.waitFor<{ uuid: string; src: string; shown: boolean }[]>(
      `(() => { const p = [...document.querySelectorAll('img[data-playing]')]; return p.length && p.every((i) => i.complete && getComputedStyle(i).visibility === "visible") ? p.map((i) => ({ uuid: i.closest('[role="gridcell"]').dataset.uuid, src: i.getAttribute("src") })) : null; })()`,
    );
    expect(now.uuid).toBe(e.uuid);
    expect(now.src).toContain(`/lib/${e.uuid}.${ext}`);
    // Dimmed under the pointer like any card, playing or not.
    await main.waitFor(`getComputedStyle(document.querySelector('img[data-playing]')).opacity === "0.55"`);
    // The thumbnail stays under it, as it was.
    expect(await main.evaluate(`${card(e.uuid)}.querySelector('img:not([data-playing])').getAttribute("src")`)).toContain(`/thumbs/${e.uuid}.jpg`);
    await away();
  });

  it("one card at a time: the pointer's card wins over the keyboard's, which plays once the pointer leaves", async () => {
    // The GIF is the oldest, last in the grid.
    await main.evaluate(`${card(gif.uuid)}.focus()`);
    await key(main, "ArrowLeft"); // the keyboard moves the focus away and back
    const second = await main.waitFor<string>(`document.activeElement?.dataset?.uuid`);
    await key(main, "ArrowRight");
    await main.waitFor(`document.activeElement?.dataset?.uuid === ${JSON.stringify(gif.uuid)}`);
    expect((await main.waitFor<{ uuid: string }[]>(`(() => { const p = [...document.querySelectorAll('img[data-playing]')]; return p.length ? p.map((i) => ({ uuid: i.closest('[role="gridcell"]').dataset.uuid })) : null; })()`)).map((p) => p.uuid)).toEqual([gif.uuid]);
    // Played for the keyboard, with the pointer elsewhere: not dimmed.
    await main.waitQuiet();
    expect(await main.evaluate(`getComputedStyle(document.querySelector('img[data-playing]')).opacity`)).toBe("1");
    await pointTo(main, card(webp.uuid));
    await main.waitFor(`document.querySelector('img[data-playing]')?.closest('[role="gridcell"]').dataset.uuid === ${JSON.stringify(webp.uuid)}`);
    expect((await playing(main)).map((p) => p.uuid)).toEqual([webp.uuid]);
    await pointTo(main, { x: 2, y: 200 });
    await main.waitFor(`document.querySelector('img[data-playing]')?.closest('[role="gridcell"]').dataset.uuid === ${JSON.stringify(gif.uuid)}`);
    expect(second).not.toBe(gif.uuid);
    await main.evaluate(`document.activeElement.blur()`);
    await main.waitFor(`!document.querySelector('img[data-playing]')`);
  });

  it.each([
    ["the setting is off", async () => main.withContext(isSettings, "(s) => s.setPlayOnHover(false)"), async () => main.withContext(isSettings, "(s) => s.setPlayOnHover(true)")],
    [
      "less motion is asked for",
      () => cdp(main).Emulation.setEmulatedMedia({ features: [{ name: "prefers-reduced-motion", value: "reduce" }] }),
      () => cdp(main).Emulation.setEmulatedMedia({ features: [] }),
    ],
  ])("nothing plays while %s", async (_, off, on) => {
    await off();
    await pointTo(main, card(gif.uuid));
    await main.waitQuiet();
    expect(await playing(main)).toEqual([]);
    await on();
    await main.waitFor(`!!document.querySelector('img[data-playing]')`);
    await away();
  });
});
