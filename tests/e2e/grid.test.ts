// The library grid and its search bar in the real app, on libraries filled
// through the real import command and the repository's statements.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { renameSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { waitUntil, type ConsoleEntry, type Page, type RunningApp } from "../harness/app";
import { announce, importFiles, newLibrary, sql, startLibraryApp, writeSources, type Library } from "../harness/library";

interface Remote {
  Input: {
    insertText(p: { text: string }): Promise<void>;
    dispatchMouseEvent(p: { type: string; x: number; y: number; button: string; clickCount: number }): Promise<void>;
  };
  Emulation: { setEmulatedMedia(p: { features: { name: string; value: string }[] }): Promise<void> };
}
/** The page's own remote-debugging connection, for the domains the harness does not wrap. */
const cdp = (p: Page) => (p as unknown as { client: Remote }).client;
/** The cards in the document: the grid mounts only those near the viewport. */
const cards = (main: Page) => main.evaluate<string[]>(`[...document.querySelectorAll('[role="grid"] [role="gridcell"]')].map((c) => c.dataset.uuid)`);
/** How many entries the grid has loaded, mounted or not. */
const listed = (main: Page) => main.evaluate<number>(`Number(document.querySelector('[role="grid"]').dataset.entries)`);
/** Every loaded entry in grid order, read by scrolling the grid area from top to bottom. */
const listAll = (main: Page) =>
  main.evaluate<(string | null)[]>(`(async () => {
    const area = document.querySelector('[data-testid="grid-area"]');
    const grid = area.querySelector('[role="grid"]');
    const columns = Number(grid.getAttribute("aria-colcount"));
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const seen = Array.from({ length: Number(grid.dataset.entries) }, () => null);
    area.scrollTop = 0;
    for (;;) {
      await frame();
      for (const c of grid.querySelectorAll('[role="gridcell"]'))
        seen[(Number(c.getAttribute("aria-rowindex")) - 1) * columns + Number(c.getAttribute("aria-colindex")) - 1] = c.dataset.uuid;
      if (area.scrollTop + area.clientHeight >= area.scrollHeight - 1) return seen;
      area.scrollTop += Math.floor(area.clientHeight / 2);
    }
  })()`);
const counts = (main: Page) => main.evaluate<string>(`document.querySelector('[data-testid="counts"]').textContent`);
const loads = (main: Page) =>
  main.console.filter((c) => c.args[0] === "Loading more...").map((c) => c.args[1] as number);
/** The first-page loads among console entries: each a search, filter or library change applied. */
const firstPages = (entries: ConsoleEntry[]) => entries.filter((c) => c.args[0] === "Loading more..." && c.args[1] === 0).map((c) => c.text);

/** Calls a prop function of the first mounted component whose props have all the named functions. */
function callProp(main: Page, names: string[], call: string) {
  return main.evaluate(`(() => {
    const root = document.getElementById("root");
    const key = Object.keys(root).find((k) => k.startsWith("__reactContainer$"));
    // The container keeps the first root fiber; the tree on screen hangs from its FiberRoot's current.
    const stack = [root[key].stateNode.current];
    while (stack.length) {
      const f = stack.pop();
      if (!f) continue;
      const p = f.memoizedProps;
      if (p && typeof p === "object" && ${JSON.stringify(names)}.every((n) => typeof p[n] === "function")) return void (${call})(p);
      stack.push(f.sibling, f.child);
    }
    throw new Error("no component with " + ${JSON.stringify(names.join(", "))});
  })()`);
}

async function applySearch(main: Page, text: string) {
  await main.evaluate(`(() => {
    const input = document.querySelector('input[aria-label="Search"]');
    input.focus();
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    set.call(input, ${JSON.stringify(text)});
    input.dispatchEvent(new Event("input", { bubbles: true }));
  })()`);
  if (text !== "") await main.press("Enter");
}

const frame = (main: Page) => main.evaluate(`new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))`);

/** Scrolls like a person: a little back, then to the end, until `until` holds of the number of entries loaded. */
async function scrollToEnd(main: Page, until: (n: number) => boolean) {
  const area = `document.querySelector('[data-testid="grid-area"]')`;
  return waitUntil("the grid to grow", async () => {
    await main.evaluate(`(() => { const a = ${area}; a.scrollTop = Math.max(0, a.scrollHeight - a.clientHeight - 150); })()`);
    await frame(main);
    await main.evaluate(`(() => { const a = ${area}; a.scrollTop = a.scrollHeight; })()`);
    await frame(main);
    const n = await listed(main);
    return until(n) ? n : undefined;
  }, 60000, 200);
}

