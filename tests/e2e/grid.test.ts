// The library grid and its search bar in the real app, on libraries filled
// through the real import command and the repository's statements.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync, writeFileSync } from "node:fs";
import { sleep, waitUntil, type Page, type RunningApp } from "../harness/app";
import { announce, importFiles, newLibrary, sql, startLibraryApp, writeSources, type Library } from "../harness/library";

interface Remote {
  Input: { insertText(p: { text: string }): Promise<void> };
  Emulation: { setEmulatedMedia(p: { features: { name: string; value: string }[] }): Promise<void> };
}
/** The page's own remote-debugging connection, for the domains the harness does not wrap. */
const cdp = (p: Page) => (p as unknown as { client: Remote }).client;
const cards = (main: Page) => main.evaluate<string[]>(`[...document.querySelectorAll('[role="grid"] [role="gridcell"]')].map((c) => c.dataset.uuid)`);
const counts = (main: Page) => main.evaluate<string>(`document.querySelector('[data-testid="counts"]').textContent`);
const loads = (main: Page) =>
  main.console.filter((c) => c.args[0] === "Loading more...").map((c) => c.args[1] as number);

/** Calls a prop function of the first mounted component whose props have all the named functions. */
function callProp(main: Page, names: string[], call: string) {
  return main.evaluate(`(() => {
    const root = document.getElementById("root");
    const key = Object.keys(root).find((k) => k.startsWith("__reactContainer$"));
    const stack = [root[key]];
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

/** Scrolls the grid area to its end until the list stops growing. */
async function scrollToEnd(main: Page, until: (n: number) => boolean) {
  return waitUntil("the grid to grow", async () => {
    await main.evaluate(`(() => { const a = document.querySelector('[data-testid="grid-area"]'); a.scrollTop = a.scrollHeight; })()`);
    const n = (await cards(main)).length;
    return until(n) ? n : undefined;
  }, 60000, 250);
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
    await main.waitFor(`document.querySelector('[role="status"]')?.textContent === "Drop GIFs or images here, or choose File › Import..."`);
    expect(await counts(main)).toBe("0 / 0");
  });

  it("pages to the end: exactly 250 cards, no duplicates, newest first, pages past the end append nothing", async () => {
    await importFiles(main, lib, writeSources(lib, "c", 250, "png", [96, 64]));
    order = (await sql<{ uuid: string }[]>(main, "SELECT uuid FROM library ORDER BY created DESC")).map((r) => r.uuid);
    await main.waitFor(`document.querySelector('[data-testid="counts"]').textContent === "250 / 250"`, 30000);
    const before = main.console.length;
    await scrollToEnd(main, (n) => n === 250);
    // Keep reaching the end: the current offset walks past the last page.
    await waitUntil("a page past the end", async () => {
      await main.evaluate(`(() => { const a = document.querySelector('[data-testid="grid-area"]'); a.scrollTop = 0; })()`);
      await sleep(100);
      await main.evaluate(`(() => { const a = document.querySelector('[data-testid="grid-area"]'); a.scrollTop = a.scrollHeight; })()`);
      return loads(main).includes(300);
    }, 30000, 300);
    const list = await cards(main);
    expect(list).toEqual(order);
    expect(new Set(list).size).toBe(250);
    const offsets = main.console.slice(before).filter((c) => c.args[0] === "Loading more...").map((c) => c.args[1] as number);
    expect(offsets.slice(0, 3)).toEqual([100, 200, 300]);
  }, 180000);

  it("drops a page answer that a first-page load overtook", async () => {
    // Back to the first page, then hold the plain list's page at offset 100 in the page before it reaches the bridge.
    await announce(main, "gif:added");
    await waitUntil("the first page", async () => ((await cards(main)).length === 100 ? true : undefined));
    await main.evaluate(`(async () => {
      const ch = await window.__SHELL__.channel;
      const invoke = ch.invoke;
      window.__held = [];
      ch.invoke = function (id, cmd, args) {
        const v = cmd === "plugin:sql|select" ? JSON.parse(args).values : null;
        if (v && v.length === 2 && v[0] === 100 && v[1] === 100 && window.__held) return void window.__held.push(() => invoke.call(ch, id, cmd, args));
        return invoke.call(ch, id, cmd, args);
      };
    })()`);
    await scrollToEnd(main, () => true);
    await main.waitFor(`window.__held.length === 1`);
    const wanted = order[7];
    await applySearch(main, wanted.slice(0, 13));
    await waitUntil("the search's first page", async () => ((await cards(main)).join() === wanted ? true : undefined));
    await main.evaluate(`(() => { const held = window.__held; window.__held = null; held.forEach((f) => f()); })()`);
    // The bridge answers in order: once this answers, the held page has been answered too.
    await sql(main, "SELECT 1");
    await sleep(500);
    expect(await cards(main)).toEqual([wanted]);
    expect(await counts(main)).toBe("1 / 250");
  }, 60000);

  it("keeps the list and the counts after an invalid full-text query, and pages no further", async () => {
    const before = main.console.length;
    await applySearch(main, '"unbalanced');
    await waitUntil("the failure", () => main.console.slice(before).find((c) => c.type === "error" && /page load failed/.test(c.text)));
    await sleep(300);
    expect(await cards(main)).toHaveLength(1);
    expect(await counts(main)).toBe("1 / 250");
    const mark = main.console.length;
    await scrollToEnd(main, () => true);
    await sleep(300);
    expect(main.console.slice(mark).filter((c) => c.args[0] === "Loading more...")).toEqual([]);
    // Escape clears the field and brings back the whole library.
    await main.evaluate(`document.querySelector('input[aria-label="Search"]').focus()`);
    await main.press("Escape");
    await waitUntil("the full list", async () => ((await cards(main)).length >= 100 ? true : undefined));
    expect(await main.evaluate(`document.querySelector('input[aria-label="Search"]').value`)).toBe("");
    expect(await counts(main)).toBe("250 / 250");
  }, 60000);

  it("applies a search only on Enter, the empty field at once, and the same text again starts no load", async () => {
    const before = main.console.length;
    await main.evaluate(`document.querySelector('input[aria-label="Search"]').focus()`);
    await cdp(main).Input.insertText({ text: order[3].slice(0, 13) });
    await sleep(400);
    expect(main.console.slice(before).some((c) => c.args[0] === "Loading more...")).toBe(false);
    await main.press("Enter");
    await waitUntil("the search", async () => ((await cards(main)).join() === order[3] ? true : undefined));
    const afterFirst = main.console.length;
    await main.press("Enter");
    await sleep(400);
    expect(main.console.slice(afterFirst).some((c) => c.args[0] === "Loading more..." && c.args[1] === 0)).toBe(false);
    // Emptying the field applies "" without Enter.
    await main.evaluate(`(() => {
      const input = document.querySelector('input[aria-label="Search"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    })()`);
    await waitUntil("the full list", async () => ((await cards(main)).length >= 100 ? true : undefined));
  }, 60000);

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
        const seen = await waitUntil(`${columns} columns at ${width} px, size ${size}`, async () => {
          const r = await main.evaluate<{ cols: number; xs: number[]; ws: number[]; hs: number[]; gridW: number }>(`(() => {
            const g = document.querySelector('[role="grid"]');
            const cells = [...g.querySelectorAll('[role="gridcell"]')].slice(0, ${columns * 2}).map((c) => c.getBoundingClientRect());
            return { cols: getComputedStyle(g).gridTemplateColumns.split(" ").length, gridW: g.getBoundingClientRect().width,
                     xs: cells.map((r) => r.left), ws: cells.map((r) => r.width), hs: cells.map((r) => r.height) };
          })()`);
          return r.cols === columns && new Set(r.ws.map(Math.round)).size === 1 ? r : undefined;
        });
        const w = seen.gridW / columns;
        // Each cell as wide as its column and square; the next row starts where the first did.
        for (const [i, x] of seen.xs.entries()) expect(Math.abs(x - seen.xs[0] - (i % columns) * w)).toBeLessThan(1);
        for (const [i, h] of seen.hs.entries()) expect(Math.abs(h - seen.ws[i])).toBeLessThan(1);
      }
    }
    await main.withContext(isSettings, `(s) => s.setGridSize(2)`);
    await main.invoke("plugin:window|set_size", { label: "main", width: 1100, height: 760 });
    await main.waitFor(`window.innerWidth === 1100`);
  }, 120000);

  it("moves the focus by keyboard, opens the inspector with Enter and gives the focus back when it closes", async () => {
    const list = await cards(main);
    const columns = await main.evaluate<number>(`Number(document.querySelector('[role="grid"]').getAttribute("aria-colcount"))`);
    const active = () => main.evaluate<string | undefined>(`document.activeElement?.dataset?.uuid`);
    await main.evaluate(`document.querySelector('[role="gridcell"]').focus()`);
    expect(await active()).toBe(list[0]);
    const steps: [string, number][] = [
      ["ArrowRight", 1],
      ["ArrowDown", 1 + columns],
      ["ArrowLeft", columns],
      ["ArrowUp", 0],
      ["ArrowUp", 0],
      ["End", list.length - 1],
      ["Home", 0],
      ["PageDown", -1],
    ];
    for (const [key, index] of steps) {
      await main.press(key);
      if (index >= 0) await waitUntil(key, async () => ((await active()) === list[index] ? true : undefined), 3000);
    }
    const paged = await active();
    expect(list.indexOf(paged!) % columns).toBe(0);
    expect(list.indexOf(paged!)).toBeGreaterThan(columns);
    expect(await main.evaluate(`document.activeElement.matches(":focus-visible")`)).toBe(true);
    await main.press("Enter");
    await main.waitFor(`document.querySelector('[aria-label="Inspector"]')?.dataset.uuid === ${JSON.stringify(paged)}`);
    await callProp(main, ["onClose"], "(p) => p.onClose()");
    await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);
    await waitUntil("the focus back on the card", async () => ((await active()) === paged ? true : undefined), 3000);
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
    const client = cdp(main);
    await main.evaluate(`document.getElementById("probe")?.remove(); document.getElementById("still")?.remove(); document.activeElement?.blur()`);
    for (const scheme of ["light", "dark"]) {
      await client.Emulation.setEmulatedMedia({ features: [{ name: "prefers-color-scheme", value: scheme }] });
      await main.waitFor(`document.documentElement.className === ${JSON.stringify(scheme)}`);
      await main.evaluate(`document.querySelector('[data-testid="grid-area"]').scrollTop = 0`);
      await sleep(800);
      const png = await main.screenshot();
      expect(png.length).toBeGreaterThan(10000);
      // Kept for a person to look at when a folder is named.
      if (process.env.KIVARA_SHOTS) writeFileSync(`${process.env.KIVARA_SHOTS}/grid-${scheme}.png`, png);
    }
  });
});
