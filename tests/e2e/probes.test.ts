// Bad input sent straight to the commands of the running app, the way a page
// gone wrong (or a hostile one) could send it: every path is held to the file
// scope, a NUL never cuts a name, and nothing is written where it was refused.
// One table of cases per command; each case names what must be refused.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { RunningApp, waitUntil, type Page } from "../harness/app";
import { tinyGif } from "../harness/images";

let app: RunningApp;
let main: Page;
let data: string; // the default data directory: the app data folder, with "/"
let outside: string; // a folder of the user's outside the file scope

const NUL = "\u0000";

beforeAll(async () => {
  app = await RunningApp.start();
  main = await app.page("main");
  data = app.appDataDir;
  outside = join(app.home, "outside");
  // The page sets up its database for the default data directory at start.
  await app.waitForOutput(/Setting up database .*app\.kivara\.desktop\/\n/);
  mkdirSync(join(data, "lib"), { recursive: true });
  mkdirSync(join(data, "thumbs"), { recursive: true });
  mkdirSync(join(data, "drops"), { recursive: true });
  mkdirSync(outside, { recursive: true });
  writeFileSync(join(outside, "secret.txt"), "secret");
  writeFileSync(join(data, "drops", "Cat.gif"), tinyGif);
});
afterAll(async () => {
  await app?.stop();
});

const libFiles = () => readdirSync(join(data, "lib")).sort();

describe("handle_file_drop_event", () => {
  it("refuses sources outside the scope, NUL-cut names and data directories setup_database did not register", async () => {
    symlinkSync("/etc/hostname", join(data, "drops", "hostname.gif"));
    const before = libFiles();
    const cases: { name: string; path: string; dir: string; error: RegExp }[] = [
      { name: "a file outside", path: "/etc/hostname", dir: data, error: /^path not allowed on the configured scope: \/etc\/hostname$/ },
      { name: "an outside file behind an allowed extension", path: `/etc/hostname${NUL}.gif`, dir: data, error: /^invalid args `path` .*NUL/ },
      { name: "an inside file cut at a NUL", path: join(data, "drops", `Cat.gif${NUL}.png`), dir: data, error: /^invalid args `path` .*NUL/ },
      { name: "a link inside pointing out", path: join(data, "drops", "hostname.gif"), dir: data, error: /^path not allowed on the configured scope: / },
      { name: "a NUL in the data directory", path: join(data, "drops", "Cat.gif"), dir: `${outside}/planted.sh${NUL}`, error: /^invalid args `appDirIncoming` .*NUL/ },
      { name: "a data directory outside", path: join(data, "drops", "Cat.gif"), dir: outside + "/", error: /^not a data directory set up with setup_database: / },
      { name: "an unregistered folder inside the scope", path: join(data, "drops", "Cat.gif"), dir: join(data, "drops") + "/", error: /^not a data directory set up with setup_database: / },
      { name: "the data directory's parent", path: join(data, "drops", "Cat.gif"), dir: data + "../", error: /^not a data directory set up with setup_database: / },
    ];
    for (const c of cases) {
      const r = await main.invoke("handle_file_drop_event", { path: c.path, appDirIncoming: c.dir });
      expect(r.ok, c.name).toBe(false);
      expect(String(r.value), c.name).toMatch(c.error);
    }
    expect(libFiles()).toEqual(before);
    expect(readdirSync(outside).sort()).toEqual(["secret.txt"]);
    expect(existsSync(join(data, "..", "lib"))).toBe(false);
  });

  it("still imports a file inside the scope into the registered data directory, however its text is spelt", async () => {
    for (const dir of [data, data.slice(0, -1), data + "lib/../"]) {
      const before = libFiles().length;
      const r = await main.invoke("handle_file_drop_event", { path: join(data, "drops", "Cat.gif"), appDirIncoming: dir });
      expect(r.ok, dir).toBe(true);
      const { uuid } = JSON.parse(r.value as string);
      expect(libFiles()).toContain(`${uuid}.gif`);
      expect(libFiles().length).toBe(before + 1);
    }
  });
});

