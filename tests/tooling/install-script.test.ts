// The release archive's install script (packaging/folder/install.sh), run as
// a user runs it from an unpacked archive: a small folder that has what the
// archive's kivara/ folder has (the marker, an executable, a launcher entry,
// icons), a home folder of its own, real files afterwards.
import { spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

const script = resolve(__dirname, "../../packaging/folder/install.sh");
const entryName = "app.kivara.desktop.desktop";
const icons = ["hicolor/48x48/apps/app.kivara.desktop.png", "hicolor/scalable/apps/app.kivara.desktop.svg"];

const roots: string[] = [];
afterEach(() => {
  for (const r of roots.splice(0)) rmSync(r, { recursive: true, force: true });
});

function write(path: string, text: string): void {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

/** An unpacked release of the given version, a home folder, and where things land. */
function setUp(version = "1") {
  const root = mkdtempSync(join(tmpdir(), "install-script-"));
  roots.push(root);
  const home = join(root, "home");
  mkdirSync(home);
  const unpacked = release(root, "unpacked", version);
  return { root, home, unpacked, apps: join(home, ".local/share/applications"), icons: join(home, ".local/share/icons") };
}

function release(root: string, name: string, version: string): string {
  const folder = join(root, name, "kivara");
  write(join(folder, "share/kivara/installation"), "");
  write(join(folder, "kivara"), `#!/bin/sh\necho kivara ${version}\n`);
  chmodSync(join(folder, "kivara"), 0o755);
  write(join(folder, `only-in-${version}`), "");
  write(join(folder, "share/applications", entryName),
    "[Desktop Entry]\nType=Application\nName=kivara\nExec=kivara %U\nTryExec=kivara\nIcon=app.kivara.desktop\n");
  for (const i of icons) write(join(folder, "share/icons", i), `icon ${version}`);
  copyFileSync(script, join(folder, "install.sh"));
  chmodSync(join(folder, "install.sh"), 0o755);
  return folder;
}

function run(scriptPath: string, args: string[], home: string) {
  const r = spawnSync("sh", [scriptPath, ...args], {
    encoding: "utf8",
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: home },
  });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

function listing(folder: string): string[] {
  return existsSync(folder) ? readdirSync(folder, { recursive: true }).map(String).sort() : [];
}

describe("install.sh", () => {
  it("installs into a prefix with a space, adds the launcher entry and icons, replaces itself as a whole, and removes exactly what it added", () => {
    const s = setUp("1");
    const prefix = join(s.root, "my apps", "kivara");
    const first = run(join(s.unpacked, "install.sh"), ["--prefix", prefix], s.home);
    expect(first.err).toBe("");
    expect(first.code).toBe(0);
    expect(spawnSync(join(prefix, "kivara"), { encoding: "utf8" }).stdout).toBe("kivara 1\n");

    // The entry starts the installed program, quoted as the format asks; its arguments stay.
    const entry = readFileSync(join(s.apps, entryName), "utf8");
    expect(entry).toContain(`\nExec="${prefix}/kivara" %U\n`);
    expect(entry).toContain(`\nTryExec=${prefix}/kivara\n`);
    expect(entry).toContain("\nIcon=app.kivara.desktop\n");
    for (const i of icons) expect(readFileSync(join(s.icons, i), "utf8")).toBe("icon 1");

    // A newer release over it: the whole folder is the new one's.
    const newer = release(s.root, "newer", "2");
    expect(run(join(newer, "install.sh"), ["--prefix", prefix], s.home).code).toBe(0);
    expect(spawnSync(join(prefix, "kivara"), { encoding: "utf8" }).stdout).toBe("kivara 2\n");
    expect(existsSync(join(prefix, "only-in-1"))).toBe(false);
    expect(existsSync(join(prefix, "only-in-2"))).toBe(true);
    expect(readdirSync(dirname(prefix))).toEqual(["kivara"]);

    // The library and the settings are the user's, and other launcher entries stay.
    write(join(s.home, ".local/share/app.kivara.desktop/kivara.db"), "library");
    write(join(s.apps, "other.desktop"), "[Desktop Entry]\nExec=other\n");

    // The installed copy of the script removes its own installation.
    const removed = run(join(prefix, "install.sh"), ["--uninstall"], s.home);
    expect(removed.err).toBe("");
    expect(removed.code).toBe(0);
    expect(existsSync(prefix)).toBe(false);
    expect(readdirSync(dirname(prefix))).toEqual([]);
    expect(existsSync(join(s.apps, entryName))).toBe(false);
    for (const i of icons) expect(existsSync(join(s.icons, i))).toBe(false);
    expect(readFileSync(join(s.home, ".local/share/app.kivara.desktop/kivara.db"), "utf8")).toBe("library");
    expect(existsSync(join(s.apps, "other.desktop"))).toBe(true);
  });

  it("installs into ~/.local/opt/kivara by default, and --keep-files removes only the launcher entry", () => {
    const s = setUp();
    if (process.getuid?.() === 0) {
      // As root the default is /opt/kivara, which a test leaves alone.
      expect(run(join(s.unpacked, "install.sh"), ["--help"], s.home).out).toContain("/opt/kivara when run as root");
      return;
    }
    expect(run(join(s.unpacked, "install.sh"), [], s.home).code).toBe(0);
    const prefix = join(s.home, ".local/opt/kivara");
    expect(existsSync(join(prefix, "share/kivara/installation"))).toBe(true);
    expect(run(join(s.unpacked, "install.sh"), ["--uninstall", "--keep-files"], s.home).code).toBe(0);
    expect(existsSync(join(s.apps, entryName))).toBe(false);
    expect(existsSync(join(prefix, "kivara"))).toBe(true);
  });

  it("leaves another installation's launcher entry and icons when removing one it does not start", () => {
    const s = setUp();
    const a = join(s.root, "a", "kivara");
    const b = join(s.root, "b", "kivara");
    expect(run(join(s.unpacked, "install.sh"), ["--prefix", a], s.home).code).toBe(0);
    expect(run(join(s.unpacked, "install.sh"), ["--prefix", b], s.home).code).toBe(0);
    const r = run(join(s.unpacked, "install.sh"), ["--uninstall", "--prefix", a], s.home);
    expect(r.code).toBe(0);
    expect(r.out).toContain("it starts another kivara");
    expect(existsSync(a)).toBe(false);
    expect(readFileSync(join(s.apps, entryName), "utf8")).toContain(`Exec="${b}/kivara" %U`);
    for (const i of icons) expect(existsSync(join(s.icons, i))).toBe(true);
  });

  it("refuses bad arguments with status 2 and unfit prefixes with status 1, changing nothing", () => {
    const s = setUp();
    const occupied = join(s.root, "occupied");
    write(join(occupied, "notes.txt"), "someone's");
    const aFile = join(s.root, "a-file");
    write(aFile, "");
    const cases: { args: string[]; code: number; says: RegExp }[] = [
      { args: ["--frobnicate"], code: 2, says: /unknown argument: --frobnicate/ },
      { args: ["--prefix"], code: 2, says: /--prefix needs a folder/ },
      { args: ["--keep-files"], code: 2, says: /--keep-files goes with --uninstall/ },
      { args: ["--prefix", occupied], code: 1, says: /exists and is not a kivara installation/ },
      { args: ["--prefix", aFile], code: 1, says: /exists and is not a folder/ },
      { args: ["--prefix", s.home], code: 1, says: /a folder of its own/ },
      { args: ["--prefix", "/usr"], code: 1, says: /a folder of its own/ },
      { args: ["--prefix", join(s.unpacked, "inside")], code: 1, says: /lies inside the folder being installed/ },
      { args: ["--uninstall", "--prefix", occupied], code: 1, says: /no kivara installation in/ },
    ];
    const before = listing(s.root);
    for (const c of cases) {
      const r = run(join(s.unpacked, "install.sh"), c.args, s.home);
      expect({ args: c.args, code: r.code, err: r.err }).toMatchObject({ code: c.code, err: expect.stringMatching(c.says) });
    }
    expect(listing(s.root)).toEqual(before);
    expect(readFileSync(join(occupied, "notes.txt"), "utf8")).toBe("someone's");

    // A folder that is not an unpacked release installs nothing.
    const stray = join(s.root, "stray");
    write(join(stray, "install.sh"), readFileSync(script, "utf8"));
    const r = run(join(stray, "install.sh"), ["--prefix", join(s.root, "target")], s.home);
    expect(r.code).toBe(1);
    expect(r.err).toMatch(/is not an unpacked kivara release/);
    expect(existsSync(join(s.root, "target"))).toBe(false);
  });
});
