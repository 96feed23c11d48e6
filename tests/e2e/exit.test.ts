// Leaving the application: a termination request from the system is an orderly
// quit, like closing the last window. The exit hooks run and running imports
// are abandoned cleanly.
import { afterEach, describe, expect, it } from "vitest";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import CDP from "chrome-remote-interface";
import { Page, RunningApp, waitUntil } from "../harness/app";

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

describe("relaunch", () => {
  // A read of a FIFO that no one writes never ends and never looks at the
  // shutdown flag: work the exit must abandon. The relaunch then takes the
  // road the exit takes (no teardown of Qt under the live worker) and the
  // process comes back as a new, working instance.
  it("with work still running past the grace comes back cleanly", async () => {
    const app = await RunningApp.start();
    started.push(app);
    const main = await app.page("main");
    const data = app.appDataDir;
    await app.waitForOutput(/Setting up database /);
    const fifo = data + "never-written.fifo";
    execFileSync("mkfifo", [fifo]);
    // More reads than the pool has workers on any machine, so every worker is stuck.
    await main.evaluate(`window.__SHELL__.channel.then((ch) => {
      for (let i = 0; i < 64; i++) ch.invoke(800000 + i, "plugin:fs|read_file", JSON.stringify({ path: ${JSON.stringify(fifo)} }));
    })`);
    await main.fire("plugin:process|relaunch");

    await app.waitForOutput(/work still running after 5 s is abandoned/, "stderr");
    // From now on the abandoned reads finish one after another, answering
    // while the old instance leaves: what they touch must still be there.
    const writer = spawn("sh", ["-c", 'while :; do : > "$0"; done', fifo], { stdio: "ignore" });
    try {
      await app.waitForOutput(/Setting up database [^\n]*\n[\s\S]*Setting up database /, "stdout", 30000);
    } finally {
      writer.kill("SIGKILL");
    }
    expect(app.exitCode).toBeNull();
    expect(app.stderr).not.toMatch(/relaunch failed|Segmentation|Aborted|assertion/i);
    // The new instance serves its page over the same debugging port.
    const fresh = await waitUntil("a page of the new instance", async () => {
      for (const t of (await CDP.List({ port: app.port })).filter((x: { type: string }) => x.type === "page")) {
        const p = await Page.attach(app.port, t.id, "main");
        if ((await p.evaluate<string | undefined>("window.__SHELL__ && window.__SHELL__.label").catch(() => undefined)) === "main") return p;
        await p.close();
      }
      return undefined;
    }, 30000);
    try {
      expect(await fresh.invoke("plugin:fs|exists", { path: data + "kivara.db" })).toEqual({ ok: true, value: true });
    } finally {
      await fresh.close();
    }
  });
});
