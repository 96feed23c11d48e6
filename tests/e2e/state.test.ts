// What survives a restart besides the library: where the windows were, and
// which folders outside the per-user folders the user gave the app.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { RunningApp, identifier, waitUntil, type Page } from "../harness/app";

const started: RunningApp[] = [];
const cleanup: string[] = [];

afterEach(async () => {
  for (const a of started.splice(0)) await a.stop({ keepHome: true });
  for (const d of cleanup.splice(0)) rmSync(d, { recursive: true, force: true });
});

function tempDir(prefix: string): string {
  const d = realpathSync(mkdtempSync(join(tmpdir(), prefix)));
  cleanup.push(d);
  return d;
}

async function start(home: string, display?: string): Promise<RunningApp> {
  const app = await RunningApp.start({ home, display });
  started.push(app);
  return app;
}

// ---- the two files, read and written by hand from their byte layouts ----

interface WindowRecord {
  width: number;
  height: number;
  x: number;
  y: number;
  maximized: boolean;
  visible: boolean;
  decorated: boolean;
  fullscreen: boolean;
}

function readWindowState(file: string): Map<string, WindowRecord> {
  const b = readFileSync(file);
  const out = new Map<string, WindowRecord>();
  let at = 8;
  const n = Number(b.readBigUInt64LE(0));
  for (let i = 0; i < n; i++) {
    const len = Number(b.readBigUInt64LE(at));
    const label = b.subarray(at + 8, at + 8 + len).toString("utf8");
    const r = at + 8 + len;
    out.set(label, {
      width: b.readDoubleLE(r),
      height: b.readDoubleLE(r + 8),
      x: b.readInt32LE(r + 16),
      y: b.readInt32LE(r + 20),
      maximized: b[r + 24] === 1,
      visible: b[r + 25] === 1,
      decorated: b[r + 26] === 1,
      fullscreen: b[r + 27] === 1,
    });
    at += 36 + len;
  }
  expect(at, "the records fill the file exactly").toBe(b.length);
  return out;
}

const u64 = (n: bigint) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(n);
  return b;
};
const texts = (list: string[]) => Buffer.concat([u64(BigInt(list.length)), ...list.map((t) => Buffer.concat([u64(BigInt(Buffer.byteLength(t))), Buffer.from(t)]))]);

function readScope(file: string): { allowed: string[]; forbidden: string[] } {
  const b = readFileSync(file);
  let at = 0;
  const list = () => {
    const n = Number(b.readBigUInt64LE(at));
    at += 8;
    const out: string[] = [];
    for (let i = 0; i < n; i++) {
      const len = Number(b.readBigUInt64LE(at));
      out.push(b.subarray(at + 8, at + 8 + len).toString("utf8"));
      at += 8 + len;
    }
    return out;
  };
  const allowed = list();
  const forbidden = list();
  expect(at).toBe(b.length);
  return { allowed, forbidden };
}

// ---- an X server of its own, for placement by a real window system ----

let xvfb: ChildProcess | undefined;
let display = "";

async function startXvfb(): Promise<string> {
  for (let attempt = 0; attempt < 20; attempt++) {
    const n = 200 + Math.floor(Math.random() * 700);
    if (existsSync(`/tmp/.X${n}-lock`)) continue;
    const proc = spawn("Xvfb", [`:${n}`, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], { stdio: "ignore" });
    let exited = false;
    proc.on("exit", () => (exited = true));
    try {
      await waitUntil(`Xvfb :${n}`, () => {
        if (exited) throw new Error("exited");
        return existsSync(`/tmp/.X11-unix/X${n}`);
      }, 10000);
      xvfb = proc;
      return `:${n}`;
    } catch {
      proc.kill();
    }
  }
  throw new Error("no free X display");
}

beforeAll(async () => {
  display = await startXvfb();
});
afterAll(() => {
  xvfb?.kill();
});

// ---- windows ----

const win = async (page: Page, op: string, args: Record<string, unknown> = {}) => {
  const r = await page.invoke(`plugin:window|${op}`, args);
  if (!r.ok) throw new Error(`${op}: ${String(r.value)}`);
  return r.value;
};
const geometry = async (page: Page, label: string) => ({
  ...((await win(page, "inner_size", { label })) as { width: number; height: number }),
  ...((await win(page, "outer_position", { label })) as { x: number; y: number }),
});
const placed = (g: { width: number; height: number; x: number; y: number }, want: typeof g) =>
  g.width === want.width && g.height === want.height && g.x === want.x && g.y === want.y;