/** Screenshots of the whole window in the light and the dark theme, kept when KIVARA_SHOTS names a folder. */
async function shoot(main: Page, name: string) {
  for (const scheme of ["light", "dark"]) {
    await cdp(main).Emulation.setEmulatedMedia({ features: [{ name: "prefers-color-scheme", value: scheme }] });
    await main.waitFor(`document.documentElement.className === ${JSON.stringify(scheme)}`);
    // The palette's transitions have ended.
    await main.waitQuiet();
    const png = await main.screenshot();
    expect(png.length).toBeGreaterThan(5000);
    if (process.env.KIVARA_SHOTS) writeFileSync(`${process.env.KIVARA_SHOTS}/grid-${name}-${scheme}.png`, png);
  }
  await cdp(main).Emulation.setEmulatedMedia({ features: [] });
}

describe("a 250-entry library", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  let order: string[];

  beforeAll(async () => {
    lib = newLibrary();
    ({ app, main } = await startLibraryApp(lib));
  }, 90000);
  afterAll(async () => {
    await app?.stop();
    rmSync(lib.home, { recursive: true, force: true });
  });

  it("says how to add files while the library is empty", async () => {
    await main.waitFor(`!!document.querySelector('[role="status"][data-testid="empty-library"]')?.textContent.includes("Drop GIFs and images anywhere in this window")`);
    expect(await counts(main)).toBe("0 / 0");
    await shoot(main, "empty");
  });

  it("pages to the end: exactly 250 cards, no duplicates, newest first, pages past the end append nothing", async () => {
    await importFiles(main, lib, writeSources(lib, "c", 250, "png", [96, 64]));
    order = (await sql<{ uuid: string }[]>(main, "SELECT uuid FROM library ORDER BY created DESC")).map((r) => r.uuid);
    await main.waitFor(`document.querySelector('[data-testid="counts"]').textContent === "250 / 250"`, 30000);
    await scrollToEnd(main, (n) => n === 250);
    // The grid keeps only the cards near the viewport in the document.
    expect((await cards(main)).length).toBeLessThan(150);
    const list = await listAll(main);
    expect(list).toEqual(order);
    expect(new Set(list).size).toBe(250);
    // After the reload that the import caused, every page load asked for the page after the one before;
    // the short third page ended the list, so reaching its end again asks for nothing more.
    const all = loads(main);
    expect(all.slice(all.lastIndexOf(0) + 1, all.lastIndexOf(0) + 4)).toEqual([100, 200, 250]);
    const mark = main.console.length;
    await main.evaluate(`document.querySelector('[data-testid="grid-area"]').scrollTop = 0`);
    await scrollToEnd(main, () => true);
    await main.waitQuiet();
    expect(await listed(main)).toBe(250);
    expect(main.console.slice(mark).filter((c) => c.args[0] === "Loading more...").every((c) => c.args[1] === 250)).toBe(true);
  }, 180000);

  it("drops a page answer that a first-page load overtook", async () => {
    // Hold every page after a first one before it reaches the repository, then go back to the
    // first page (at the top, a library change does that): the page after it is asked for and held.
    await main.withContext(
      `(v) => typeof v.pageEntries === "function"`,
      `(repo) => {
        const page = repo.pageEntries.bind(repo);
        window.__held = [];
        repo.pageEntries = (query, after, limit) =>
          after && window.__held ? new Promise((res, rej) => window.__held.push(() => page(query, after, limit).then(res, rej))) : page(query, after, limit);
      }`,
    );
    await main.evaluate(`document.querySelector('[data-testid="grid-area"]').scrollTop = 0`);
    await announce(main, "gif:added");
    await main.waitFor(`window.__held.length === 1`);
    expect(await listed(main)).toBe(100);
    const wanted = order[7];
    await applySearch(main, wanted.slice(0, 8));
    await waitUntil("the search's first page", async () => ((await cards(main)).join() === wanted ? true : undefined));
    await main.evaluate(`(() => { const held = window.__held; window.__held = null; return Promise.all(held.map((f) => f())).then(() => undefined); })()`);
    await main.waitQuiet();
    expect(await cards(main)).toEqual([wanted]);
    expect(await counts(main)).toBe("1 / 250");
  }, 60000);

  it("searches a text FTS5 cannot read as literal words, and says so when a search fails instead of keeping the list", async () => {
    const message = () => main.evaluate<string | null>(`document.querySelector('[data-testid="grid-message"]')?.textContent ?? null`);
    await applySearch(main, '"unbalanced');
    await main.waitFor(`document.querySelector('[data-testid="grid-message"]')?.textContent === "No entries match “\\"unbalanced”."`);
    await waitUntil("no match counted", async () => ((await counts(main)) === "0 / 250" ? true : undefined));
    // A search the database cannot run at all: the list goes, the reason shows.
    await applySearch(main, "");
    await waitUntil("the full list", async () => ((await listed(main)) >= 100 ? true : undefined));
    await sql(main, "DROP TABLE entry_names_fts", [], "execute");
    try {
      await applySearch(main, "cat-typing");
      await waitUntil("the failure", async () => ((await message())?.startsWith("Could not search for cat-typing: ") ? true : undefined));
      expect(await message()).toMatch(/no such table: .*entry_names_fts/);
      expect(await cards(main)).toEqual([]);
      await waitUntil("no match claimed", async () => ((await counts(main)) === "0 / 250" ? true : undefined));
      await shoot(main, "search-failed");
    } finally {
      await sql(
        main,
        `CREATE VIRTUAL TABLE entry_names_fts USING fts5 (uuid UNINDEXED, description UNINDEXED, tags UNINDEXED, name, tokenize="trigram")`,
        [],
        "execute",
      );
    }
    // Escape clears the field and brings back the whole library.
    await main.evaluate(`document.querySelector('input[aria-label="Search"]').focus()`);
    await main.press("Escape");
    await waitUntil("the full list", async () => ((await listed(main)) >= 100 ? true : undefined));
    expect(await main.evaluate(`document.querySelector('input[aria-label="Search"]').value`)).toBe("");
    expect(await counts(main)).toBe("250 / 250");
  }, 60000);

  it("applies a search only on Enter, the empty field at once, and the same text again starts no load", async () => {
    await applySearch(main, "");
    await waitUntil("the full list", async () => ((await listed(main)) >= 100 ? true : undefined));
    await main.waitQuiet();
    const shown = await cards(main);
    const before = main.console.length;
    await main.evaluate(`document.querySelector('input[aria-label="Search"]').focus()`);
    await cdp(main).Input.insertText({ text: order[3].slice(0, 8) });
    await main.waitQuiet();
    // A search applies as a first page; pages further down are the grid's own
    // (its bottom edge comes and goes as cards lay out) and say nothing here.
    expect(firstPages(main.console.slice(before))).toEqual([]);
    expect((await cards(main)).slice(0, shown.length)).toEqual(shown);
    await main.press("Enter");
    await waitUntil("the search", async () => ((await cards(main)).join() === order[3] ? true : undefined));
    const afterFirst = main.console.length;
    await main.press("Enter");
    await main.waitQuiet();
    expect(firstPages(main.console.slice(afterFirst))).toEqual([]);
    await applySearch(main, "zzzqqq");
    await main.waitFor(`document.querySelector('[role="status"]')?.textContent === "No entries match “zzzqqq”."`);
    expect(await counts(main)).toBe("0 / 250");
    await shoot(main, "no-match");
    // Emptying the field applies "" without Enter.
    await applySearch(main, "");
    await waitUntil("the full list", async () => ((await listed(main)) >= 100 ? true : undefined));
  }, 60000);

  it("shows a tile with the extension for an entry whose thumbnail is gone", async () => {
    const [gif] = await importFiles(main, lib, writeSources(lib, "lost", 1, "gif"), { announce: false });
    unlinkSync(`${lib.dir}thumbs/${gif.uuid}.jpg`);
    await announce(main, "gif:added");
    const sel = `document.querySelector('[role="gridcell"][data-uuid="${gif.uuid}"]')`;
    await main.waitFor(`${sel}?.textContent === "GIF"`);
    const box = await main.evaluate<{ w: number; h: number }>(`(() => { const r = ${sel}.getBoundingClientRect(); return { w: r.width, h: r.height }; })()`);
    expect(box.w).toBeGreaterThan(50);
    expect(Math.abs(box.w - box.h)).toBeLessThan(1);
    await sql(main, "DELETE FROM library WHERE uuid = $1", [gif.uuid], "execute");
    await announce(main, "gif:removed");
    await main.waitFor(`!${sel}`);
  });

  it("toggles maximised by a double click on the top strip's drag areas, not on the search box", async () => {
    const maximized = async () => (await main.invoke("plugin:window|is_maximized", { label: "main" })).value;
    const press = async (x: number, y: number, clickCount: number) => {
      for (const type of ["mousePressed", "mouseReleased"])
        await cdp(main).Input.dispatchMouseEvent({ type, x, y, button: "left", clickCount });
    };
    const doubleClick = async (x: number, y: number) => {
      await press(x, y, 1);
      await press(x, y, 2);
    };
    expect(await maximized()).toBe(false);
    const search = await main.evaluate<{ x: number; y: number }>(`(() => { const r = document.querySelector('[data-testid="search-box"]').getBoundingClientRect(); return { x: r.left + 5, y: r.top + 12 }; })()`);
    await doubleClick(search.x, search.y);
    await main.waitQuiet();
    expect(await maximized()).toBe(false);
    await doubleClick(10, 19); // the left box, beside the sidebar toggle
    await waitUntil("maximised", async () => ((await maximized()) === true ? true : undefined), 5000);
    await doubleClick(10, 19);
    await waitUntil("back to its size", async () => ((await maximized()) === false ? true : undefined), 5000);
  });

  it("lays out the column table by window width for each grid size, in square cells without gaps", async () => {
    const table: Record<number, number[]> = {
      639: [6, 5, 4, 3, 2],
      640: [7, 6, 5, 4, 3],
      767: [7, 6, 5, 4, 3],
      768: [8, 7, 6, 5, 4],
      1023: [8, 7, 6, 5, 4],
      1024: [9, 8, 7, 6, 5],
    };
    await main.invoke("plugin:window|set_min_size", { label: "main", size: null });
    const isSettings = `(v) => typeof v.setGridSize === "function"`;
    for (const [width, byGridSize] of Object.entries(table)) {
      await main.invoke("plugin:window|set_size", { label: "main", width: Number(width), height: 700 });
      await main.waitFor(`window.innerWidth === ${width}`);
      for (const [size, columns] of byGridSize.entries()) {
        await main.withContext(isSettings, `(s) => s.setGridSize(${size})`);
        // Cells glide to their new places for a moment after a change; wait until they are there.
        const placed = (r: { cols: number; xs: number[]; ws: number[]; hs: number[]; gridW: number }) =>
          r.cols === columns &&
          r.xs.every((x, i) => Math.abs(x - r.xs[0] - (i % columns) * (r.gridW / columns)) < 1) &&
          r.ws.every((w) => Math.abs(w - r.gridW / columns) < 1) &&
          r.hs.every((h, i) => Math.abs(h - r.ws[i]) < 1);
        const measure = () =>
          main.evaluate<{ cols: number; xs: number[]; ws: number[]; hs: number[]; gridW: number }>(`(() => {
            const g = document.querySelector('[role="grid"]');
            const cells = [...g.querySelectorAll('[role="gridcell"]')].slice(0, ${columns * 2}).map((c) => c.getBoundingClientRect());
            return { cols: Number(g.getAttribute("aria-colcount")), gridW: g.getBoundingClientRect().width,
                     xs: cells.map((r) => r.left), ws: cells.map((r) => r.width), hs: cells.map((r) => r.height) };
          })()`);
        await waitUntil(`${columns} columns at ${width} px, size ${size}`, async () => placed(await measure()), 20000, 50).catch(() => undefined);
        const seen = await measure();
        expect(seen.cols, `${width} px, size ${size}`).toBe(columns);
        expect(placed(seen), JSON.stringify(seen)).toBe(true);
      }
    }
    await main.withContext(isSettings, `(s) => s.setGridSize(2)`);
    await main.invoke("plugin:window|set_size", { label: "main", width: 1100, height: 760 });
    await main.waitFor(`window.innerWidth === 1100`);
  }, 120000);

  it("moves the focus by keyboard, opens the inspector with Enter and gives the focus back when it closes", async () => {
    // Cards far from the viewport are not in the document: the focus is told by its cell's place in the grid.
    const columns = await main.evaluate<number>(`Number(document.querySelector('[role="grid"]').getAttribute("aria-colcount"))`);
    const active = () =>
      main.evaluate<number | null>(`(() => {
        const c = document.activeElement?.closest('[role="gridcell"]');
        return c ? (Number(c.getAttribute("aria-rowindex")) - 1) * ${columns} + Number(c.getAttribute("aria-colindex")) - 1 : null;
      })()`);
    await main.waitQuiet();
    const last = (await listed(main)) - 1;
    await main.evaluate(`document.querySelector('[role="gridcell"][aria-rowindex="1"][aria-colindex="1"]').focus()`);
    expect(await active()).toBe(0);
    const steps: [string, number][] = [
      ["ArrowRight", 1],
      ["ArrowDown", 1 + columns],
      ["ArrowLeft", columns],
      ["ArrowUp", 0],
      ["ArrowUp", 0],
      ["End", last],
      ["Home", 0],
      ["PageDown", -1],
    ];
    for (const [key, index] of steps) {
      await main.press(key);
      if (index >= 0) await waitUntil(key, async () => ((await active()) === index ? true : undefined), 3000);
    }
    const pagedIndex = (await active())!;
    const paged = await main.evaluate<string>(`document.activeElement.dataset.uuid`);
    // Moving the focus scrolls the grid area only: the page itself never scrolls, the content stays 38 px down.
    expect(await main.evaluate(`document.querySelector('[data-testid="grid-area"]').getBoundingClientRect().top`)).toBe(38);
    expect(pagedIndex % columns).toBe(0);
    expect(pagedIndex).toBeGreaterThan(columns);
    expect(await main.evaluate(`document.activeElement.matches(":focus-visible")`)).toBe(true);
    await main.press("Enter");
    await main.waitFor(`document.querySelector('[aria-label="Inspector"]')?.dataset.uuid === ${JSON.stringify(paged)}`);
    await callProp(main, ["onClose"], "(p) => p.onClose()");
    await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);
    await waitUntil("the focus back on the card", async () => ((await main.evaluate(`document.activeElement?.dataset?.uuid`)) === paged ? true : undefined), 3000);
  }, 60000);

  it("follows the system appearance live, switching without transitions", async () => {
    const client = cdp(main);
    await main.evaluate(`(() => {
      // Two boxes in the background colour, one with a slow transition on it.
      for (const [id, transition] of [["probe", "background-color 3s linear"], ["still", "none"]]) {
        const probe = document.createElement("div");
        probe.id = id;
        probe.style.cssText = "background-color: hsl(var(--background)); transition: " + transition;
        document.body.appendChild(probe);
      }
    })()`);
    const state = () => main.evaluate<{ theme: string; bg: string; still: string; transitions: number }>(`({
      theme: document.documentElement.className, bg: getComputedStyle(document.getElementById("probe")).backgroundColor,
      still: getComputedStyle(document.getElementById("still")).backgroundColor,
      transitions: document.getAnimations().filter((a) => a instanceof CSSTransition).length })`);
    const seen: Record<string, string> = {};
    for (const scheme of ["dark", "light", "dark"]) {
      await client.Emulation.setEmulatedMedia({ features: [{ name: "prefers-color-scheme", value: scheme }] });
      await waitUntil(`the ${scheme} class`, async () => ((await state()).theme === scheme ? true : undefined), 5000, 10);
      const s = await state();
      expect(s).toEqual({ theme: scheme, bg: s.still, still: s.still, transitions: 0 });
      seen[scheme] = s.bg;
    }
    expect(seen.dark).not.toBe(seen.light);
  });

  it("takes screenshots of a filled library in light and dark", async () => {
    await main.evaluate(`document.getElementById("probe")?.remove(); document.getElementById("still")?.remove(); document.activeElement?.blur()`);
    await main.evaluate(`document.querySelector('[data-testid="grid-area"]').scrollTop = 0`);
    await shoot(main, "filled");
  });
});

