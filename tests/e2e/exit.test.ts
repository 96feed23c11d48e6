// Leaving the application: a termination request from the system is an orderly
// quit, like closing the last window. The exit hooks run and running imports
// are abandoned cleanly.
import { afterEach, describe, expect, it } from "vitest";
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { RunningApp, waitUntil } from "../harness/app";

const started: RunningApp[] = [];
afterEach(async () => {
  for (const a of started.splice(0)) await a.stop();
});

// Large enough that the whole burst takes far longer than the exit may wait,
// so only abandoning the copies lets the process leave in time.
const sourceBytes = 64 << 20;
const burst = 60;

describe("termination requests", () => {
  it.each(["SIGTERM", "SIGINT"] as const)("%s during an import burst exits 0 after the exit hooks, with no partial file in lib/", async (signal) => {
    const app = await RunningApp.start();
    started.push(app);
    const main = await app.page("main");
    const data = app.appDataDir;
    await app.waitForOutput(/Setting up database /);
    await waitUntil("the library folder", () => statSync(data + "lib").isDirectory());

    // Only the exit hook writes this: the page never asks for a save.
    expect(await main.invoke("plugin:store|set", { path: ".settings", key: "grid-size", value: 4 })).toEqual({ ok: true, value: null });

    const sources = data + "sources/";
    mkdirSync(sources, { recursive: true });
    const source = sources + "big.gif";
    const content = Buffer.alloc(sourceBytes, 0x5a);
    content.write("GIF89a");
    writeFileSync(source, content);
    await main.evaluate(`window.__SHELL__.channel.then((ch) => {
      for (let i = 0; i < ${burst}; i++)
        ch.invoke(700000 + i, "handle_file_drop_event", JSON.stringify({ path: ${JSON.stringify(source)}, appDirIncoming: ${JSON.stringify(data)} }));
    })`);
    const lib = data + "lib/";
    await waitUntil("a copy in progress", () => readdirSync(lib).some((n) => n.endsWith(".part")), 20000, 5);

    app.proc.kill(signal);
    expect(await app.waitForExit()).toBe(0);

    expect(app.stderr).not.toContain("work still running");
    expect(JSON.parse(readFileSync(data + ".settings", "utf8"))).toEqual({ "grid-size": 4 });
    const left = readdirSync(lib);
    expect(left.filter((n) => n.startsWith(".") || !/^[0-9a-f-]{36}\.gif$/.test(n))).toEqual([]);
    for (const n of left) expect(statSync(lib + n).size, n).toBe(sourceBytes);
    expect(left.length).toBeLessThan(burst);
  });
});
