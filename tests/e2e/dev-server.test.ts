// The development loop: KIVARA_DEV_URL has the windows load the UI from Vite's
// dev server instead of the embedded bundle, with the bridge working there.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { RunningApp, identifier, repoRoot, waitUntil } from "../harness/app";

let vite: ChildProcess;
let devUrl: string;
// A second local server that must never be asked for anything.
let bystander: Server;
let bystanderPort: number;
let bystanderRequests = 0;

async function listening(server: Server): Promise<number> {
  await new Promise<void>((res) => server.listen(0, "127.0.0.1", res));
  return (server.address() as { port: number }).port;
}

beforeAll(async () => {
  // A port nobody holds: take one from the system, free it, hand it to Vite.
  const probe = createServer();
  const port = await listening(probe);
  await new Promise((res) => probe.close(res));
  devUrl = `http://localhost:${port}`;
  vite = spawn(join(repoRoot, "ui/node_modules/.bin/vite"), ["--port", String(port), "--strictPort", "--clearScreen", "false"], {
    cwd: join(repoRoot, "ui"),
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  vite.stdout!.on("data", (d) => (output += d));
  vite.stderr!.on("data", (d) => (output += d));
  await waitUntil(
    "Vite's dev server",
    async () => {
      if (vite.exitCode !== null) throw new Error(`vite exited: ${output}`);
      return (await fetch(devUrl + "/index.html")).ok;
    },
    60000,
    200,
  );
  bystander = createServer((_, res) => {
    bystanderRequests += 1;
    res.end("<html>elsewhere</html>");
  });
  bystanderPort = await listening(bystander);
});

afterAll(async () => {
  vite?.kill("SIGTERM");
  await new Promise((res) => bystander?.close(res));
});

const started: RunningApp[] = [];
afterEach(async () => {
  for (const a of started.splice(0)) await a.stop();
});

async function start(env: Record<string, string>) {
  const app = await RunningApp.start({ env });
  started.push(app);
  return { app, main: await app.page("main", 60000) };
}

describe("KIVARA_DEV_URL", () => {
  it("loads the UI from the dev server, with the bridge working there, and keeps the page on it", async () => {
    const { app, main } = await start({ KIVARA_DEV_URL: devUrl });
    expect(await main.evaluate("location.href")).toBe(devUrl + "/index.html");
    expect(await main.evaluate(`!!document.querySelector('script[src="/@vite/client"]')`)).toBe(true);
    // The library window comes up only after setup_database, the database
    // open and the folder commands have all been answered.
    await main.waitFor(`document.querySelector('[data-testid="counts"]')?.textContent === "0 / 0"`, 60000);
    const data = join(app.home, ".local/share", identifier) + "/";
    expect(["lib", "thumbs", "inbox"].every((d) => existsSync(data + d))).toBe(true);

    // An address that merely starts with the dev server's text names another
    // host (here the bystander, through the user-info part): refused.
    await main.evaluate(`void (location.href = ${JSON.stringify(`${devUrl}@127.0.0.1:${bystanderPort}/`)})`);
    // Until the navigation is decided: a frame load ends either way.
    await main.waitQuiet();
    expect(bystanderRequests).toBe(0);
    expect(await main.evaluate("location.href")).toBe(devUrl + "/index.html");
  });

  it.each([
    ["a server on another machine", "http://example.com:5173"],
    ["another scheme", "file:///tmp/"],
    ["a path below the server", "http://localhost:5173/ui/"],
  ])("refuses %s with a message and loads the embedded bundle", async (_, value) => {
    const { app, main } = await start({ KIVARA_DEV_URL: value });
    expect(await main.evaluate("location.href")).toBe("app://localhost/index.html");
    expect(app.stderr).toContain(`KIVARA_DEV_URL ignored: expected http://localhost:<port> (or 127.0.0.1, [::1]), got "${value}"`);
  });
});