describe("a long library while the inbox imports", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  const area = `document.querySelector('[data-testid="grid-area"]')`;

  beforeAll(async () => {
    lib = newLibrary();
    // The settings live beside the data directory, in the application's data folder.
    // The arrival below draws the same picture as one of the 320: it must land all the same.
    writeFileSync(`${lib.dir}../.settings`, JSON.stringify({ "enable-inbox": true, "import-duplicates": true }));
    ({ app, main } = await startLibraryApp(lib));
    await importFiles(main, lib, writeSources(lib, "k", 320, "png", [40, 40]));
    await main.waitFor(`document.querySelector('[data-testid="counts"]').textContent === "320 / 320"`, 30000);
  }, 180000);
  afterAll(async () => {
    await app?.stop();
    rmSync(lib.home, { recursive: true, force: true });
  });

  it("keeps few cards in the document however far one scrolls, and keeps the place when an import lands while scrolled down", async () => {
    await scrollToEnd(main, (n) => n === 320);
    const mounted = (await cards(main)).length;
    expect(mounted).toBeGreaterThan(0);
    expect(mounted).toBeLessThan(150);

    // Well past the first page, so a list cut back to it could not keep this place.
    const cell = await main.evaluate<number>(`document.querySelector('[role="gridcell"]').getBoundingClientRect().width`);
    await main.evaluate(`${area}.scrollTop = ${Math.round(cell * 25.4)}`);
    await main.waitQuiet();
    const place = () =>
      main.evaluate<{ scrollTop: number; uuid: string; top: number; left: number }>(`(() => {
        const a = ${area};
        const box = a.getBoundingClientRect();
        const c = document.elementFromPoint(box.left + box.width / 2, box.top + ${cell} * 0.75).closest('[role="gridcell"]');
        const r = c.getBoundingClientRect();
        return { scrollTop: a.scrollTop, uuid: c.dataset.uuid, top: r.top, left: r.left };
      })()`);
    const before = await place();
    // The card stays the same node and never leaves the grid meanwhile (a card leaving loses its
    // role and UUID while it fades out, even when the list grows back before it is gone).
    await main.evaluate(`(() => {
      const c = document.querySelector('[role="gridcell"][data-uuid="${before.uuid}"]');
      window.__anchor = { card: c, left: false };
      new MutationObserver((changes) => {
        if (changes.some((m) => m.attributeName === "role" || m.attributeName === "data-uuid")) window.__anchor.left = true;
      }).observe(c, { attributes: true });
    })()`);

    const [source] = writeSources(lib, "arrival", 1, "png", [40, 40]);
    renameSync(source, `${lib.dir}inbox/arrival.png`);
    await main.waitFor(`document.querySelector('[data-testid="counts"]').textContent === "321 / 321"`, 30000);
    await main.waitQuiet();

    const after = await main.evaluate<{ scrollTop: number; top: number; left: number }>(`(() => {
      const r = document.querySelector('[role="gridcell"][data-uuid="${before.uuid}"]').getBoundingClientRect();
      return { scrollTop: ${area}.scrollTop, top: r.top, left: r.left };
    })()`);
    // The card under the top of the view is in the same row on screen, one cell further on.
    expect(after.scrollTop).toBe(before.scrollTop);
    expect(Math.abs(after.top - before.top)).toBeLessThan(1);
    expect(Math.abs(after.left - before.left - cell)).toBeLessThan(1);
    expect(await main.evaluate(`(() => { const { card, left } = window.__anchor; return { connected: card.isConnected, uuid: card.dataset.uuid, left }; })()`)).toEqual({
      connected: true,
      uuid: before.uuid,
      left: false,
    });
    expect(await listed(main)).toBeGreaterThanOrEqual(320);
    const [newest] = await sql<{ uuid: string }[]>(main, "SELECT uuid FROM library ORDER BY created DESC, rowid DESC LIMIT 1");
    const list = await listAll(main);
    expect(list[0]).toBe(newest.uuid);
    expect(new Set(list).size).toBe(list.length);
  }, 120000);
});

