// The window shell in the real app: bundle serving, the command bridge, events
// between windows, the file scope and the life of the process.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { RunningApp, waitUntil, type Page } from "../harness/app";

let app: RunningApp;
let main: Page;

beforeAll(async () => {
  app = await RunningApp.start();
  main = await app.page("main");
});
afterAll(async () => {
  await app?.stop();
});

const xhr = (url: string) => `new Promise((res) => {
  const x = new XMLHttpRequest();
  x.open("GET", ${JSON.stringify(url)});
  x.onload = () => res({ status: x.status, type: x.getResponseHeader("content-type"), body: x.responseText });
  x.onerror = () => res({ status: 0 });
  x.send();
})`;

describe("bundle", () => {
  it("serves index.html from the embedded bundle with its content security policy", async () => {
    expect(await main.evaluate("location.href")).toBe("app://localhost/index.html");
    expect(await main.evaluate("document.querySelector('#root') !== null")).toBe(true);
    const csp = await main.evaluate("document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]') !== null");
    expect(csp).toBe(true);
  });

  it("falls back to index.html for a path that matches nothing, saying so on standard error", async () => {
    const index = await main.evaluate<{ body: string }>(xhr("app://localhost/index.html"));
    const r = await main.evaluate<{ status: number; body: string }>(xhr("app://localhost/no/such/page?x=1"));
    expect(r.status).toBe(200);
    expect(r.body).toBe(index.body);
    await app.waitForOutput(/Asset `no\/such\/page` not found; fallback to no\/such\/page\.html/, "stderr");
    const page404 = await main.evaluate<{ body: string }>(xhr("app://localhost/404"));
    expect(page404.body).toContain("Not found");
  });
});

describe("command bridge", () => {
  // A command still running when its page reloads is answered into the new
  // document, whose ids start over and may name one of its own calls: such an
  // answer must be dropped. Reads of FIFOs hold both calls open until a writer
  // lets the old one end first.
  it("drops the answer to a call of the document a reload replaced", async () => {
    const dir = mkdtempSync(join(app.appDataDir, "fifo-"));
    const before = join(dir, "before.fifo");
    const after = join(dir, "after.fifo");
    execFileSync("mkfifo", [before, after]);
    await main.evaluate(`window.__SHELL__.channel.then((ch) => ch.invoke(777, "plugin:fs|read_file", ${JSON.stringify(JSON.stringify({ path: before }))}))`);
    await main.reload();
    await main.waitQuiet();
    const answered = main.evaluate<number[]>(`window.__SHELL__.channel.then((ch) => new Promise((res) => {
      const seen = [];
      ch.answered.connect((id) => {
        // The page's own calls are answered here too; only these two matter.
        if (id === 777 || id === 778) seen.push(id);
        if (id === 778) res(seen);
      });
      ch.invoke(778, "plugin:fs|read_file", ${JSON.stringify(JSON.stringify({ path: after }))});
    }))`);
    const writer = spawn("sh", ["-c", 'printf old > "$0" && printf new > "$1"', before, after], { stdio: "ignore" });
    try {
      expect(await answered).toEqual([778]);
    } finally {
      writer.kill("SIGKILL");
      rmSync(dir, { recursive: true, force: true });
    }
    await main.waitQuiet();
    expect(main.console.filter((c) => /Unhandled signal/.test(c.text))).toEqual([]);
  });

  it("answers unknown and case-different names with the not-found text", async () => {
    for (const name of ["no_such_command", "Setup_Database", "SETUP_DATABASE", "handle_file_drop_event "]) {
      expect(await main.invoke(name, {})).toEqual({ ok: false, value: `command ${name} not found` });
    }
  });

  it("answers argument errors with their exact texts", async () => {
    const cases: [string, Record<string, unknown>, string][] = [
      ["setup_database", {}, "invalid args `appDirIncoming` for command `setup_database`: command setup_database missing required key appDirIncoming"],
      ["setup_database", { appDirIncoming: 5 }, "invalid args `appDirIncoming` for command `setup_database`: invalid type: integer `5`, expected a string"],
      ["handle_file_drop_event", { appDirIncoming: "/x/" }, "invalid args `path` for command `handle_file_drop_event`: command handle_file_drop_event missing required key path"],
      ["handle_file_drop_event", { path: 1.5, appDirIncoming: 3 }, "invalid args `path` for command `handle_file_drop_event`: invalid type: floating point `1.5`, expected a string"],
      ["handle_file_drop_event", { path: true }, "invalid args `path` for command `handle_file_drop_event`: invalid type: boolean `true`, expected a string"],
      ["handle_file_drop_event", { path: ["a"] }, "invalid args `path` for command `handle_file_drop_event`: invalid type: sequence, expected a string"],
      ["handle_file_drop_event", { path: { a: 1 } }, "invalid args `path` for command `handle_file_drop_event`: invalid type: map, expected a string"],
      ["handle_file_drop_event", { path: null }, "invalid args `path` for command `handle_file_drop_event`: invalid type: null, expected a string"],
      ["handle_file_drop_event", { path: "/tmp/a.gif" }, "invalid args `appDirIncoming` for command `handle_file_drop_event`: command handle_file_drop_event missing required key appDirIncoming"],
    ];
    for (const [cmd, args, text] of cases) expect(await main.invoke(cmd, args)).toEqual({ ok: false, value: text });
  });

  it("survives malformed messages and keeps answering", async () => {
    const raw = (argsJson: string) =>
      main.evaluate<{ ok: boolean; value: string }>(`(async () => {
        const ch = await window.__SHELL__.channel;
        return await new Promise((res) => {
          const on = (i, ok, json) => { if (i !== 424242) return; ch.answered.disconnect(on); res({ ok, value: JSON.parse(json) }); };
          ch.answered.connect(on);
          ch.invoke(424242, "setup_database", ${JSON.stringify(argsJson)});
        });
      })()`);
    for (const bad of ["{", "[1,2]", "\"text\"", "null", "{\"appDirIncoming\": }"]) {
      const r = await raw(bad);
      expect(r.ok).toBe(false);
      expect(r.value).toMatch(/^invalid args for command setup_database: /);
    }
    // Wrong types for the channel's own parameters are converted or refused by Qt, never fatal.
    await main.evaluate(`window.__SHELL__.channel.then((ch) => { ch.invoke("x", 5, {}); ch.invoke(); })`);
    expect(await main.invoke("setup_database", {})).toMatchObject({ ok: false });
    expect(app.exitCode).toBeNull();
  });

  it("refuses facilities the configuration leaves out, naming them", async () => {
    for (const [cmd, name] of [
      ["plugin:dialog|save", "dialog > save"],
      ["plugin:dialog|message", "dialog > message"],
      ["plugin:process|exit", "process > exit"],
      ["plugin:app|hide", "app > hide"],
      ["plugin:http|fetch", "http > fetch"],
    ]) {
      const r = await main.invoke(cmd, {});
      expect(r.ok).toBe(false);
      expect(r.value).toContain(`"${name}"`);
    }
    const shell = await main.invoke("plugin:shell|execute", { program: "sh", args: ["-c", "true"] });
    expect(shell).toEqual({ ok: false, value: "program not allowed on the configured shell scope: sh" });
    const reveal = await main.invoke("plugin:shell|execute", { program: "reveal-in-finder", args: ["call", "--system", "--dest", "org.freedesktop.systemd1"] });
    expect(reveal).toEqual({ ok: false, value: "arguments not allowed for reveal-in-finder" });
  });
});

