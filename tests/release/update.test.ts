// An installed kivara takes itself from one release to the next: the older
// release installed with its own install.sh, the newer one served from
// 127.0.0.1 as its endpoint expects, the installed program started as a user
// starts it (the test hooks answer its two questions). Then the same with a
// tampered archive and with a kill between the two renames of the swap, each
// leaving the older version working. tests/release/run.sh builds the two
// releases and runs this with their folders in the environment.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { RunningApp, waitUntil } from "../harness/app";

function required(name: string): string {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run tests/release/run.sh`);
  return v;
}
const port = Number(required("KIVARA_RELEASE_PORT"));
const olderDir = required("KIVARA_RELEASE_OLDER");
const newerDir = required("KIVARA_RELEASE_NEWER");
const olderVersion = required("KIVARA_RELEASE_OLDER_VERSION");
const newerVersion = required("KIVARA_RELEASE_NEWER_VERSION");

const archiveOf = (dir: string) => {
  const name = readdirSync(dir).find((f) => f.endsWith(".tar.gz"));
  if (!name) throw new Error(`no release archive in ${dir}`);
  return join(dir, name);
};
const newerArchive = archiveOf(newerDir);
const newerManifest = readFileSync(join(newerDir, "latest.json"), "utf8");

// What the release server answers, by path; the tests change it.
let served = new Map<string, Buffer>();
const requests: string[] = [];
let server: Server;

let root: string;
let home: string;
let prefix: string;
let entries: string[];

function sh(cmd: string, args: string[], env: Record<string, string> = {}) {
  const r = spawnSync(cmd, args, { encoding: "utf8", env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: home, ...env } });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")} exited with ${r.status}: ${r.stderr}`);
  return r.stdout;
}

/** The older release, unpacked and installed with its own script, as a user does. */
function installOlder(): void {
  const unpacked = mkdtempSync(join(root, "unpacked-"));
  sh("tar", ["-xzf", archiveOf(olderDir), "-C", unpacked]);
  sh(join(unpacked, "kivara/install.sh"), ["--prefix", prefix]);
  rmSync(unpacked, { recursive: true, force: true });
}

const siblings = () => readdirSync(join(root, "opt")).sort();

const apps: RunningApp[] = [];
async function startInstalled(executable: string, env: Record<string, string> = {}): Promise<RunningApp> {
  const app = await RunningApp.start({ home, executable, env: { KIVARA_TEST_HOOKS: "1", ...env } });
  apps.push(app);
  return app;
}

async function answer(app: RunningApp, button: "Yes" | "No", title: RegExp): Promise<void> {
  const main = await app.page("main", 120000);
  const r = await main.invoke("plugin:test|answer_dialog", { button, timeoutMs: 240000 });
  expect(r.ok, JSON.stringify(r.value)).toBe(true);
  expect((r.value as { title: string }).title).toMatch(title);
}

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), "kivara-release-"));
  home = join(root, "home");
  mkdirSync(home);
  mkdirSync(join(root, "opt"));
  prefix = join(root, "opt", "kivara");
  server = createServer((req, res) => {
    const path = (req.url ?? "/").split("?")[0];
    requests.push(path);
    const body = served.get(path);
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Length": body.length, "Content-Type": path.endsWith(".json") ? "application/json" : "application/octet-stream" });
    res.end(body);
  });
  await new Promise<void>((ok, fail) => server.once("error", fail).listen(port, "127.0.0.1", () => ok()));

  installOlder();
  // The launcher entries the release carries, as installed for this user.
  entries = existsSync(join(prefix, "share/applications")) ? readdirSync(join(prefix, "share/applications")) : [];
});

afterEach(async () => {
  for (const a of apps.splice(0)) await a.stop({ keepHome: true });
});

afterAll(async () => {
  await new Promise((ok) => server?.close(ok));
  if (root) rmSync(root, { recursive: true, force: true });
});

function serve(archive: Buffer): void {
  served = new Map([
    ["/latest.json", Buffer.from(newerManifest)],
    [`/${basename(newerArchive)}`, archive],
  ]);
  requests.length = 0;
}