const settingsOptions = { label: "settings", url: "index.html", title: "Settings", width: 780, height: 400, resizable: false };

describe.each(["offscreen", "xvfb"] as const)("window state (%s)", (platform) => {
  const disp = () => (platform === "xvfb" ? display : undefined);

  it("reopens both windows at their saved place and size, a window on the left edge included", async () => {
    const home = tempDir("kivara-home-");
    const data = join(home, ".local/share", identifier) + "/";
    let app = await start(home, disp());
    let main = await app.page("main");
    const first = await geometry(main, "main");
    expect({ width: first.width, height: first.height }).toEqual({ width: 800, height: 600 });

    await win(main, "set_size", { width: 900, height: 640 });
    await win(main, "set_position", { x: 120, y: 80 });
    await waitUntil("main in place", async () => placed(await geometry(main, "main"), { width: 900, height: 640, x: 120, y: 80 }));

    await win(main, "create", { options: settingsOptions });
    await app.page("settings");
    await win(main, "set_position", { label: "settings", x: 0, y: 150 });
    await waitUntil("settings in place", async () => (await geometry(main, "settings")).y === 150);
    await win(main, "close", { label: "settings" });
    await waitUntil("settings closed", async () => !((await win(main, "labels")) as string[]).includes("settings"));
    expect(existsSync(data + ".window-state"), "written only at exit").toBe(false);

    await main.fire("plugin:window|close");
    expect(await app.waitForExit()).toBe(0);
    const saved = readWindowState(data + ".window-state");
    expect([...saved.keys()].sort()).toEqual(["main", "settings"]);
    expect(saved.get("main")).toEqual({ width: 900, height: 640, x: 120, y: 80, maximized: false, visible: true, decorated: true, fullscreen: false });
    expect(saved.get("settings")).toMatchObject({ width: 780, height: 400, x: 0, y: 150 });

    app = await start(home, disp());
    main = await app.page("main");
    await waitUntil("main restored", async () => placed(await geometry(main, "main"), { width: 900, height: 640, x: 120, y: 80 }));
    await win(main, "create", { options: settingsOptions });
    await app.page("settings");
    await waitUntil("settings restored", async () => {
      const g = await geometry(main, "settings");
      return g.x === 0 && g.y === 150;
    });
  });

  it("starts as the system places it when the file is damaged, and writes it whole at exit", async () => {
    const home = tempDir("kivara-home-");
    const data = join(home, ".local/share", identifier) + "/";
    mkdirSync(data, { recursive: true });
    // One record claimed, with a label length of 2^60.
    writeFileSync(data + ".window-state", Buffer.concat([u64(1n), u64(1n << 60n), Buffer.from("main")]));
    const app = await start(home, disp());
    const main = await app.page("main");
    expect(await geometry(main, "main")).toMatchObject({ width: 800, height: 600 });
    expect(app.stderr).toContain("not a readable window state file");
    await main.fire("plugin:window|close");
    expect(await app.waitForExit()).toBe(0);
    expect(readWindowState(data + ".window-state").get("main")).toMatchObject({ width: 800, height: 600 });
  });
});

describe("a maximised window", () => {
  // Offscreen only: with no window manager on the X server nothing maximises.
  it("reopens maximised and unmaximises to the size and place it had last before", async () => {
    const home = tempDir("kivara-home-");
    let app = await start(home);
    let main = await app.page("main");
    await win(main, "set_size", { width: 900, height: 640 });
    await win(main, "set_position", { x: 30, y: 40 });
    await waitUntil("main in place", async () => placed(await geometry(main, "main"), { width: 900, height: 640, x: 30, y: 40 }));
    await win(main, "maximize");
    await waitUntil("maximised", () => win(main, "is_maximized"));
    await main.fire("plugin:window|close");
    expect(await app.waitForExit()).toBe(0);
    expect(readWindowState(join(home, ".local/share", identifier, ".window-state")).get("main")).toMatchObject({
      width: 900,
      height: 640,
      x: 30,
      y: 40,
      maximized: true,
    });

    app = await start(home);
    main = await app.page("main");
    await waitUntil("maximised again", () => win(main, "is_maximized"));
    await win(main, "unmaximize");
    await waitUntil("back to its normal geometry", async () => placed(await geometry(main, "main"), { width: 900, height: 640, x: 30, y: 40 }));
  });
});

