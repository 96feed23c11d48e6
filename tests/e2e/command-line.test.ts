// The command line and the one running copy: --help, --version and usage
// errors end before anything starts; paths (files, folders, file:// addresses)
// given at the first start or to a later one are imported into the one
// running copy; its socket survives garbage, and a crash's leftover socket
// never blocks the next start.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { RunningApp, identifier, runToEnd, waitUntil, type Page } from "../harness/app";
import { colourPng, tinyGif } from "../harness/images";
import { startXvfb, type XServer } from "../harness/desktop";
import { newLibrary, startLibraryApp, type Library } from "../harness/library";

const channelFolder = (home: string) => join(home, ".runtime", `${identifier}-instance-${process.getuid!()}`);

async function rowCount(main: Page, lib: Library): Promise<number> {
  const r = await main.invoke("plugin:sql|select", { db: "sqlite:" + lib.dir + "kivara.db", query: "SELECT count(*) AS n FROM library", values: [] });
  if (!r.ok) throw new Error(String(r.value));
  return (r.value as { n: number }[])[0].n;
}

/** Sends raw bytes on the channel; resolves with what came back once the app closed the connection. */
function sendRaw(home: string, bytes: Buffer): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    const s = connect(join(channelFolder(home), "socket"));
    s.on("data", (d) => chunks.push(d));
    s.on("error", (e: NodeJS.ErrnoException) => (e.code === "EPIPE" || e.code === "ECONNRESET" ? undefined : reject(e)));
    s.on("close", () => resolve(Buffer.concat(chunks)));
    s.on("connect", () => s.write(bytes));
  });
}

describe("options that end the program", () => {
  const home = mkdtempSync(join(tmpdir(), "kivara-home-"));
  afterAll(() => rmSync(home, { recursive: true, force: true }));

  it.each([
    { args: ["--help"], status: 0, out: /^Usage: kivara \[OPTION\]\.\.\. \[PATH\]\.\.\.\n[\s\S]*--version/, err: /^$/ },
    { args: ["-h", "missing.gif"], status: 0, out: /^Usage: kivara/, err: /^$/ },
    { args: ["--version"], status: 0, out: /^kivara \d+\.\d+\.\d+\S*\n$/, err: /^$/ },
    { args: ["--frobnicate"], status: 2, out: /^$/, err: /^kivara: unrecognized option '--frobnicate'\nUsage: kivara [\s\S]*Try 'kivara --help'/ },
    { args: ["a.gif", "-x"], status: 2, out: /^$/, err: /unrecognized option '-x'/ },
  ])("kivara $args: status $status, nothing started", async ({ args, status, out, err }) => {
    const r = await runToEnd(home, args);
    expect(r.status).toBe(status);
    expect(r.stdout).toMatch(out);
    expect(r.stderr).toMatch(err);
    // No data folder, no runtime folder, no socket: nothing was started.
    expect(readdirSync(home)).toEqual([]);
  });

  it("prints the version the app itself reports", async () => {
    const r = await runToEnd(home, ["--version"]);
    const app = await RunningApp.start();
    try {
      const main = await app.page("main");
      const v = await main.invoke("plugin:app|version");
      expect(r.stdout).toBe(`kivara ${v.value as string}\n`);
    } finally {
      await app.stop();
    }
  });
});

