// What `cmake --install` writes for the desktop (launcher entry, icons,
// AppStream metainfo), installed into a throw-away folder and checked the way
// a distribution would: by desktop-file-validate and appstreamcli, and by
// following every name one file gives to another.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { RunningApp, buildDir, waitUntil } from "../harness/app";
import { startXvfb } from "../harness/desktop";

const repo = resolve(__dirname, "../..");
const id = "app.kivara.desktop";
const sizes = [16, 22, 24, 32, 48, 64, 128, 256, 512];

let top = "";
let prefix = "";
beforeAll(() => {
  top = mkdtempSync(join(tmpdir(), "kivara-install-"));
  // The folder layout refuses shared prefixes; a folder of its own it takes.
  prefix = join(top, "kivara");
  const r = spawnSync("cmake", ["--install", buildDir, "--prefix", prefix], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`cmake --install failed:\n${r.stdout}${r.stderr}`);
});
afterAll(() => {
  if (top) rmSync(top, { recursive: true, force: true });
});

function run(cmd: string, args: string[]): { code: number | null; out: string } {
  const r = spawnSync(cmd, args, { encoding: "utf8" });
  if (r.error) throw new Error(`${cmd}: ${r.error.message} (scripts/setup.sh installs it)`);
  return { code: r.status, out: (r.stdout + r.stderr).trim() };
}

// A desktop entry's [Desktop Entry] keys.
function desktopEntry(path: string): Map<string, string> {
  const keys = new Map<string, string>();
  let group = "";
  for (const line of readFileSync(path, "utf8").split("\n")) {
    const g = /^\[(.+)\]$/.exec(line);
    if (g) group = g[1];
    const kv = /^([A-Za-z0-9-]+)=(.*)$/.exec(line);
    if (kv && group === "Desktop Entry") keys.set(kv[1], kv[2]);
  }
  return keys;
}

function all(xml: string, re: RegExp): string[] {
  return [...xml.matchAll(re)].map((m) => m[1]);
}

// Width, height and colour type from a PNG's header.
function pngHeader(bytes: Buffer): { width: number; height: number; colourType: number } {
  expect(bytes.subarray(0, 8).toString("hex")).toBe("89504e470d0a1a0a");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), colourType: bytes[25] };
}

