// What the shell gives every page: its console on standard error, a content
// policy that keeps it off the network, and storage that outlives a restart.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { RunningApp, identifier, waitUntil, type Page } from "../harness/app";
import { tinyGif } from "../harness/images";

let app: RunningApp;
let main: Page;
let server: Server;
let port = 0;
const hits: string[] = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    hits.push(req.url ?? "");
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.end(req.url?.endsWith(".js") ? "window.__remote = true" : "ok");
  });
  await new Promise<void>((res) => server.listen(0, "127.0.0.1", res));
  port = (server.address() as { port: number }).port;
  app = await RunningApp.start();
  main = await app.page("main");
  await main.waitFor(`document.getElementById("root")?.children.length > 0`);
});
afterAll(async () => {
  await app?.stop();
  await new Promise((res) => server?.close(res));
});

describe("console", () => {
  it("forwards each message to standard error with its level and the window's label", async () => {
    await main.evaluate(`console.error("e2e boom"); console.warn("e2e careful"); console.log("e2e hello"); console.info("e2e fyi")`);
    expect(await main.invoke("plugin:window|create", { options: { label: "second", url: "index.html" } })).toEqual({ ok: true, value: null });
    const second = await app.page("second");
    await second.evaluate(`console.warn("e2e from the second window")`);
    await app.waitForOutput(/\[second\] warning: e2e from the second window\n/, "stderr");
    for (const line of ["[main] error: e2e boom\n", "[main] warning: e2e careful\n", "[main] info: e2e hello\n", "[main] info: e2e fyi\n"])
      expect(app.stderr).toContain(line);
    await second.fire("plugin:window|close");
  });
});

describe("content security policy", () => {
  it("renders the bundle with its own inline theme script and no violation", async () => {
    const theme = await main.evaluate<string[]>(`[...document.documentElement.classList]`);
    expect(theme.filter((c) => c === "light" || c === "dark")).toHaveLength(1);
    const policy = await main.evaluate<string>(`document.querySelector('meta[http-equiv="Content-Security-Policy"]').content`);
    expect(policy).toMatch(/^default-src 'none'; script-src 'self' app: 'sha256-[A-Za-z0-9+/=]+';/);
    expect(app.stderr).not.toContain("Refused to");
  });

  it("blocks every way a page reaches the network, and inline scripts it adds itself", async () => {
    const url = `http://127.0.0.1:${port}/`;
    const result = await main.evaluate<Record<string, unknown>>(`(async () => {
      const url = ${JSON.stringify(url)};
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      const settle = (el, attach) => new Promise((res) => { el.onload = () => res("loaded"); el.onerror = () => res("blocked"); attach(el); });
      const fetched = await fetch(url + "fetch").then(() => "loaded", () => "blocked");
      const xhr = await new Promise((res) => {
        const x = new XMLHttpRequest();
        x.onload = () => res("loaded");
        x.onerror = () => res("blocked");
        try { x.open("GET", url + "xhr"); x.send(); } catch { res("blocked"); }
      });
      const img = await settle(new Image(), (i) => { i.src = url + "img.gif"; });
      const script = await settle(document.createElement("script"), (s) => { s.src = url + "remote.js"; document.head.appendChild(s); });
      const style = await settle(document.createElement("link"), (l) => { l.rel = "stylesheet"; l.href = url + "style.css"; document.head.appendChild(l); });
      const inline = document.createElement("script");
      inline.textContent = "window.__inline = true";
      document.head.appendChild(inline);
      // The reports are queued as tasks of their own; the four refusals above each send one.
      for (let i = 0; i < 200 && new Set(violations).size < 4; i++) await new Promise((r) => setTimeout(r, 25));
      return { fetched, xhr, img, script, style, inline: window.__inline === true, remote: window.__remote === true, violations: [...new Set(violations)].sort() };
    })()`);
    expect(result).toEqual({
      fetched: "blocked",
      xhr: "blocked",
      img: "blocked",
      script: "blocked",
      style: "blocked",
      inline: false,
      remote: false,
      violations: ["connect-src", "img-src", "script-src-elem", "style-src-elem"],
    });
    await main.waitQuiet();
    expect(hits).toEqual([]);
  });

  it("still lets the page read allowed files through the file scheme", async () => {
    const dir = app.appDataDir + "page-probe/";
    mkdirSync(dir, { recursive: true });
    writeFileSync(dir + "one.gif", tinyGif);
    const fileUrl = "shellfs://localhost" + (dir + "one.gif").split("/").map(encodeURIComponent).join("/");
    const result = await main.evaluate(`(async () => {
      const img = await new Promise((res) => { const i = new Image(); i.onload = () => res(i.naturalWidth); i.onerror = () => res("blocked"); i.src = ${JSON.stringify(fileUrl)}; });
      const bytes = await new Promise((res) => {
        const x = new XMLHttpRequest();
        x.responseType = "arraybuffer";
        x.onload = () => res(x.response.byteLength);
        x.onerror = () => res("blocked");
        x.open("GET", ${JSON.stringify(fileUrl)});
        x.send();
      });
      return { img, bytes };
    })()`);
    expect(result).toEqual({ img: 1, bytes: tinyGif.length });
  });
});

describe("web storage", () => {
  it("moves storage an earlier version kept in the cache folder to the app data folder", async () => {
    // A first start under the old layout is simulated by moving the storage back.
    const first = await RunningApp.start();
    const home = first.home;
    try {
      const page = await first.page("main");
      await page.evaluate(`localStorage.setItem("e2e-moved", "yes")`);
      await page.fire("plugin:window|close");
      expect(await first.waitForExit()).toBe(0);
      const old = join(home, ".cache", identifier, "webview");
      mkdirSync(join(home, ".cache", identifier), { recursive: true });
      renameSync(join(first.appDataDir, "webview"), old);

      const again = await RunningApp.start({ home });
      try {
        const page2 = await again.page("main");
        await waitUntil("the moved value", async () => (await page2.evaluate(`localStorage.getItem("e2e-moved")`)) === "yes");
        expect(existsSync(old)).toBe(false);
      } finally {
        await again.stop({ keepHome: true });
      }
    } finally {
      await first.stop({ keepHome: true });
      rmSync(home, { recursive: true, force: true });
    }
  });

  it("keeps the page's storage in the app data folder, not the cache folder, across a restart", async () => {
    const first = await RunningApp.start();
    const home = first.home;
    try {
      const page = await first.page("main");
      await page.evaluate(`localStorage.setItem("e2e-probe", "kept")`);
      await page.fire("plugin:window|close");
      expect(await first.waitForExit()).toBe(0);
      expect(existsSync(join(first.appDataDir, "webview"))).toBe(true);
      expect(existsSync(join(home, ".cache", identifier, "webview"))).toBe(false);

      const again = await RunningApp.start({ home });
      try {
        const page2 = await again.page("main");
        await waitUntil("the stored value", async () => (await page2.evaluate(`localStorage.getItem("e2e-probe")`)) === "kept");
      } finally {
        await again.stop({ keepHome: true });
      }
    } finally {
      await first.stop({ keepHome: true });
      rmSync(home, { recursive: true, force: true });
    }
  });
});
