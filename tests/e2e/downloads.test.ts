// Images by their web address: the host's download against an https server on
// 127.0.0.1 whose throw-away authority only the test hooks let the app trust,
// and a browser's drop of addresses (with and without the image's bytes)
// imported through the real page, named in the import notification.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { RunningApp, identifier, waitUntil, type Page } from "../harness/app";
import { colourPng, tinyGif } from "../harness/images";
import { testHooksEnv } from "../harness/native-input";

const shotDir = "/tmp/shots/i18-fetch/";
const MiB = 1024 * 1024;
const emulation = (p: Page) =>
  (p as unknown as { client: { Emulation: { setEmulatedMedia(p: { features: { name: string; value: string }[] }): Promise<void> } } }).client.Emulation;

/** A certificate authority and a certificate for 127.0.0.1 signed by it, made for this run only. */
function throwAwayCertificates(dir: string): { ca: string; key: Buffer; cert: Buffer } {
  const run = (...args: string[]) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  run("req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=kivara test authority",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  run("req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  writeFileSync(join(dir, "server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2",
    "-extfile", "server.ext");
  return { ca: join(dir, "ca.pem"), key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) };
}

const catGif = tinyGif;
const photoPng = colourPng(24, 16, 7);
const otherPng = colourPng(20, 20, 11);
const droppedPng = colourPng(18, 12, 3);

function serve(key: Buffer, cert: Buffer): Promise<{ server: Server; base: string }> {
  const server = createServer({ key, cert }, (req, res) => {
    const path = req.url ?? "/";
    const image = (type: string, bytes: Buffer) => {
      res.writeHead(200, { "Content-Type": type, "Content-Length": bytes.length });
      res.end(bytes);
    };
    if (path === "/pics/cat.gif") return image("image/gif", catGif);
    // No extension in the address, and a type the bytes contradict: the bytes decide.
    if (path === "/photo?size=large") return image("application/octet-stream", photoPng);
    if (path === "/other.png") return image("image/png", otherPng);
    if (path === "/page.html") {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      return res.end("<!doctype html><html><body>" + "a page, not a picture ".repeat(20) + "</body></html>");
    }
    if (path === "/big.gif") {
      // Announced at 200 MiB: refused as soon as that is known.
      res.writeHead(200, { "Content-Type": "image/gif", "Content-Length": 200 * MiB });
      res.write(catGif.subarray(0, 6));
      req.socket.on("error", () => {});
      return;
    }
    if (path === "/slow.gif") {
      // A byte a second, never the end: only the limit on the whole download stops it.
      res.writeHead(200, { "Content-Type": "image/gif" });
      res.write(catGif.subarray(0, 6));
      const timer = setInterval(() => res.write(Buffer.alloc(1)), 1000);
      res.on("close", () => clearInterval(timer));
      return;
    }
    if (path === "/moved.gif") {
      res.writeHead(301, { Location: "/other.png" });
      return res.end();
    }
    if (path === "/to-plain.gif") {
      res.writeHead(302, { Location: `http://127.0.0.1:${(server.address() as { port: number }).port}/pics/cat.gif` });
      return res.end();
    }
    res.writeHead(404, { "Content-Type": "text/plain" });
    res.end("no such thing");
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, base: `https://127.0.0.1:${(server.address() as { port: number }).port}` })),
  );
}

const isBus = "(v) => typeof v.post === 'function' && typeof v.subscribe === 'function'";