// The version the build compiled in: the override when the build has one, else project().
function builtVersion(): string {
  const cache = readFileSync(join(buildDir, "CMakeCache.txt"), "utf8");
  const override = /^KIVARA_VERSION:[A-Z]+=(.+)$/m.exec(cache);
  if (override) return override[1].trim();
  const project = /project\(kivara VERSION ([0-9.]+)/.exec(readFileSync(join(repo, "CMakeLists.txt"), "utf8"));
  return project![1];
}

// An icon name resolved as a launcher would in this prefix's hicolor theme.
function iconFiles(name: string): string[] {
  const theme = join(prefix, "share/icons/hicolor");
  return readdirSync(theme)
    .flatMap((dir) => [".png", ".svg"].map((ext) => join(theme, dir, "apps", name + ext)))
    .filter((f) => existsSync(f));
}

describe("the installed desktop integration", () => {
  const entryPath = () => join(prefix, "share/applications", `${id}.desktop`);
  const metainfoPath = () => join(prefix, "share/metainfo", `${id}.metainfo.xml`);

  it("passes desktop-file-validate and appstreamcli validate --pedantic", () => {
    const entry = run("desktop-file-validate", [entryPath()]);
    expect(entry.out).toBe("");
    expect(entry.code).toBe(0);
    const metainfo = run("appstreamcli", ["validate", "--pedantic", "--no-net", "--no-color", metainfoPath()]);
    // Success with no remark at all, pedantic ones included.
    expect(metainfo.out).toMatch(/^\W*Validation was successful\.$/);
    expect(metainfo.code).toBe(0);
  });

  it("installs every icon size, each the size it is named, and the scalable drawing", () => {
    for (const size of sizes) {
      const file = join(prefix, `share/icons/hicolor/${size}x${size}/apps/${id}.png`);
      expect(existsSync(file), file).toBe(true);
      // Square, of its folder's size, with an alpha channel (RGBA).
      expect(pngHeader(readFileSync(file)), file).toEqual({ width: size, height: size, colourType: 6 });
    }
    const svg = readFileSync(join(prefix, `share/icons/hicolor/scalable/apps/${id}.svg`), "utf8");
    expect(svg).toMatch(/<svg[^>]*viewBox=/);
  });

  it("has a launcher entry that starts kivara with paths and URIs, opens what kivara imports, and names an installed icon", () => {
    const entry = desktopEntry(entryPath());
    expect(entry.get("Exec")).toBe("kivara %U");
    expect(entry.get("GenericName")).toBe("GIF Library");
    expect(entry.get("Icon")).toBe(id);
    expect(iconFiles(entry.get("Icon")!).length).toBe(sizes.length + 1);
    // Every type the import takes (by the extensions the UI offers), and no other.
    const walk = readFileSync(join(repo, "ui/src/library-window/folder-walk.ts"), "utf8");
    const extensions = JSON.parse(/IMPORTABLE_EXTENSIONS[^=]*=\s*(\[[^\]]*\])/.exec(walk)![1].replace(/'/g, '"')) as string[];
    const mime: Record<string, string> = { gif: "image/gif", png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp" };
    const wanted = [...new Set(extensions.map((e) => mime[e] ?? `an unmapped extension .${e}`))].sort();
    expect(entry.get("MimeType")!.split(";").filter(Boolean).sort()).toEqual(wanted);
  });

  it("has metainfo whose id, launchable, icon, types and release agree with the installed files and the build", () => {
    const xml = readFileSync(metainfoPath(), "utf8");
    expect(all(xml, /<id>([^<]+)<\/id>/g)).toEqual([id]);
    const launchables = all(xml, /<launchable type="desktop-id">([^<]+)<\/launchable>/g);
    expect(launchables).toEqual([`${id}.desktop`]);
    expect(existsSync(join(prefix, "share/applications", launchables[0]))).toBe(true);
    for (const icon of all(xml, /<icon type="stock">([^<]+)<\/icon>/g)) expect(iconFiles(icon).length, icon).toBeGreaterThan(0);
    const types = desktopEntry(entryPath()).get("MimeType")!.split(";").filter(Boolean);
    expect(all(xml, /<mediatype>([^<]+)<\/mediatype>/g).sort()).toEqual(types.sort());
    const releases = [...xml.matchAll(/<release version="([^"]+)" date="(\d{4}-\d{2}-\d{2})"/g)];
    expect(releases.map((r) => r[1])).toEqual([builtVersion()]);
  });

  it("names screenshots that are committed, at the size it gives", () => {
    const xml = readFileSync(metainfoPath(), "utf8");
    const images = [...xml.matchAll(/<image type="source" width="(\d+)" height="(\d+)">https:\/\/[^<]+\/([^/<]+)<\/image>/g)];
    expect(images.length).toBeGreaterThanOrEqual(4);
    for (const [, width, height, name] of images) {
      const file = join(repo, "packaging/screenshots", name);
      expect(existsSync(file), file).toBe(true);
      const header = pngHeader(readFileSync(file));
      expect([header.width, header.height], name).toEqual([Number(width), Number(height)]);
    }
  });
});

// The launcher matches a window to its entry by the window's class, and the
// window's icon is what a task bar shows: both seen on a real X server.
describe("the running window on X", () => {
  it("has the class the launcher entry names and the icon in every size up to 128 px", async () => {
    const x = await startXvfb();
    const app = await RunningApp.start({ display: x.display }).catch(async (e) => {
      await x.stop();
      throw e;
    });
    try {
      await app.page("main");
      const xprop = (window: string, property: string) => run("xprop", ["-display", x.display, "-id", window, property]).out;
      // The top-level window that carries a class (Qt adds others without).
      const window = await waitUntil("the main window on X", () => {
        const tree = run("xwininfo", ["-display", x.display, "-root", "-children"]).out;
        return [...tree.matchAll(/^\s+(0x[0-9a-f]+) "kivara"/gm)].map((m) => m[1]).find((w) => xprop(w, "WM_CLASS").includes("="));
      });
      const wmClass = /WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"/.exec(xprop(window, "WM_CLASS"));
      expect(wmClass?.[2]).toBe(desktopEntry(join(prefix, "share/applications", `${id}.desktop`)).get("StartupWMClass"));
      const icons = [...xprop(window, "_NET_WM_ICON").matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
      expect(icons).toEqual(sizes.filter((n) => n <= 128).map((n) => `${n}x${n}`));
    } finally {
      await app.stop();
      await x.stop();
    }
  });
});
