// Every text on screen against what it is drawn on, in both themes, read from
// the real page's computed styles: the text's colour (with its own alpha and
// the opacity of everything around it) over the backgrounds beneath it,
// down to the canvas the window shows where nothing is drawn. WCAG AA asks
// 4.5:1 for normal text and 3:1 for large text (24 px, or 18.66 px bold).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync, writeFileSync } from "node:fs";
import type { Page, RunningApp } from "../harness/app";
import { importFiles, newLibrary, startLibraryApp, writeSources, type Library } from "../harness/library";

interface Remote {
  Emulation: {
    setEmulatedMedia(p: { features: { name: string; value: string }[] }): Promise<void>;
    setDeviceMetricsOverride(p: { width: number; height: number; deviceScaleFactor: number; mobile: boolean }): Promise<void>;
    clearDeviceMetricsOverride(): Promise<void>;
  };
}
const cdp = (p: Page) => (p as unknown as { client: Remote }).client;

interface Failure {
  text: string;
  ratio: number;
  needed: number;
  color: string;
  over: string;
}

// Runs in the page: every visible text (and every placeholder shown) below
// `root` whose contrast is under what it needs.
const CHECK = `(root) => {
  const parse = (c) => {
    const m = c.match(/rgba?\\(([^)]+)\\)/);
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, under) => {
    const a = top[3] + under[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    return [0, 1, 2].map((i) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a).concat(a);
  };
  const lum = (c) => {
    const ch = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
  };
  const probe = document.createElement("div");
  probe.style.background = "Canvas";
  document.body.appendChild(probe);
  const canvas = parse(getComputedStyle(probe).backgroundColor);
  probe.remove();
  // The engine answers no computed style for ::placeholder: the last rule
  // for it that matches the field gives the colour, resolved in the field.
  const rules = [];
  const collect = (list) => {
    for (const r of list) {
      if (r.cssRules) collect(r.cssRules);
      if (r.selectorText && r.selectorText.includes("::placeholder") && r.style.color) rules.push(r);
    }
  };
  for (const sheet of document.styleSheets) collect(sheet.cssRules);
  const placeholderColor = (el) => {
    let color = null;
    for (const r of rules) {
      const parts = r.selectorText.split(",").map((p) => p.trim()).filter((p) => p.endsWith("::placeholder"));
      if (parts.some((p) => el.matches(p.slice(0, -"::placeholder".length) || "*"))) color = r.style.color;
    }
    if (color === null) return "rgba(0, 0, 0, 0)";
    const probe = document.createElement("span");
    probe.style.color = color;
    el.parentElement.appendChild(probe);
    const resolved = getComputedStyle(probe).color;
    probe.remove();
    return resolved;
  };
  const failures = [];
  const check = (el, text, color) => {
    const s = getComputedStyle(el);
    let opacity = 1;
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const es = getComputedStyle(e);
      opacity *= Number(es.opacity);
      layers.push(parse(es.backgroundColor));
    }
    if (opacity < 0.05) return;
    let bg = canvas;
    for (const layer of layers.reverse()) bg = over(layer, bg);
    const fg = parse(color);
    const drawn = over([fg[0], fg[1], fg[2], fg[3] * opacity], bg);
    const [a, b] = [lum(drawn), lum(bg)].sort((x, y) => y - x);
    const ratio = (a + 0.05) / (b + 0.05);
    const size = parseFloat(s.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
    const needed = large ? 3 : 4.5;
    if (ratio < needed) failures.push({ text: text.slice(0, 40), ratio: Math.round(ratio * 100) / 100, needed, color, over: "rgb(" + bg.slice(0, 3).map(Math.round).join(", ") + ")" });
  };
  for (const el of root.querySelectorAll("*")) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === "hidden") continue;
    if (el.closest("[disabled], svg")) continue;
    const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join(" ").trim();
    if (own) check(el, own, getComputedStyle(el).color);
    if ((el.tagName === "INPUT" || el.tagName === "TEXTAREA") && el.placeholder && !el.value) {
      check(el, "placeholder: " + el.placeholder, placeholderColor(el));
    }
  }
  return failures;
}`;