describe("setup_database", () => {
  it("accepts only a folder inside the file scope, and an import into a refused one stays refused", async () => {
    const cases: { name: string; dir: string; error: RegExp }[] = [
      { name: "a folder outside", dir: outside + "/", error: /^data directory not allowed on the configured scope: / },
      { name: "the root", dir: "/", error: /^data directory not allowed on the configured scope: / },
      { name: "the app data folder's parent", dir: data + "../", error: /^data directory not allowed on the configured scope: / },
      { name: "a NUL", dir: `${data}${NUL}/tmp/`, error: /^invalid args `appDirIncoming` .*NUL/ },
    ];
    for (const c of cases) {
      const r = await main.invoke("setup_database", { appDirIncoming: c.dir });
      expect(r.ok, c.name).toBe(false);
      expect(String(r.value), c.name).toMatch(c.error);
      expect(app.stdout, c.name).not.toContain(`Setting up database ${c.dir}\n`);
      const drop = await main.invoke("handle_file_drop_event", { path: join(data, "drops", "Cat.gif"), appDirIncoming: c.dir });
      expect(drop.ok, c.name).toBe(false);
    }
    expect(existsSync(join(outside, "kivara.db"))).toBe(false);
    expect(existsSync(join(outside, "lib"))).toBe(false);

    // A folder inside the scope is set up, and imports into it are accepted from then on.
    const other = join(data, "other-lib") + "/";
    mkdirSync(other + "lib", { recursive: true });
    mkdirSync(other + "thumbs", { recursive: true });
    expect(await main.invoke("setup_database", { appDirIncoming: other })).toEqual({ ok: true, value: "Database Ready" });
    await app.waitForOutput(new RegExp(`Setting up database ${other.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\n`));
    const r = await main.invoke("handle_file_drop_event", { path: join(data, "drops", "Cat.gif"), appDirIncoming: other });
    expect(r.ok).toBe(true);
    expect(readdirSync(other + "lib")).toHaveLength(1);
  });
});

describe("fs", () => {
  it("refuses dangling links pointing out, link chains too long to resolve and NUL-cut names", async () => {
    // A dangling link inside the data folder whose target lies outside: a
    // write through it would create the outside file.
    symlinkSync(join(outside, "created.txt"), join(data, "dangling.txt"));
    // app/chain/next → 9 folders with 250-character names, whose "next" → 9
    // more, whose "out" → the outside folder. The kernel walks it; no path
    // shorter than PATH_MAX names where it ends. Built through the shortcut
    // "s", as no absolute path can reach that deep.
    const chain = join(data, "chain");
    const nine = Array.from({ length: 9 }, () => "d".repeat(250)).join("/");
    mkdirSync(join(chain, nine), { recursive: true });
    symlinkSync(nine, join(chain, "next"));
    symlinkSync(join(chain, nine), join(chain, "s"));
    mkdirSync(join(chain, "s", nine), { recursive: true });
    symlinkSync(nine, join(chain, "s", "next"));
    symlinkSync(outside, join(chain, "s", nine, "out"));
    const far = join(chain, "next", "next", "out");
    expect(readFileSync(join(far, "secret.txt"), "utf8")).toBe("secret"); // the kernel does reach it

    try {
      const cases: { name: string; cmd: string; args: Record<string, unknown>; error: RegExp }[] = [
        { name: "write through a dangling link", cmd: "write_text_file", args: { path: join(data, "dangling.txt"), contents: "x" }, error: /not allowed/ },
        { name: "copy onto a dangling link", cmd: "copy_file", args: { source: join(data, "drops", "Cat.gif"), destination: join(data, "dangling.txt") }, error: /not allowed/ },
        { name: "rename onto a dangling link", cmd: "rename_file", args: { oldPath: join(data, "drops", "Cat.gif"), newPath: join(data, "dangling.txt") }, error: /not allowed/ },
        { name: "read at the end of a long chain", cmd: "read_text_file", args: { path: join(far, "secret.txt") }, error: /not allowed/ },
        { name: "write at the end of a long chain", cmd: "write_text_file", args: { path: join(far, "new.txt"), contents: "x" }, error: /not allowed/ },
        { name: "read cut at a NUL", cmd: "read_text_file", args: { path: `${data}spec.json${NUL}.txt` }, error: /^invalid args `path` .*NUL/ },
        { name: "write cut at a NUL", cmd: "write_text_file", args: { path: `${data}cut.txt${NUL}`, contents: "x" }, error: /^invalid args `path` .*NUL/ },
        { name: "exists cut at a NUL", cmd: "exists", args: { path: `${data}${NUL}` }, error: /^invalid args `path` .*NUL/ },
        { name: "copy to a NUL-cut name", cmd: "copy_file", args: { source: join(data, "drops", "Cat.gif"), destination: `${data}c.gif${NUL}` }, error: /^invalid args `destination` .*NUL/ },
        { name: "resolve a NUL segment", cmd: "path|resolve", args: { segments: [data, `a${NUL}b`] }, error: /^invalid args `segments` .*NUL/ },
      ];
      for (const c of cases) {
        const cmd = c.cmd.includes("|") ? `plugin:${c.cmd}` : `plugin:fs|${c.cmd}`;
        const r = await main.invoke(cmd, c.args);
        expect(r.ok, c.name).toBe(false);
        expect(String(r.value), c.name).toMatch(c.error);
      }
      expect(readdirSync(outside).sort()).toEqual(["secret.txt"]);
      expect(existsSync(`${data}cut.txt`)).toBe(false);
      expect(existsSync(join(data, "drops", "Cat.gif"))).toBe(true);
      // The file scheme is held to the same resolution.
      const status = await main.evaluate<number>(`new Promise((res) => {
        const x = new XMLHttpRequest();
        x.open("GET", "shellfs://localhost" + ${JSON.stringify(join(far, "secret.txt"))});
        x.onload = () => res(x.status);
        x.onerror = () => res(-1);
        x.send();
      })`);
      expect(status).toBe(-1);
    } finally {
      rmSync(join(chain, "s", "d".repeat(250)), { recursive: true, force: true });
      rmSync(chain, { recursive: true, force: true });
    }
  });
});