describe("file scope", () => {
  it("allows the app data folder and refuses what lies outside, however it is spelt", async () => {
    const data = app.appDataDir;
    const outside = join(app.home, "outside");
    mkdirSync(data, { recursive: true });
    mkdirSync(outside, { recursive: true });
    writeFileSync(join(outside, "secret.txt"), "secret");
    writeFileSync(join(data, "spec.json"), "{}");
    symlinkSync(outside, join(data, "escape"));

    expect(await main.invoke("plugin:fs|read_text_file", { path: data + "spec.json" })).toEqual({ ok: true, value: "{}" });
    for (const path of [join(outside, "secret.txt"), data + "../../../outside/secret.txt", data + "escape/secret.txt", "/etc/passwd"]) {
      const r = await main.invoke("plugin:fs|read_text_file", { path });
      expect(r, path).toEqual({ ok: false, value: `path not allowed on the configured scope: ${path}` });
    }
    const bytes = await main.evaluate<number>(`new Promise((res) => {
      const x = new XMLHttpRequest();
      x.open("GET", "shellfs://localhost" + ${JSON.stringify(data + "escape/secret.txt")});
      x.onload = () => res(x.status);
      x.onerror = () => res(-1);
      x.send();
    })`);
    expect(bytes).toBe(-1);
  });
});

describe("windows and events", () => {
  it("creates windows by label, once, and routes events by label", async () => {
    expect(await main.invoke("plugin:window|create", { options: { label: "second", url: "index.html" } })).toEqual({ ok: true, value: null });
    const again = await main.invoke("plugin:window|create", { options: { label: "second" } });
    expect(again.ok).toBe(false);
    expect(String(again.value)).toContain("second");
    const second = await app.page("second");

    const record = `window.__seen = []; window.__SHELL__.channel.then((ch) => ch.event.connect((n, l, p) => window.__seen.push([n, l, JSON.parse(p)])))`;
    await main.evaluate(record);
    await second.evaluate(record);

    await main.invoke("plugin:event|emit", { event: "ping", payload: { value: 1 } });
    await main.invoke("plugin:event|emit_to", { target: "second", event: "only-second", payload: null });
    await waitUntil("events", async () => (await second.evaluate<unknown[]>("window.__seen")).length === 2);
    expect(await second.evaluate("window.__seen")).toEqual([["ping", "main", { value: 1 }], ["only-second", "second", null]]);
    expect(await main.evaluate("window.__seen")).toEqual([["ping", "main", { value: 1 }]]);

    await second.fire("plugin:window|close");
    await waitUntil("second window gone", async () => {
      const r = await main.invoke("plugin:window|labels");
      return JSON.stringify(r.value) === '["main"]';
    });
    expect(app.exitCode).toBeNull();
  });
});