describe("paths on the command line, one running copy", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  let seed = 1;
  const image = (path: string) => {
    writeFileSync(path, colourPng(8, 8, seed++));
    return path;
  };

  beforeAll(async () => {
    lib = newLibrary();
    const src = lib.sources;
    writeFileSync(src + "a.gif", tinyGif);
    mkdirSync(src + "folder/deeper", { recursive: true });
    image(src + "folder/one.png");
    image(src + "folder/deeper/two.png");
    writeFileSync(src + "folder/notes.txt", "not an image");
    image(src + "b c%é.png");
    // Relative, a folder, a file:// address (spaces, %, non-ASCII encoded), the
    // folder again by another name, and three the app must name and skip.
    ({ app, main } = await startLibraryApp(lib, {
      cwd: src,
      args: [
        "a.gif",
        "folder",
        pathToFileURL(src + "b c%é.png").href,
        src + "folder/",
        "missing.gif",
        "https://example.com/x.gif",
        "x".repeat(100 * 1024),
      ],
    }));
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  it("imports the first start's files and folders once each, and names the arguments it skipped", async () => {
    await waitUntil("the four images in the library", async () => (await rowCount(main, lib)) === 4, 60000);
    await main.waitQuiet();
    expect(await rowCount(main, lib)).toBe(4);
    expect(app.stderr).toContain("kivara: missing.gif: no such file or folder");
    expect(app.stderr).toContain("kivara: https://example.com/x.gif: only files can be opened, not https: addresses");
    expect(app.stderr).toMatch(/kivara: x{80}\.\.\.: an argument of 102400 bytes is longer than any path may be/);
    expect(app.stderr).not.toContain("x".repeat(200));
  });

  it("listens on a socket only this user can reach", () => {
    const folder = channelFolder(lib.home);
    expect(statSync(folder).mode & 0o777).toBe(0o700);
    const socket = statSync(join(folder, "socket"));
    expect(socket.isSocket()).toBe(true);
    expect(socket.mode & 0o777).toBe(0o600);
  });

  it("ignores garbage and oversized messages on its socket, and logs them", async () => {
    // A header announcing 100 MB, then a little of it.
    const big = Buffer.alloc(64 * 1024, 0x78);
    big.writeUInt32BE(100 * 1024 * 1024, 0);
    expect((await sendRaw(lib.home, big)).length).toBe(0);
    expect((await sendRaw(lib.home, Buffer.from("GET / HTTP/1.1\r\nHost: x\r\n\r\n"))).length).toBe(0);
    await app.waitForOutput(/single instance: dropped a connection: a frame of 104857600 bytes/, "stderr");
    await main.waitQuiet();
    expect((await main.invoke("plugin:app|version")).ok).toBe(true);
    expect(await rowCount(main, lib)).toBe(4);
  });

  it("a later start hands its paths to the running copy, which raises its window and imports them", async () => {
    await main.invoke("plugin:window|minimize");
    await waitUntil("the window minimised", async () => (await main.invoke("plugin:window|is_minimized")).value === true);
    const fresh = image(lib.sources + "later.png");
    // The same file twice and one already in the library: imported once, refused once.
    const r = await runToEnd(lib.home, [fresh, pathToFileURL(fresh).href, "a.gif", "nope.png"], { cwd: lib.sources });
    expect(r.status).toBe(0);
    expect(r.stderr).toContain("kivara: nope.png: no such file or folder");
    await waitUntil("the window shown again", async () => (await main.invoke("plugin:window|is_minimized")).value === false);
    expect((await main.invoke("plugin:window|is_visible")).value).toBe(true);
    await waitUntil("the later file in the library", async () => (await rowCount(main, lib)) === 5, 60000);
    await main.waitQuiet();
    expect(await rowCount(main, lib)).toBe(5);
    // The later start never started a web engine of its own: one page only.
    expect(readdirSync(join(lib.home, ".runtime")).filter((n) => n.startsWith(identifier + "-instance-"))).toHaveLength(1);
  });

  it("a peer that connects and says nothing blocks no one, and is dropped after its time", async () => {
    const silent = connect(join(channelFolder(lib.home), "socket"));
    const closed = new Promise<void>((res) => silent.on("close", () => res()));
    silent.on("error", () => undefined);
    await new Promise<void>((res) => silent.on("connect", () => res()));
    // Heard meanwhile: the silent one holds nothing up.
    expect((await runToEnd(lib.home, [])).status).toBe(0);
    await closed;
    await app.waitForOutput(/single instance: dropped a connection: not done within 10 s/, "stderr");
  }, 60000);

  it("a start without paths only raises the running copy", async () => {
    await main.invoke("plugin:window|minimize");
    await waitUntil("the window minimised", async () => (await main.invoke("plugin:window|is_minimized")).value === true);
    expect((await runToEnd(lib.home, [])).status).toBe(0);
    await waitUntil("the window shown again", async () => (await main.invoke("plugin:window|is_minimized")).value === false);
    await main.waitQuiet();
    expect(await rowCount(main, lib)).toBe(5);
  });

  it("after a crash (kill -9), the socket left behind does not block the next start", async () => {
    app.proc.kill("SIGKILL");
    await app.waitForExit();
    expect(existsSync(join(channelFolder(lib.home), "socket"))).toBe(true);
    await app.stop({ keepHome: true });
    const dropped = image(lib.sources + "after-crash.png");
    ({ app, main } = await startLibraryApp(lib, { args: [dropped] }));
    await waitUntil("the file given after the crash", async () => (await rowCount(main, lib)) === 6, 60000);
    // And it listens: a later start is heard.
    const last = image(lib.sources + "last.png");
    expect((await runToEnd(lib.home, [last])).status).toBe(0);
    await waitUntil("the last file", async () => (await rowCount(main, lib)) === 7, 60000);
  }, 120000);
});

describe("starts at the same moment", () => {
  it("three copies started together: one runs, two hand over and end with 0, all three files imported", async () => {
    const lib = newLibrary();
    const files = [1, 2, 3].map((i) => {
      const f = lib.sources + `together-${i}.png`;
      writeFileSync(f, colourPng(8, 8, 200 + i));
      return f;
    });
    const { app, others } = await RunningApp.startTogether(files.map((f) => [f]), { home: lib.home });
    try {
      expect(others).toEqual([0, 0]);
      const main = await app.page("main");
      await waitUntil("the three files in the library", async () => (await rowCount(main, lib)) === 3, 60000);
    } finally {
      await app.stop();
      rmSync(lib.home, { recursive: true, force: true });
    }
  }, 120000);
});

describe("on an X display", () => {
  let x: XServer;
  let lib: Library;
  let app: RunningApp;
  beforeAll(async () => {
    x = await startXvfb();
    lib = newLibrary();
  });
  afterAll(async () => {
    await app?.stop();
    await x?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  it("a later start gives the library window the keyboard focus back", async () => {
    let main: Page;
    ({ app, main } = await startLibraryApp(lib, { display: x.display }));
    const focused = (p: Page) => p.evaluate<boolean>("document.hasFocus()");
    await waitUntil("the library window focused", () => focused(main));
    // The settings window takes the focus from it.
    await main.invoke("plugin:event|emit", { event: "open-settings", payload: null });
    const settings = await app.page("settings");
    await waitUntil("the settings window focused", async () => (await focused(settings)) && !(await focused(main)));
    const file = lib.sources + "focus.png";
    writeFileSync(file, colourPng(8, 8, 99));
    expect((await runToEnd(lib.home, [file], { display: x.display })).status).toBe(0);
    await waitUntil("the library window focused again", () => focused(main));
    expect(await focused(settings)).toBe(false);
    await waitUntil("the file imported", async () => (await rowCount(main, lib)) === 1, 60000);
  }, 120000);
});