describe("window", () => {
  it("refuses sizes and positions no screen could hold, and the app lives on", async () => {
    const cases: { name: string; op: string; args: Record<string, unknown>; error: RegExp }[] = [
      { name: "30000 × 30000", op: "set_size", args: { width: 30000, height: 30000 }, error: /`width`.*outside 0 to 16384/ },
      { name: "1e9 × 1e9", op: "set_size", args: { width: 1e9, height: 1e9 }, error: /`width`/ },
      { name: "a negative height", op: "set_size", args: { width: 800, height: -5 }, error: /`height`.*outside 0 to 16384/ },
      { name: "a text for a number", op: "set_size", args: { width: "NaN", height: 600 }, error: /`width`.*expected a number/ },
      { name: "1e308", op: "set_size", args: { width: 1e308, height: 600 }, error: /`width`/ },
      { name: "a huge minimum", op: "set_min_size", args: { size: { width: 30000, height: 30000 } }, error: /`size\.width`/ },
      { name: "a negative minimum", op: "set_min_size", args: { size: { width: 100, height: -1 } }, error: /`size\.height`/ },
      { name: "a text minimum", op: "set_min_size", args: { size: { width: "wide", height: 1 } }, error: /`size\.width`.*expected a number/ },
      { name: "a far position", op: "set_position", args: { x: 1e9, y: 0 }, error: /`x`.*outside -16384 to 16384/ },
      { name: "a far negative position", op: "set_position", args: { x: 0, y: -1e9 }, error: /`y`/ },
      { name: "a window created huge", op: "create", args: { options: { label: "huge", width: 30000, height: 30000 } }, error: /`width`/ },
    ];
    for (const c of cases) {
      const r = await main.invoke(`plugin:window|${c.op}`, c.args);
      expect(r.ok, c.name).toBe(false);
      expect(String(r.value), c.name).toMatch(c.error);
    }
    expect(app.exitCode).toBeNull();
    expect((await main.invoke("plugin:window|labels")).value).toEqual(["main"]);
    // Sane values still work.
    expect(await main.invoke("plugin:window|set_size", { width: 900, height: 700 })).toEqual({ ok: true, value: null });
    await waitUntil("the new size", async () => {
      const s = (await main.invoke("plugin:window|inner_size")).value as { width: number; height: number };
      return s.width === 900 && s.height === 700;
    });
    expect(await main.invoke("plugin:window|set_min_size", { size: null })).toEqual({ ok: true, value: null });
    expect(await main.invoke("plugin:window|set_position", { x: -20, y: 10 })).toEqual({ ok: true, value: null });
  });
});