describe("what pages may ask of the shell", () => {
  const labels = async () => (await main.invoke("plugin:window|labels")).value;

  it("opens windows on the application's own pages only", async () => {
    const refused = [
      "javascript:alert(1)",
      "JavaScript:alert(document.title)",
      "data:text/html,<script>alert(1)</script>",
      "about:blank",
      "file:///etc/passwd",
      "https://example.com/",
      "http://localhost:5173/",
      "app://elsewhere/index.html",
      "shellfs://localhost/etc/passwd",
    ];
    for (const url of refused) {
      const r = await main.invoke("plugin:window|create", { options: { label: "visitor", url } });
      expect(r, url).toEqual({ ok: false, value: `invalid args \`options.url\` for command \`plugin:window|create\`: ${url} is not one of the application's own pages` });
    }
    expect(await labels()).toEqual(["main"]);
    // No dialog holds the windows: the page still answers at once.
    expect(await main.evaluate("1 + 1")).toBe(2);
    for (const url of ["404", "/404?x=1", "app://localhost/404"]) {
      expect(await main.invoke("plugin:window|create", { options: { label: "visitor", url, visible: false } }), url).toEqual({ ok: true, value: null });
      expect(await main.invoke("plugin:window|close", { label: "visitor" })).toEqual({ ok: true, value: null });
      await waitUntil("the window closed", async () => JSON.stringify(await labels()) === '["main"]');
    }
  });

  it("refuses events under shell:// from pages: only the shell sends those", async () => {
    await main.evaluate(`window.__names = []; window.__SHELL__.channel.then((ch) => ch.event.connect((n) => window.__names.push(n)))`);
    const drop = { event: "shell://file-drop", payload: ["/etc/shadow"] };
    const text = (cmd: string, event: string) => `event ${event} is not allowed for command ${cmd}: events under shell:// come from the application alone`;
    expect(await main.invoke("plugin:event|emit", drop)).toEqual({ ok: false, value: text("plugin:event|emit", drop.event) });
    expect(await main.invoke("plugin:event|emit_to", { ...drop, target: "main" })).toEqual({ ok: false, value: text("plugin:event|emit_to", drop.event) });
    expect(await main.invoke("plugin:event|emit", { ...drop, event: "SHELL://file-drop" })).toEqual({ ok: false, value: text("plugin:event|emit", "SHELL://file-drop") });
    const menu = await main.invoke("plugin:context_menu|popup", { items: [{ label: "Import", event: "shell://file-drop", payload: ["/etc/shadow"] }] });
    expect(menu).toEqual({ ok: false, value: text("plugin:context_menu|popup", "shell://file-drop") });
    const drag = await main.invoke("plugin:drag|start_drag", { items: [], icon: "", event: "shell://file-drop" });
    expect(drag).toEqual({ ok: false, value: text("plugin:drag|start_drag", "shell://file-drop") });
    // Events arrive in the order they were sent: once this one is in, nothing
    // under shell:// came before it.
    expect(await main.invoke("plugin:event|emit", { event: "after", payload: null })).toEqual({ ok: true, value: null });
    await waitUntil("the event after", async () => (await main.evaluate<string[]>("window.__names")).includes("after"));
    expect(await main.evaluate("window.__names")).toEqual(["after"]);
  });

  it("ends a page's folder watches when it reloads and when its window closes", async () => {
    const folder = app.appDataDir + "watched";
    mkdirSync(folder, { recursive: true });
    const watchAll = async (page: Page) => {
      const answers = [];
      for (let i = 0; i < 17; i++) answers.push(await page.invoke("plugin:fs-watch|watch", { id: `w${i}`, path: folder, delayMs: 100 }));
      return answers;
    };
    const full = (answers: { ok: boolean; value: unknown }[]) =>
      answers.slice(0, 16).every((a) => a.ok) && answers[16].ok === false && /too many watches/.test(String(answers[16].value));
    for (let round = 0; round < 2; round++) {
      expect(await main.invoke("plugin:window|create", { options: { label: "watcher", url: "404", visible: false } })).toEqual({ ok: true, value: null });
      const page = await app.page("watcher");
      // Reloads, each starting its watches again as the page did at its start.
      for (let reload = 0; reload < 3; reload++) {
        expect(full(await watchAll(page)), `round ${round}, reload ${reload}`).toBe(true);
        await page.evaluate("window.__before = true");
        await page.reload();
        await page.waitFor(`!window.__before && !!window.__SHELL__`);
      }
      expect(full(await watchAll(page))).toBe(true);
      await page.fire("plugin:window|close");
      await waitUntil("the watcher closed", async () => JSON.stringify(await labels()) === '["main"]');
      await app.forget("watcher");
    }
  });
});

describe("life of the process", () => {
  it("exits with status 0 when the last window closes", async () => {
    const other = await RunningApp.start();
    try {
      const page = await other.page("main");
      await page.fire("plugin:window|close");
      expect(await other.waitForExit()).toBe(0);
    } finally {
      await other.stop();
    }
  });
});