describe("window state requests", () => {
  it("answer with their error texts", async () => {
    const app = await start(tempDir("kivara-home-"));
    const main = await app.page("main");
    expect(await main.invoke("plugin:window-state|save_window_state", { flags: 64 })).toEqual({ ok: false, value: "Invalid state flags bits: 64" });
    expect(await main.invoke("plugin:window-state|restore_state", { label: "nowhere", flags: 63 })).toEqual({
      ok: false,
      value: "Couldn't find window with label: nowhere",
    });
    expect(await main.invoke("plugin:window-state|save_window_state", { flags: 63 })).toEqual({ ok: true, value: null });
    expect(readWindowState(app.appDataDir + ".window-state").get("main")).toMatchObject({ width: 800, height: 600 });
  });
});

// ---- the access scope ----

describe("persisted access scope", () => {
  it("keeps a library folder outside the per-user folders reachable across restarts, and hides its own file", async () => {
    const home = tempDir("kivara-home-");
    const data = join(home, ".local/share", identifier) + "/";
    const outside = tempDir("kivara-outside-");
    const library = join(outside, "my [gifs]*") + "/";
    mkdirSync(library);
    mkdirSync(data, { recursive: true });
    writeFileSync(data + "spec.json", JSON.stringify({ appDir: library }));
    // The folder as a grant with everything below it, special characters escaped.
    const escaped = join(outside, "my [[]gifs[]][*]");
    writeFileSync(data + ".persisted-scope", Buffer.concat([texts([escaped, escaped + "/**"]), texts([])]));

    let app = await start(home);
    let main = await app.page("main");
    await app.waitForOutput(/Setting up database /);
    expect(app.stdout).toContain(`Setting up database ${library}\n`);
    await waitUntil("the library folders outside", () => ["lib", "thumbs", "inbox", "kivara.db"].every((d) => existsSync(library + d)));

    const file = data + ".persisted-scope";
    const saved = readScope(file);
    expect(saved.allowed).toEqual(expect.arrayContaining([escaped, escaped + "/**"]));
    expect(saved.forbidden).toEqual([file]);
    for (const [cmd, args] of [
      ["read_file", { path: file }],
      ["read_text_file", { path: file }],
      ["write_text_file", { path: file, contents: "x" }],
      ["remove_file", { path: file }],
      ["copy_file", { source: file, destination: data + "copy" }],
      ["rename_file", { oldPath: data + "spec.json", newPath: file }],
    ] as const) {
      const r = await main.invoke(`plugin:fs|${cmd}`, args);
      expect(r.ok, cmd).toBe(false);
      expect(String(r.value)).toContain("not allowed");
    }
    expect(readScope(file)).toEqual(saved);

    await main.fire("plugin:window|close");
    expect(await app.waitForExit()).toBe(0);
    app = await start(home);
    main = await app.page("main");
    await app.waitForOutput(/Setting up database /);
    expect(app.stdout).toContain(`Setting up database ${library}\n`);
    expect((await main.invoke("plugin:fs|exists", { path: library + "kivara.db" })).value).toBe(true);
  });

  it("starts with the built-in scope when the file is damaged and writes it anew", async () => {
    const home = tempDir("kivara-home-");
    const data = join(home, ".local/share", identifier) + "/";
    const outside = tempDir("kivara-outside-");
    mkdirSync(data, { recursive: true });
    writeFileSync(data + "spec.json", JSON.stringify({ appDir: outside + "/" }));
    writeFileSync(data + ".persisted-scope", Buffer.concat([u64(1n << 60n), texts([outside + "/**"])]));
    const app = await start(home);
    await app.waitForOutput(/Setting up database .*\n/);
    expect(app.stdout).toContain(`Setting up database ${data}\n`);
    expect(app.stderr).toContain("not a readable access scope file");
    expect(readScope(data + ".persisted-scope").allowed.some((p) => p.startsWith(outside))).toBe(false);
  });
});
