// The settings window end to end: opening it, its controls reaching the
// library window, the theme, the repair, a move of the data directory with
// relaunch, and the lock of a library open on another machine.
import { afterEach, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { hostname, tmpdir } from "node:os";
import { join } from "node:path";
import CDP from "chrome-remote-interface";
import { Page, RunningApp, identifier, waitUntil } from "../harness/app";
import { tinyGif } from "../harness/images";
import { importFiles, newLibrary, writeSources } from "../harness/library";

const started: RunningApp[] = [];
const homes: string[] = [];

afterEach(async () => {
  for (const a of started.splice(0)) await a.stop({ keepHome: true });
  for (const h of homes.splice(0)) {
    RunningApp.killByHome(h);
    rmSync(h, { recursive: true, force: true });
  }
});

function newHome(): { home: string; data: string } {
  const home = mkdtempSync(join(tmpdir(), "kivara-home-"));
  homes.push(home);
  return { home, data: join(home, ".local/share", identifier) + "/" };
}

async function start(home: string, env: Record<string, string> = {}): Promise<RunningApp> {
  const app = await RunningApp.start({ home, env: { KIVARA_TEST_HOOKS: "1", ...env } });
  started.push(app);
  return app;
}

const ready = (dir: string) => ["lib", "thumbs", "inbox"].every((d) => existsSync(dir + d));
const isBus = `(v) => typeof v.post === "function" && typeof v.subscribe === "function"`;

/** The page of a window as it is now (after a relaunch the app has new pages under the same port). */
async function freshPage(app: RunningApp, label: string): Promise<Page> {
  return waitUntil(`a new page of window ${label}`, async () => {
    for (const t of (await CDP.List({ port: app.port })).filter((x: { type: string }) => x.type === "page")) {
      const p = await Page.attach(app.port, t.id, label);
      if ((await p.evaluate<string | undefined>("window.__SHELL__ && window.__SHELL__.label").catch(() => undefined)) === label) return p;
      await p.close();
    }
    return undefined;
  });
}

async function openSettings(app: RunningApp, main: Page): Promise<Page> {
  await main.invoke("plugin:event|emit_to", { target: "main", event: "open-settings", payload: null });
  const settings = await app.page("settings");
  await settings.waitFor(`document.querySelector('[role="tab"]') !== null`);
  return settings;
}

describe("the settings window", () => {
  it("opens once on open-settings, 780 × 400 and fixed, with the General tab first", async () => {
    const { home, data } = newHome();
    const app = await start(home);
    const main = await app.page("main");
    await waitUntil("the library folders", () => ready(data));
    // The menu's Settings... item, through its own action.
    expect((await main.invoke("plugin:test|trigger_menu", { id: "settings" })).ok).toBe(true);
    const settings = await app.page("settings");
    await settings.waitFor(`document.querySelector('[role="tab"]') !== null`);

    // A second request neither opens another window nor fails loudly. The
    // item runs from a zero-delay timer on the host and reaches the page as
    // an event, so the quiet-wait means something only once the page has it.
    // The page's own listener was connected first and has run by then: its
    // window request is in flight, and the quiet-wait waits for the answer.
    await main.evaluate(
      `window.__openRequests = 0; window.__SHELL__.channel.then((ch) => ch.event.connect((n) => { if (n === "open-settings") window.__openRequests++; }))`,
    );
    expect((await main.invoke("plugin:test|trigger_menu", { id: "settings" })).ok).toBe(true);
    await main.waitFor("window.__openRequests === 1");
    await main.waitQuiet();
    expect((await main.invoke("plugin:window|labels")).value).toEqual(["main", "settings"]);
    expect((await settings.invoke("plugin:window|inner_size")).value).toEqual({ width: 780, height: 400 });
    expect((await settings.invoke("plugin:window|title")).value).toBe("Settings");
    await settings.invoke("plugin:window|set_size", { width: 1000, height: 700 });
    expect((await settings.invoke("plugin:window|inner_size")).value).toEqual({ width: 780, height: 400 });

    const tabs = await settings.evaluate(`[...document.querySelectorAll('[role="tab"]')].map((t) => [t.textContent, t.getAttribute("aria-selected")])`);
    expect(tabs).toEqual([
      ["General", "true"],
      ["Sync", "false"],
    ]);
    const labels = await settings.evaluate(`["group-tags", "enable-inbox"].map((id) => document.querySelector('label[for="' + id + '"]').textContent)`);
    expect(labels).toEqual(["Group Tags", "Enable Inbox Automation"]);
    // Off macOS the file manager is not the Finder.
    expect(await settings.evaluate(`document.body.textContent.includes("Show in File Manager")`)).toBe(true);
  });

  it("opens centred on the library window that asked, and closes with it", async () => {
    const { home, data } = newHome();
    const app = await start(home);
    const main = await app.page("main");
    await waitUntil("the library folders", () => ready(data));
    // Within the headless screen (800 × 600), where the settings window fits centred.
    await main.invoke("plugin:window|set_size", { width: 790, height: 560 });
    await main.invoke("plugin:window|set_position", { x: 6, y: 24 });
    const centre = async (p: Page) => {
      const at = (await p.invoke("plugin:window|outer_position")).value as { x: number; y: number };
      const size = (await p.invoke("plugin:window|outer_size")).value as { width: number; height: number };
      return { x: at.x + size.width / 2, y: at.y + size.height / 2 };
    };
    const settings = await openSettings(app, main);
    const [owner, owned] = [await centre(main), await centre(settings)];
    expect(Math.abs(owned.x - owner.x)).toBeLessThanOrEqual(2);
    expect(Math.abs(owned.y - owner.y)).toBeLessThanOrEqual(2);
    // Closing the library window takes the settings window with it: no window is left, so the app ends.
    await main.fire("plugin:window|close", {});
    expect(await app.waitForExit()).toBe(0);
  });

  it("moves the grid size with the keyboard; the library window's grid follows at once and the value is stored", async () => {
    const lib = newLibrary();
    homes.push(lib.home);
    const app = await start(lib.home);
    const main = await app.page("main");
    await main.waitFor(`!!document.querySelector('[role="grid"][aria-label="Library"]')`, 60000);
    await importFiles(main, lib, writeSources(lib, "s", 12));
    // Columns as laid out: the cells that share the first cell's row.
    const columns = () =>
      main.evaluate<number>(`(() => {
        const cells = [...document.querySelectorAll('[role="grid"] [role="gridcell"]')].map((c) => Math.round(c.getBoundingClientRect().top));
        return cells.length ? cells.filter((t) => t === cells[0]).length : 0;
      })()`);
    const width = await main.evaluate<number>("window.innerWidth");
    expect(width).toBeGreaterThanOrEqual(768);
    expect(width).toBeLessThan(1024);
    // 8 columns at size 0 for this width, one fewer per step.
    await waitUntil("6 columns at the default size", async () => (await columns()) === 6);

    const settings = await openSettings(app, main);
    await settings.evaluate(`document.querySelector('[role="slider"]').focus()`);
    await settings.press("ArrowRight");
    await waitUntil("5 columns", async () => (await columns()) === 5);
    await settings.press("ArrowRight");
    await waitUntil("4 columns", async () => (await columns()) === 4);
    // The slider stops at its end.
    await settings.press("ArrowRight");
    await settings.waitQuiet();
    await main.waitQuiet();
    expect(await columns()).toBe(4);
    expect(await settings.evaluate(`document.querySelector('[role="slider"]').getAttribute("aria-valuenow")`)).toBe("4");
    const appData = join(lib.home, ".local/share", identifier) + "/";
    expect(JSON.parse(readFileSync(appData + ".settings", "utf8"))).toEqual({ "grid-size": 4 });

    await settings.press("Home");
    await waitUntil("8 columns at size 0", async () => (await columns()) === 8);

    // The checkboxes, by their labels.
    await settings.click('label[for="group-tags"]');
    // Stored, from where every window reads it (the library window's
    // provider follows its announcement, as the grid size above shows).
    await waitUntil("group-tags stored", () => JSON.parse(readFileSync(appData + ".settings", "utf8"))["group-tags"] === true);
    expect(await settings.evaluate(`document.getElementById("group-tags").getAttribute("data-state")`)).toBe("checked");
  });

  it("switches the theme of both windows at once and keeps it", async () => {
    const { home, data } = newHome();
    const app = await start(home);
    const main = await app.page("main");
    await waitUntil("the library folders", () => ready(data));
    const settings = await openSettings(app, main);
    const themeOf = (p: Page) => p.evaluate<string>(`document.documentElement.className`);

    for (const [choice, resolved] of [
      ["Dark", "dark"],
      ["Light", "light"],
    ] as const) {
      await settings.click(`[role="radio"]:nth-child(${choice === "Dark" ? 3 : 2})`);
      await waitUntil(`${resolved} in the settings window`, async () => (await themeOf(settings)) === resolved);
      await waitUntil(`${resolved} in the library window`, async () => (await themeOf(main)) === resolved);
    }
    expect(await main.evaluate(`localStorage.getItem("theme")`)).toBe("light");
    await settings.clickButton("System");
    await waitUntil("system in the library window", async () => (await main.evaluate(`localStorage.getItem("theme")`)) === "system");
  });
});

describe("repair from the settings window", () => {
  it("tells what it did, and the library window's total follows", async () => {
    const { home, data } = newHome();
    const app = await start(home);
    const main = await app.page("main");
    await waitUntil("the library folders", () => ready(data));
    // The start's own background remake of older thumbnails would otherwise
    // make the missing one before the repair does.
    await waitUntil("the start's background work", () => main.console.some((c) => c.text.startsWith("Older thumbnails made again:")), 60000);
    const conn = `sqlite:${data}kivara.db`;
    const intact = "00000000-0000-4000-8000-000000000001";
    const noFile = "00000000-0000-4000-8000-000000000002";
    const noThumbnail = "00000000-0000-4000-8000-000000000003";
    for (const uuid of [intact, noFile, noThumbnail]) {
      const r = await main.invoke("plugin:sql|execute", { db: conn, query: "INSERT INTO library (uuid, extension) VALUES ($1, 'gif')", values: [uuid] });
      expect(r.ok).toBe(true);
    }
    writeFileSync(`${data}lib/${intact}.gif`, tinyGif);
    writeFileSync(`${data}thumbs/${intact}.jpg`, "x");
    writeFileSync(`${data}thumbs/${noFile}.jpg`, "x");
    writeFileSync(`${data}lib/${noThumbnail}.gif`, tinyGif);
    await main.withContext(isBus, `(bus) => bus.post({ type: "gif:added" })`);
    const counts = () => main.evaluate<string>(`document.querySelector('[data-testid="counts"]').textContent`);
    await waitUntil("a total of 3", async () => (await counts()).endsWith("/ 3"));

    const settings = await openSettings(app, main);
    await settings.click('[role="tab"]:nth-child(2)');
    await settings.waitFor(`document.querySelector('[data-testid="repair-result"]') !== null`);
    await settings.clickButton("Repair Library...");
    const result = await settings.waitFor<string>(`(() => { const t = document.querySelector('[data-testid="repair-result"]').textContent; return t.startsWith("Checked") && t; })()`);
    expect(result).toBe("Checked 3 entries: removed 1 whose files had gone, made 1 thumbnail again");
    expect(existsSync(`${data}thumbs/${noThumbnail}.jpg`)).toBe(true);
    expect(existsSync(`${data}thumbs/${noFile}.jpg`)).toBe(false);
    await waitUntil("a total of 2 in the library window", async () => (await counts()).endsWith("/ 2"));

    // Nothing left to do the second time; the button is usable again.
    await settings.clickButton("Repair Library...");
    await settings.waitFor(`document.querySelector('[data-testid="repair-result"]').textContent === "Checked 2 entries: nothing to repair."`);
  });
});

describe("moving the data directory", () => {
  it("opens a folder chosen outside the app data folder after the relaunch and after a later restart", async () => {
    const { home, data } = newHome();
    const target = join(home, "Elsewhere", "Synced Library");
    mkdirSync(target, { recursive: true });
    const app = await start(home);
    const main = await app.page("main");
    await waitUntil("the library folders", () => ready(data));
    const settings = await openSettings(app, main);
    await settings.click('[role="tab"]:nth-child(2)');
    expect(await settings.waitFor<string>(`document.querySelector('[data-testid="data-dir"]')?.textContent`)).toBe(data);

    // Cancelling writes nothing and keeps the application running.
    await settings.clickButton("Set Data Directory...");
    const cancelled = await settings.invoke("plugin:test|answer_dialog", { accept: false });
    expect(cancelled.ok).toBe(true);
    expect(cancelled.value).toMatchObject({ kind: "file", mode: "directory", directory: data.slice(0, -1) });
    await settings.waitQuiet();
    expect(existsSync(data + "spec.json")).toBe(false);

    await settings.clickButton("Set Data Directory...");
    const answered = await settings.invoke("plugin:test|answer_dialog", { folder: target });
    expect(answered.ok).toBe(true);
    await waitUntil("spec.json", () => existsSync(data + "spec.json"));
    expect(readFileSync(data + "spec.json", "utf8")).toBe(JSON.stringify({ appDir: target + "/" }));

    // The process replaces itself and comes back in the chosen folder.
    await app.waitForOutput(new RegExp(`Setting up database ${target.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/\n`));
    await waitUntil("the library folders in the chosen folder", () => ready(target + "/") && existsSync(join(target, "kivara.db")));
    const relaunched = await freshPage(app, "main");
    await relaunched.close();
    await app.stop({ keepHome: true });

    // A plain restart keeps it: the grant outlived the process.
    const again = await start(home);
    await again.waitForOutput(/Setting up database .*\n/);
    await (await again.page("main")).waitQuiet();
    expect(again.stdout).toContain(`Setting up database ${target}/\n`);
    expect(again.stdout).not.toContain(`Setting up database ${data}\n`);
  });
});

describe("a folder inside the library's own folders", () => {
  it.each(["inbox", "lib", "thumbs/below"])("is refused as data directory (%s), with the reason on the Sync tab", async (inside) => {
    const { home, data } = newHome();
    const app = await start(home);
    const main = await app.page("main");
    await waitUntil("the library folders", () => ready(data) && existsSync(data + "kivara.db"));
    mkdirSync(data + inside, { recursive: true });
    const settings = await openSettings(app, main);
    await settings.click('[role="tab"]:nth-child(2)');
    await settings.waitFor(`document.querySelector('[data-testid="data-dir"]') !== null`);
    await settings.clickButton("Set Data Directory...");
    expect((await settings.invoke("plugin:test|answer_dialog", { folder: data + inside })).ok).toBe(true);
    const refusal = await settings.waitFor<string>(`document.querySelector('[data-testid="data-dir-refusal"]')?.textContent`);
    const folder = inside.split("/")[0];
    expect(refusal).toBe(`${data}${inside} lies inside the ${folder} folder of the library in ${data.slice(0, -1)}; a library cannot be kept there`);
    expect(existsSync(data + "spec.json")).toBe(false);
    expect(app.exitCode).toBeNull();
  });
});

describe("a library open on another machine", () => {
  const forge = (data: string, minutesAgo: number, host = "studio-mac.example") => {
    mkdirSync(data, { recursive: true });
    const text = JSON.stringify({ host, pid: 4242, time: new Date(Date.now() - minutesAgo * 60000).toISOString().replace(/\.\d+Z$/, "Z") }) + "\n";
    writeFileSync(data + "kivara.lock", text);
    return text;
  };
  const warning = "This library is open on studio-mac.example. Opening it here at the same time can damage it.";

  it("asks first; Quit leaves in order without touching the library", async () => {
    const { home, data } = newHome();
    const forged = forge(data, 1);
    const app = await start(home);
    const main = await app.page("main");
    // The answer may not make it back: Quit closes the page that asked.
    await main.fire("plugin:test|answer_dialog", { button: "Quit" });
    expect(await app.waitForExit()).toBe(0);
    expect(readFileSync(data + "kivara.lock", "utf8")).toBe(forged);
    expect(existsSync(data + "lib")).toBe(false);
  });

  it("Open anyway opens the library and takes the lock, which an orderly exit removes", async () => {
    const { home, data } = newHome();
    forge(data, 1);
    const app = await start(home);
    const main = await app.page("main");
    const answer = await main.invoke("plugin:test|answer_dialog", { button: "Open anyway" });
    expect(answer).toMatchObject({ ok: true, value: { kind: "message", title: "kivara", text: warning } });
    await waitUntil("the library folders", () => ready(data));
    const held = JSON.parse(readFileSync(data + "kivara.lock", "utf8"));
    expect(held).toMatchObject({ host: hostname(), pid: app.proc.pid });
    expect(Math.abs(Date.parse(held.time) - Date.now())).toBeLessThan(60000);
    await app.stop({ keepHome: true });
    expect(existsSync(data + "kivara.lock")).toBe(false);
  });

  it("asks about a lock whose time lies a year ahead: that machine's clock is wrong, not its lock stale", async () => {
    const { home, data } = newHome();
    const forged = forge(data, -366 * 24 * 60);
    const app = await start(home);
    const main = await app.page("main");
    const answer = await main.invoke("plugin:test|answer_dialog", { button: "Open anyway" });
    expect(answer).toMatchObject({ ok: true, value: { kind: "message", text: warning } });
    await waitUntil("the library folders", () => ready(data));
    expect(readFileSync(data + "kivara.lock", "utf8")).not.toBe(forged);
  });

  it("leaves a lock another machine wrote while it ran when it quits", async () => {
    const { home, data } = newHome();
    const app = await start(home);
    await app.page("main");
    await waitUntil("the library folders", () => ready(data));
    expect(JSON.parse(readFileSync(data + "kivara.lock", "utf8"))).toMatchObject({ host: hostname(), pid: app.proc.pid });
    // That machine's user chose "Open anyway" there.
    const theirs = forge(data, 0);
    await app.stop({ keepHome: true });
    expect(app.exitCode).toBe(0);
    expect(readFileSync(data + "kivara.lock", "utf8")).toBe(theirs);
  });

  it.each([
    ["a lock its holder stopped refreshing", 10, "studio-mac.example"],
    ["a lock of this machine", 0, hostname()],
  ])("opens without asking over %s", async (_, minutesAgo, host) => {
    const { home, data } = newHome();
    forge(data, minutesAgo, host);
    const app = await start(home);
    await app.page("main");
    await waitUntil("the library folders", () => ready(data));
    expect(JSON.parse(readFileSync(data + "kivara.lock", "utf8"))).toMatchObject({ host: hostname(), pid: app.proc.pid });
  });
});