describe("the installed release updates itself", () => {
  it("was installed by its install.sh with the launcher entry for this user", () => {
    expect(existsSync(join(prefix, "share/kivara/installation"))).toBe(true);
    expect(existsSync(join(prefix, "install.sh"))).toBe(true);
    for (const name of entries) {
      const entry = readFileSync(join(home, ".local/share/applications", name), "utf8");
      expect(entry).toContain(`\nExec="${prefix}/kivara" %U\n`);
    }
    // The manifest names the archive where the endpoint serves it.
    const manifest = JSON.parse(newerManifest);
    expect(manifest.version).toBe(newerVersion);
    expect(manifest.platforms["linux-x86_64"].url).toBe(`http://127.0.0.1:${port}/${basename(newerArchive)}`);
  });

  it("refuses a tampered archive and keeps working in the older version", async () => {
    const tampered = Buffer.from(readFileSync(newerArchive));
    tampered[Math.floor(tampered.length / 2)] ^= 0x01;
    serve(tampered);

    const app = await startInstalled(join(prefix, "kivara"));
    await answer(app, "Yes", /A new version of kivara is available/);
    await app.waitForOutput(/^update check: ERROR: Verify signature error: .*$/m, "stderr", 240000);
    expect(requests).toContain(`/${basename(newerArchive)}`);

    // Nothing moved: the older installation alone, and it still answers.
    expect(siblings()).toEqual(["kivara"]);
    const main = await app.page("main");
    expect(await main.invoke("plugin:app|version")).toEqual({ ok: true, value: olderVersion });
    expect(app.exitCode).toBeNull();
  });

  it("survives a kill between the two renames: the older version, started from where it was left, puts itself back", async () => {
    serve(readFileSync(newerArchive));
    const app = await startInstalled(join(prefix, "kivara"), { KIVARA_TEST_UPDATE_SWAP: "renames-held" });
    await answer(app, "Yes", /A new version of kivara is available/);
    await app.waitForOutput(/^update: holding between the two renames$/m, "stderr", 240000);
    // Between the renames only the backup holds a whole installation.
    expect(siblings()).toEqual([".kivara.update-backup", ".kivara.update-staging"]);
    app.proc.kill("SIGKILL");
    await app.waitForExit(60000);

    // The launcher's path is gone; the older program is where the swap left it.
    const restarted = await startInstalled(join(root, "opt", ".kivara.update-backup", "kivara"));
    await restarted.waitForOutput(/^update: an update was cut short between its renames: the previous installation is back$/m, "stderr", 60000);
    await restarted.waitForOutput(new RegExp(`^update: starting again from ${prefix}/kivara$`, "m"), "stderr", 60000);
    // It offers the update again; not now.
    await answer(restarted, "No", /A new version of kivara is available/);
    const main = await restarted.page("main");
    expect(await main.invoke("plugin:app|version")).toEqual({ ok: true, value: olderVersion });
    expect(siblings()).toEqual(["kivara"]);
    expect(existsSync(join(prefix, "share/kivara/installation"))).toBe(true);
    expect(restarted.exitCode).toBeNull();
  });

  it("downloads, verifies, swaps, restarts and runs the newer version; install.sh then removes it", async () => {
    serve(readFileSync(newerArchive));
    const app = await startInstalled(join(prefix, "kivara"));
    await answer(app, "Yes", /A new version of kivara is available/);
    await app.waitForOutput(/^update check: DONE$/m, "stderr", 240000);
    expect(app.stderr).toMatch(/^update check: DOWNLOADED$/m);
    // Yes ends this page with the process, perhaps before the answer gets out.
    await app.waitForOutput(/^update check: asking "Ready to Restart"$/m, "stderr", 60000);
    await (await app.page("main")).fire("plugin:test|answer_dialog", { button: "Yes", timeoutMs: 60000 });

    // The same process, its image replaced by the new version's program.
    await waitUntil("the restarted program's update check", () => /^update check: UPTODATE$/m.test(app.stderr), 240000);
    await app.forget("main");
    const main = await app.page("main", 120000);
    expect(await main.invoke("plugin:app|version")).toEqual({ ok: true, value: newerVersion });
    expect(app.exitCode).toBeNull();
    expect(siblings()).toEqual(["kivara"]);
    expect(existsSync(join(prefix, "share/kivara/installation"))).toBe(true);
    expect(existsSync(join(prefix, "install.sh"))).toBe(true);
    await app.stop({ keepHome: true });

    // The newer version's own install.sh takes the installation and its launcher entry away.
    sh(join(prefix, "install.sh"), ["--uninstall", "--prefix", prefix]);
    expect(siblings()).toEqual([]);
    for (const name of entries) expect(existsSync(join(home, ".local/share/applications", name))).toBe(false);
  });
});