describe("images by their address", () => {
  let work: string;
  let home: string;
  let dir: string;
  let server: Server;
  let base: string;
  let app: RunningApp;
  let main: Page;

  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), "kivara-downloads-"));
    const { ca, key, cert } = throwAwayCertificates(work);
    ({ server, base } = await serve(key, cert));
    home = join(work, "home");
    const data = join(home, ".local/share", identifier) + "/";
    dir = data + "library/";
    mkdirSync(dir, { recursive: true });
    writeFileSync(data + "spec.json", JSON.stringify({ appDir: dir }));
    app = await RunningApp.start({ home, env: { ...testHooksEnv, KIVARA_TEST_CA_FILE: ca } });
    main = await app.page("main");
    await main.waitFor(`!!document.querySelector('[data-testid="counts"]')`, 40000);
    await main.withContext(isBus, "(bus) => { window.__added = 0; bus.subscribe((m) => { if (m.type === 'gif:added') window.__added++; }); }");
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    server?.closeAllConnections();
    server?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const download = (url: string) => main.invoke("download_image", { url });
  const entries = async () => {
    const r = await main.invoke("plugin:sql|select", {
      db: "sqlite:" + dir + "kivara.db",
      query: "SELECT l.uuid, l.extension, f.name FROM library l LEFT JOIN entry_facts f ON f.uuid = l.uuid ORDER BY l.rowid",
      values: [],
    });
    if (!r.ok) throw new Error(String(r.value));
    return r.value as { uuid: string; extension: string; name: string | null }[];
  };
  const added = () => main.evaluate<number>("window.__added");
  const notification = () =>
    main.evaluate<{ title: string; details: string[] }>(`(() => {
      const t = document.querySelector("[data-sonner-toast]");
      return { title: t?.querySelector("[data-title]")?.textContent ?? "", details: [...(t?.querySelectorAll("[data-description] li") ?? [])].map((li) => li.textContent) };
    })()`);
  const drop = async (urls: string[], formats: unknown[] = []) => {
    const r = await main.invoke("plugin:test|drop", { label: "main", urls, formats });
    if (!r.ok) throw new Error(String(r.value));
    return (r.value as { accepted: boolean }).accepted;
  };
  let downloadsFolder = "";

  it("downloads an https image into a private folder under the address's name, and refuses the rest in plain words", async () => {
    const cat = await download(`${base}/pics/cat.gif`);
    expect(cat.ok, String(cat.value)).toBe(true);
    const { path, name } = cat.value as { path: string; name: string };
    expect(name).toBe("cat.gif");
    expect(path.endsWith("/cat.gif")).toBe(true);
    expect(readFileSync(path).equals(catGif)).toBe(true);
    downloadsFolder = dirname(dirname(path));

    const photo = await download(`${base}/photo?size=large`);
    expect((photo.value as { name: string }).name).toBe("photo.png");
    const moved = await download(`${base}/moved.gif`);
    expect((moved.value as { name: string }).name, "named after the address asked for").toBe("moved.png");

    const refusals: [string, string][] = [
      [`${base}/page.html`, "not an image (text/html)"],
      [`${base}/big.gif`, "larger than 100 MiB"],
      [`${base}/missing.gif`, "the server answered 404 Not Found"],
      [`${base.replace("https:", "http:")}/pics/cat.gif`, "only https addresses are downloaded"],
      [`${base}/to-plain.gif`, `only https addresses are downloaded (redirected to ${base.replace("https:", "http:")}/pics/cat.gif)`],
    ];
    for (const [url, reason] of refusals) {
      const r = await download(url);
      expect({ url, ok: r.ok, value: r.value }).toEqual({ url, ok: false, value: reason });
    }
    // Nothing is left of the refused ones: each successful download alone in its folder.
    const left = readdirSync(downloadsFolder).flatMap((f) => readdirSync(join(downloadsFolder, f)));
    expect(left.sort()).toEqual(["cat.gif", "moved.png", "photo.png"]);
    for (const f of readdirSync(downloadsFolder)) rmSync(join(downloadsFolder, f), { recursive: true });
  });

  it("imports the addresses a browser drops, names each refused one in the notification, and keeps no download", async () => {
    const before = await added();
    // An address as long as some image hosts' still wraps inside the notification.
    const long = `${base}/cdn/${"0123456789abcdef".repeat(8)}/gone.gif`;
    const urls = [`${base}/photo?size=large`, `${base}/page.html`, `${base}/big.gif`, long];
    expect(await drop(urls)).toBe(true);
    await waitUntil("the run's end", async () => (await added()) === before + 1, 60000);
    expect(await notification()).toEqual({
      title: "Imported 1 of 4 — 3 could not be imported",
      details: [
        `${base}/page.html: not an image (text/html)`,
        `${base}/big.gif: larger than 100 MiB`,
        `${long}: the server answered 404 Not Found`,
      ],
    });
    const overflow = await main.evaluate<number>(`(() => {
      const t = document.querySelector("[data-sonner-toast]").getBoundingClientRect();
      return Math.max(...[...document.querySelectorAll("[data-sonner-toast] li")].map((li) => li.getBoundingClientRect().right - t.right));
    })()`);
    expect(overflow, "the details stay inside the notification").toBeLessThanOrEqual(0);
    expect((await entries()).map((e) => [e.extension, e.name])).toEqual([["png", "photo.png"]]);
    expect(readdirSync(downloadsFolder)).toEqual([]);

    mkdirSync(shotDir, { recursive: true });
    for (const scheme of ["light", "dark"]) {
      await emulation(main).setEmulatedMedia({ features: [{ name: "prefers-color-scheme", value: scheme }] });
      await main.waitQuiet();
      writeFileSync(`${shotDir}refused-download-${scheme}.png`, await main.screenshot());
    }
    await emulation(main).setEmulatedMedia({ features: [] });
  });

  it("gives up a download that takes longer than 30 s and keeps nothing of it", async () => {
    const r = await download(`${base}/slow.gif`);
    expect({ ok: r.ok, value: r.value }).toEqual({ ok: false, value: "took longer than 30 s" });
    expect(readdirSync(downloadsFolder)).toEqual([]);
  }, 120000);

  it("a drop with the image's bytes imports the download when the address gives one, else the bytes", async () => {
    const bytes = { type: "image/png", base64: droppedPng.toString("base64") };
    // Firefox's way: text/x-moz-url in UTF-16, address and title.
    const mozUrl = (url: string) => ({ type: "text/x-moz-url", text: `${url}\nA picture`, utf16: true });

    let before = await added();
    expect(await drop([], [mozUrl(`${base}/pics/cat.gif`), bytes])).toBe(true);
    await waitUntil("the first run's end", async () => (await added()) === before + 1, 60000);
    expect((await notification()).title).toBe("Import complete!");

    // Not https, so not downloaded: the bytes the browser gave are the image.
    before = await added();
    expect(await drop([`${base.replace("https:", "http:")}/pics/dog.jpg`], [bytes])).toBe(true);
    await waitUntil("the second run's end", async () => (await added()) === before + 1, 60000);
    expect((await notification()).title).toBe("Import complete!");

    expect((await entries()).slice(1).map((e) => [e.extension, e.name])).toEqual([
      ["gif", "cat.gif"],
      ["png", "dog.png"],
    ]);
    // Neither the download nor the dropped bytes stay behind.
    expect(readdirSync(downloadsFolder)).toEqual([]);
    const dropped = join(dirname(downloadsFolder), "dropped");
    expect(existsSync(dropped) ? readdirSync(dropped) : []).toEqual([]);
  });
});