describe("which query lists the grid", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  const ids: Record<string, string> = {};

  beforeAll(async () => {
    lib = newLibrary();
    ({ app, main } = await startLibraryApp(lib));
    const gifs = await importFiles(main, lib, writeSources(lib, "g", 2, "gif"), { announce: false });
    const pngs = await importFiles(main, lib, writeSources(lib, "p", 3, "png"), { announce: false });
    Object.assign(ids, { g1: gifs[0].uuid, g2: gifs[1].uuid, p1: pngs[0].uuid, p2: pngs[1].uuid, p3: pngs[2].uuid });
    // The repository's own statements for tags and descriptions.
    const tag = async (uuid: string, tags: string[]) => {
      for (const t of tags) {
        await sql(main, "INSERT OR IGNORE INTO tags values($1);", [t], "execute");
        await sql(main, "INSERT INTO library_tags VALUES ($1, $2);", [uuid, t], "execute");
      }
      await sql(main, "UPDATE library SET tags = $2 WHERE uuid = $1", [uuid, tags.join(" ")], "execute");
    };
    const describeEntry = (uuid: string, text: string) => sql(main, "UPDATE library SET description = $2 where uuid = $1", [uuid, text], "execute");
    await tag(ids.g1, ["cat"]);
    await describeEntry(ids.g2, "funny");
    await tag(ids.p1, ["cats", "dog"]);
    await tag(ids.p3, ["dog"]);
    await describeEntry(ids.p3, "a cat picture");
    await announce(main, "gif:added");
    await waitUntil("five cards", async () => ((await cards(main)).length === 5 ? true : undefined));
  }, 90000);
  afterAll(async () => {
    await app?.stop();
    rmSync(lib.home, { recursive: true, force: true });
  });

  const sidebar = ["setTypeFilter", "onIncludedChange", "onExcludedChange"];

  it("reloads on changed tags only while the query depends on tags", async () => {
    await applySearch(main, "");
    await callProp(main, sidebar, `(p) => { p.setTypeFilter(null); p.onIncludedChange([]); p.onExcludedChange([]); }`);
    await waitUntil("five cards", async () => ((await cards(main)).length === 5 ? true : undefined));
    // The loads the reset started are over before the mark.
    await main.waitQuiet();
    const mark = main.console.length;
    await announce(main, "tags:changed");
    await main.waitQuiet();
    expect(firstPages(main.console.slice(mark))).toEqual([]);

    await callProp(main, sidebar, `(p) => p.onIncludedChange(["funny-tag"])`);
    await waitUntil("no cards", async () => ((await cards(main)).length === 0 ? true : undefined));
    await sql(main, "UPDATE library SET tags = $2 WHERE uuid = $1", [ids.g2, "funny-tag"], "execute");
    await announce(main, "tags:changed");
    await waitUntil("the newly tagged entry", async () => ((await cards(main)).join() === ids.g2 ? true : undefined));
    await sql(main, "UPDATE library SET tags = '' WHERE uuid = $1", [ids.g2], "execute");
    await callProp(main, sidebar, `(p) => p.onIncludedChange([])`);
  });

  it.each([
    { search: "", expected: ["g1", "g2", "p1", "p2", "p3"] },
    { search: "", type: "image", expected: ["p1", "p2", "p3"] },
    { search: "", include: ["cat"], expected: ["g1", "p1"] },
    { search: "", include: ["CAT"], exclude: ["dog"], expected: ["g1"] },
    { search: "", exclude: ["dog"], type: "image", expected: ["p2"] },
    { search: "!tag", type: "animated", expected: ["g2"] },
    { search: "!tag", include: ["dog"], expected: ["g2", "p2"] },
    { search: "!des", expected: ["g1", "p1", "p2"] },
    { search: "!des", type: "image", include: ["cat"], expected: ["p1", "p2"] },
    { search: "cat", type: "animated", include: ["dog"], expected: ["g1", "p1", "p3"] },
    { search: "funny", exclude: ["dog"], type: "image", expected: ["g2"] },
  ])("search $search, type $type, include $include, exclude $exclude", async ({ search, type = null, include = [], exclude = [], expected }) => {
    await callProp(main, sidebar, `(p) => { p.setTypeFilter(${JSON.stringify(type)}); p.onIncludedChange(${JSON.stringify(include)}); p.onExcludedChange(${JSON.stringify(exclude)}); }`);
    await applySearch(main, search);
    const want = expected.map((k) => ids[k]).sort();
    const got = await waitUntil(`${expected.join(",")}`, async () => {
      const list = (await cards(main)).slice().sort();
      return list.join() === want.join() ? list : undefined;
    }, 10000).catch(async () => (await cards(main)).slice().sort());
    expect(got.map((u) => Object.keys(ids).find((k) => ids[k] === u)).sort()).toEqual(expected);
    // The counts are drawn after the cards: the previous case's may still show for a moment.
    const shown = `${expected.length} / 5`;
    expect(await waitUntil("the counts", async () => ((await counts(main)) === shown ? shown : undefined), 10000).catch(() => counts(main))).toBe(shown);
  });
});