describe("readable in both themes", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;

  /** The failures per theme; with KIVARA_SHOTS, a screenshot of each theme as `name`. */
  async function failures(page: Page, name: string): Promise<Record<string, Failure[]>> {
    const out: Record<string, Failure[]> = {};
    for (const scheme of ["light", "dark"]) {
      await cdp(page).Emulation.setEmulatedMedia({ features: [{ name: "prefers-color-scheme", value: scheme }] });
      await page.waitFor(`document.documentElement.className === ${JSON.stringify(scheme)}`);
      // The palette's transitions have ended.
      await page.waitQuiet();
      out[scheme] = await page.evaluate<Failure[]>(`(${CHECK})(document.body)`);
      if (process.env.KIVARA_SHOTS) writeFileSync(`${process.env.KIVARA_SHOTS}/readable-${name}-${scheme}.png`, await page.screenshot());
    }
    await cdp(page).Emulation.setEmulatedMedia({ features: [] });
    return out;
  }
  const none = { light: [], dark: [] };

  beforeAll(async () => {
    lib = newLibrary();
    ({ app, main } = await startLibraryApp(lib));
  }, 60000);
  afterAll(async () => {
    await app?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  it("in the empty library window", async () => {
    await main.waitFor(`!!document.querySelector('[data-testid="empty-library"]')?.textContent.includes("Drop GIFs")`);
    expect(await failures(main, "empty")).toEqual(none);
  });

  it("in the library window with entries, tags and a search that matches nothing", async () => {
    const [entry] = await importFiles(main, lib, writeSources(lib, "c", 3, "png"));
    await main.withContext(`(v) => typeof v.setTagsForEntry === "function"`, `(repo) => repo.setTagsForEntry(${JSON.stringify(entry.uuid)}, ["Cat", "dog"])`);
    await main.waitFor(`!!document.querySelector('button[data-tag="Cat"]')`);
    await main.click('button[data-tag="Cat"]');
    await main.waitFor(`[...document.querySelectorAll("aside button")].some((b) => b.textContent === "Clear filters")`);
    expect(await failures(main, "filtered")).toEqual(none);
    await main.evaluate(`(() => {
      const input = document.querySelector('input[aria-label="Search"]');
      input.focus();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "zzzqqq");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    })()`);
    await main.press("Enter");
    await main.waitFor(`document.querySelector('[role="status"]')?.textContent.startsWith("No entries match")`);
    expect(await failures(main, "no-match")).toEqual(none);
    await main.press("Escape");
    await main.waitFor(`!document.querySelector('[role="status"]')`);
  });

  it("in the inspector", async () => {
    await main.click('[role="gridcell"]');
    await main.waitFor(`!!document.querySelector('[aria-label="Inspector"] img')`);
    expect(await failures(main, "inspector")).toEqual(none);
    await main.press("Escape");
    await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);
  });

  it("in the preview, with an entry's tags", async () => {
    // The oldest entry, the one tagged above, is the grid's last card.
    await main.evaluate(`[...document.querySelectorAll('[role="gridcell"]')].at(-1).focus()`);
    await main.press(" ");
    await main.waitFor(`document.querySelectorAll('[role="dialog"][aria-label="Preview"] [aria-label="Tags"] li').length === 2`);
    expect(await failures(main, "preview")).toEqual(none);
    await main.press("Escape");
    await main.waitFor(`!document.querySelector('[role="dialog"][aria-label="Preview"]')`);
  });

  it.each([1200, 640, 480])("shows the whole \"Add a tag\" placeholder in an inspector %i px wide", async (width) => {
    await cdp(main).Emulation.setDeviceMetricsOverride({ width, height: 700, deviceScaleFactor: 1, mobile: false });
    try {
      // The grid lays out again for the new width before a card is clicked.
      await main.waitQuiet();
      await main.click('[role="gridcell"]');
      const input = `document.querySelector('[aria-label="Inspector"] input[role="combobox"]')`;
      await main.waitFor(`${input}?.placeholder === "Add a tag"`);
      await main.waitQuiet();
      const room = await main.evaluate<{ text: number; inner: number }>(`(() => {
        const i = ${input};
        const s = getComputedStyle(i);
        const c = document.createElement("canvas").getContext("2d");
        c.font = s.font;
        return { text: c.measureText(i.placeholder).width, inner: i.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) };
      })()`);
      expect(room.inner).toBeGreaterThanOrEqual(room.text);
      await main.press("Escape");
      await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);
    } finally {
      await cdp(main).Emulation.clearDeviceMetricsOverride();
    }
  });

  it("in the settings window, both tabs", async () => {
    await main.invoke("plugin:event|emit_to", { target: "main", event: "open-settings", payload: null });
    const settings = await app.page("settings");
    await settings.waitFor(`!!document.querySelector('[role="tab"]') || !!document.querySelector("button")`);
    expect(await failures(settings, "settings-general")).toEqual(none);
    await settings.evaluate(`[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Sync")).click()`);
    await settings.waitFor(`document.body.textContent.includes("Data Directory:")`);
    expect(await failures(settings, "settings-sync")).toEqual(none);
  });
});
