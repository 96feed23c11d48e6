// A window's start: where the library lives, the database, the folders, the
// settings, and a change of data directory.
import { afterEach, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { RunningApp, identifier, waitUntil, type Page } from "../harness/app";

const started: RunningApp[] = [];
const homes: string[] = [];

afterEach(async () => {
  for (const a of started.splice(0)) await a.stop({ keepHome: true });
  for (const h of homes.splice(0)) {
    RunningApp.killByHome(h);
    rmSync(h, { recursive: true, force: true });
  }
});

function newHome(configText?: (data: string) => string): { home: string; data: string } {
  const home = mkdtempSync(join(tmpdir(), "kivara-home-"));
  homes.push(home);
  const data = join(home, ".local/share", identifier) + "/";
  if (configText) {
    mkdirSync(data, { recursive: true });
    writeFileSync(data + "spec.json", configText(data));
  }
  return { home, data };
}

async function start(home: string): Promise<{ app: RunningApp; main: Page }> {
  const app = await RunningApp.start({ home });
  started.push(app);
  const main = await app.page("main");
  return { app, main };
}

/** Reloads the page with the console attached, and waits for the library window. */
async function restartPage(main: Page, dir: string): Promise<void> {
  await main.reload();
  await waitUntil("the library folders", () => ["lib", "thumbs", "inbox"].every((d) => existsSync(dir + d)));
  await main.waitQuiet();
}

const logs = (main: Page, type?: string) => main.console.filter((c) => !type || c.type === type).map((c) => c.args);
const isBus = `(v) => typeof v.post === "function" && typeof v.subscribe === "function"`;
const isSettings = `(v) => typeof v.setGridSize === "function"`;

describe("data directory", () => {
  it("starts a first run in the per-user folder: database with both upgrades, the three folders, no warning", async () => {
    const { home, data } = newHome();
    const { app, main } = await start(home);
    await waitUntil("the library folders", () => ["lib", "thumbs", "inbox"].every((d) => existsSync(data + d)));
    expect(readdirSync(data)).toEqual(expect.arrayContaining(["kivara.db", "lib", "thumbs", "inbox"]));
    expect(app.stdout).toContain(`Setting up database ${data}\n`);
    const rows = await main.invoke("plugin:sql|select", { db: `sqlite:${data}kivara.db`, query: "SELECT version FROM _migrations", values: [] });
    expect(rows.value).toEqual([{ version: 1 }, { version: 2 }]);
    expect(readFileSync(data + "kivara.db").subarray(18, 20)).toEqual(Buffer.from([2, 2])); // write-ahead log

    await restartPage(main, data);
    expect(logs(main, "log")).toContainEqual(["Using default app directory", data]);
    expect(logs(main, "warn")).toEqual([]);
    expect(logs(main, "warning")).toEqual([]);
  });

  it.each([
    ["with its trailing separator", (dir: string) => dir],
    ["without it", (dir: string) => dir.slice(0, -1)],
  ])("opens the folder spec.json names, %s", async (_, spell) => {
    let custom = "";
    const { home } = newHome((data) => {
      custom = data + "synced library/";
      mkdirSync(custom, { recursive: true });
      return JSON.stringify({ appDir: spell(custom) });
    });
    const { main } = await start(home);
    await waitUntil("folders in the custom library", () => ["lib", "thumbs", "inbox", "kivara.db"].every((d) => existsSync(custom + d)));
    await restartPage(main, custom);
    expect(logs(main, "log")).toContainEqual(["Using custom app directory", custom]);
  });

  it.each([
    ["text that is not JSON", "{not json", null],
    ["a folder that is gone", "GONE", "Custom App Directory Does Not Exist! Falling back to default..."],
    ["a folder outside the file scope", JSON.stringify({ appDir: "/nonexistent/library/" }), null],
    ["an empty appDir", JSON.stringify({ appDir: "" }), "Custom App Directory Does Not Exist! Falling back to default..."],
  ])("falls back to the default folder for %s, with a warning", async (_, text, warning) => {
    const { home, data } = newHome((d) => (text === "GONE" ? JSON.stringify({ appDir: d + "gone/" }) : text));
    const { main } = await start(home);
    await restartPage(main, data);
    const warnings = logs(main, "warning");
    expect(warnings.length).toBeGreaterThan(0);
    if (warning) expect(warnings).toContainEqual([warning]);
    expect(logs(main, "log")).toContainEqual(["Using default app directory", data]);
  });

  it("writes spec.json with exactly one trailing separator on dataDir:changed and relaunches", async () => {
    const { home, data } = newHome();
    const target = join(home, "chosen");
    mkdirSync(target);
    const { app, main } = await start(home);
    await waitUntil("the library folders", () => existsSync(data + "inbox"));
    await main.withContext(isBus, `(bus) => bus.post({ type: "dataDir:changed", dataDir: ${JSON.stringify(target)} })`).catch(() => undefined);
    await waitUntil("spec.json", () => existsSync(data + "spec.json"));
    expect(readFileSync(data + "spec.json", "utf8")).toBe(JSON.stringify({ appDir: target + "/" }));
    // The process replaces itself: same pid, a new page, a new database setup.
    await app.waitForOutput(/Setting up database [^\n]*\n[\s\S]*Setting up database /);
    expect(app.exitCode).toBeNull();
  });
});

describe("settings", () => {
  it("reads the defaults, persists a change across a restart and echoes it to the window", async () => {
    const { home, data } = newHome();
    let { app, main } = await start(home);
    await waitUntil("the settings provider", () => main.withContext(isSettings, "(s) => true"));
    const read = () => main.withContext(isSettings, `(s) => ({ gridSize: s.gridSize, sidebarOpen: s.sidebarOpen, enableInbox: s.enableInbox, groupTags: s.groupTags })`);
    expect(await read()).toEqual({ gridSize: 2, sidebarOpen: true, enableInbox: false, groupTags: false });
    expect(existsSync(data + ".settings")).toBe(false);

    await main.evaluate(`window.__echo = []; window.__SHELL__.channel.then((ch) => ch.event.connect((n, l, p) => n.startsWith("settings:") && window.__echo.push([n, JSON.parse(p)])))`);
    await main.withContext(isSettings, `(s) => s.setGridSize(4)`);
    await main.withContext(isSettings, `(s) => s.setSidebarOpen(false)`);
    expect(JSON.parse(readFileSync(data + ".settings", "utf8"))).toEqual({ "grid-size": 4, "sidebar-open": false });
    await waitUntil("the echo", async () => (await main.evaluate<unknown[]>("window.__echo")).length >= 2);
    expect(await main.evaluate("window.__echo")).toEqual([
      ["settings:gridSize:changed", { value: 4 }],
      ["settings:sidebarOpen:changed", { value: false }],
    ]);

    await main.fire("plugin:window|close");
    expect(await app.waitForExit()).toBe(0);
    ({ app, main } = await start(home));
    await waitUntil("the settings provider", () => main.withContext(isSettings, "(s) => true"));
    await waitUntil("stored values", async () => (await read() as { gridSize: number }).gridSize === 4);
    expect(await read()).toEqual({ gridSize: 4, sidebarOpen: false, enableInbox: false, groupTags: false });
  });

  it("reads a .settings that is not JSON as the defaults and replaces it on the next change", async () => {
    const { home, data } = newHome((d) => {
      writeFileSync(d + ".settings", "grid-size=0");
      return "{}";
    });
    rmSync(data + "spec.json");
    const { main } = await start(home);
    await waitUntil("the settings provider", () => main.withContext(isSettings, "(s) => true"));
    await main.waitQuiet();
    expect(await main.withContext(isSettings, `(s) => s.gridSize`)).toBe(2);
    await main.withContext(isSettings, `(s) => s.setGroupTags(true)`);
    expect(JSON.parse(readFileSync(data + ".settings", "utf8"))).toEqual({ "group-tags": true });
  });
});
