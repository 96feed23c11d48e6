// Starts the real kivara executable headless and drives its pages through
// Qt WebEngine's remote debugging (Chrome DevTools Protocol).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import CDP from "chrome-remote-interface";

export const repoRoot = resolve(__dirname, "../..");
export const buildDir = process.env.KIVARA_BUILD_DIR ?? join(repoRoot, "build");
export const executable = join(buildDir, "kivara");
export const identifier = "app.kivara.desktop";

export interface StartOptions {
  /** Reuse a home folder (to test what survives a restart); a fresh one otherwise. */
  home?: string;
  env?: Record<string, string>;
  /** The X display to use instead of the offscreen platform (see xvfb.ts). */
  display?: string;
  /** Command-line arguments (paths to open, options); none by default. */
  args?: string[];
  /** The working folder relative paths in `args` are taken from. */
  cwd?: string;
  /** Another kivara executable than the build's (an installed release). */
  executable?: string;
}

/** The environment the app runs in under a home folder: headless, its own runtime folder, nothing of the caller's. */
export function appEnvironment(home: string, port: number, opts: Pick<StartOptions, "env" | "display"> = {}): Record<string, string> {
  return {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    HOME: home,
    LANG: "C.UTF-8",
    XDG_RUNTIME_DIR: join(home, ".runtime"),
    QTWEBENGINE_REMOTE_DEBUGGING: String(port),
    QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu --no-first-run --disable-background-networking --disable-component-update",
    ...(process.getuid?.() === 0 ? { QTWEBENGINE_DISABLE_SANDBOX: "1" } : {}),
    ...(opts.display ? { DISPLAY: opts.display, QT_QPA_PLATFORM: "xcb" } : { QT_QPA_PLATFORM: "offscreen" }),
    ...opts.env,
  };
}

/**
 * Runs the executable to its end (a start that ends by itself: --help, a
 * hand-off to a running copy) under the home folder, as RunningApp.start
 * would start it; kills it after timeoutMs.
 */
export async function runToEnd(
  home: string,
  args: string[],
  opts: Pick<StartOptions, "env" | "display" | "cwd"> & { timeoutMs?: number } = {},
): Promise<{ status: number | null; stdout: string; stderr: string }> {
  const proc = spawn(executable, args, { env: appEnvironment(home, await freePort(), opts), cwd: opts.cwd, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  proc.stdout!.on("data", (d) => (stdout += d));
  proc.stderr!.on("data", (d) => (stderr += d));
  const timer = setTimeout(() => proc.kill("SIGKILL"), opts.timeoutMs ?? 60000);
  const status = await new Promise<number | null>((res) => proc.on("exit", (code, signal) => res(code ?? (signal ? -1 : null))));
  clearTimeout(timer);
  return { status, stdout, stderr };
}

export interface ConsoleEntry {
  type: string;
  text: string;
  args: unknown[];
}

async function freePort(): Promise<number> {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const port = (srv.address() as { port: number }).port;
      srv.close(() => res(port));
    });
    srv.on("error", rej);
  });
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function waitUntil<T>(what: string, fn: () => Promise<T | undefined | null | false> | T | undefined | null | false, timeoutMs = 20000, stepMs = 100): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v as T;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ""}`);
    await sleep(stepMs);
  }
}

/**
 * Put into every document of an attached page, before its own scripts where
 * the page is attached before it loads (reloads, later navigations) and at
 * once into the document already there. It counts what the page still has
 * under way: commands sent over the shell's channel and not answered yet,
 * short timers (up to SHORT_TIMER_MS, the page's debounces and grace
 * periods; longer ones are waits, not work), fetch and XHR requests, finite
 * animations and transitions still running, and changes to the document.
 * `calm(frames, timeoutMs)` resolves once all of these have stayed at rest
 * for that many frames in a row. Commands a page sent before the probe
 * reached its document are not seen; the harness attaches early enough that
 * this is only the start-up of the first document.
 */
const QUIET_PROBE = `(() => {
  if (window.__quietProbe) return;
  const SHORT_TIMER_MS = 1000;
  const probe = { invokes: new Set(), timers: new Set(), requests: 0, changes: 0 };
  Object.defineProperty(window, "__quietProbe", { value: probe });

  const hooked = new WeakSet();
  const hook = (ch) => {
    if (!ch || hooked.has(ch)) return;
    hooked.add(ch);
    const invoke = ch.invoke;
    ch.invoke = function (id, ...rest) {
      probe.invokes.add(id);
      return invoke.call(this, id, ...rest);
    };
    ch.answered.connect((id) => probe.invokes.delete(id));
  };
  const follow = (shell) => shell && shell.channel && shell.channel.then(hook);
  if (window.__SHELL__) follow(window.__SHELL__);
  else {
    let shell;
    Object.defineProperty(window, "__SHELL__", { configurable: true, enumerable: true, get: () => shell, set: (v) => { shell = v; follow(v); } });
  }

  const setT = window.setTimeout.bind(window);
  const clearT = window.clearTimeout.bind(window);
  window.setTimeout = function (fn, ms, ...args) {
    if (typeof fn !== "function" || Number(ms) > SHORT_TIMER_MS) return setT(fn, ms, ...args);
    const id = setT(function (...a) {
      probe.timers.delete(id);
      return fn.apply(this, a);
    }, ms, ...args);
    probe.timers.add(id);
    return id;
  };
  window.clearTimeout = function (id) {
    probe.timers.delete(id);
    return clearT(id);
  };

  const fetch = window.fetch;
  if (fetch) window.fetch = function (...a) {
    probe.requests++;
    const done = () => { probe.requests--; };
    const p = fetch.apply(this, a);
    p.then(done, done);
    return p;
  };
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (...a) {
    probe.requests++;
    this.addEventListener("loadend", () => { probe.requests--; }, { once: true });
    try {
      return send.apply(this, a);
    } catch (e) {
      probe.requests--;
      throw e;
    }
  };

  new MutationObserver((records) => { probe.changes += records.length; })
    .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });

  const running = () =>
    document.getAnimations
      ? document.getAnimations().filter((a) => a.playState === "running" && Number.isFinite(a.effect ? a.effect.getComputedTiming().endTime : Infinity)).length
      : 0;
  probe.busy = () => {
    const out = [];
    if (probe.invokes.size) out.push(probe.invokes.size + " command(s) unanswered");
    if (probe.timers.size) out.push(probe.timers.size + " short timer(s) pending");
    if (probe.requests) out.push(probe.requests + " fetch/XHR request(s) open");
    const n = running();
    if (n) out.push(n + " animation(s) running");
    return out;
  };
  // A hidden page gets no animation frames; it is then sampled as often.
  const nextFrame = (f) => (document.visibilityState === "hidden" ? setT(f, 16) : requestAnimationFrame(f));
  probe.calm = (frames, timeoutMs) => new Promise((resolve, reject) => {
    const start = performance.now();
    let calm = 0;
    let seen = probe.changes;
    let last = [];
    const step = () => {
      const busy = probe.busy();
      if (probe.changes !== seen) {
        busy.push("the document changed");
        seen = probe.changes;
      }
      if (busy.length) last = busy;
      calm = busy.length ? 0 : calm + 1;
      if (calm >= frames) return resolve(Math.round(performance.now() - start));
      if (performance.now() - start > timeoutMs) return reject(new Error("still busy after " + timeoutMs + " ms: " + last.join(", ")));
      nextFrame(step);
    };
    nextFrame(step);
  });
})()`;

// Modifier bits of the remote-debugging input events.
const MODIFIER_BITS = { Alt: 1, Ctrl: 2, Meta: 4, Shift: 8 } as const;
export type Modifier = keyof typeof MODIFIER_BITS;

export interface QuietOptions {
  /** Frames in a row with nothing under way (8 by default). */
  frames?: number;
  timeoutMs?: number;
}

export class Page {
  readonly console: ConsoleEntry[] = [];
  /** Requests of the page in flight (images, documents, ...), by id; frames loading. */
  private requests = new Map<string, string>();
  private loadingFrames = new Set<string>();

  private constructor(
    readonly label: string,
    readonly targetId: string,
    private client: CDP.Client,
  ) {}

  static async attach(port: number, targetId: string, label: string): Promise<Page> {
    const client = await CDP({ port, target: targetId });
    const page = new Page(label, targetId, client);
    client.on("Runtime.consoleAPICalled", (e: { type: string; args: { value?: unknown; description?: string }[] }) => {
      const args = e.args.map((a) => (a.value !== undefined ? a.value : a.description));
      page.console.push({ type: e.type, text: args.map((a) => (typeof a === "string" ? a : JSON.stringify(a))).join(" "), args });
    });
    client.on("Network.requestWillBeSent", (e: { requestId: string; request: { url: string } }) => page.requests.set(e.requestId, e.request.url));
    for (const done of ["Network.loadingFinished", "Network.loadingFailed"])
      client.on(done, (e: { requestId: string }) => page.requests.delete(e.requestId));
    client.on("Page.frameStartedLoading", (e: { frameId: string }) => page.loadingFrames.add(e.frameId));
    client.on("Page.frameStoppedLoading", (e: { frameId: string }) => page.loadingFrames.delete(e.frameId));
    await client.Runtime.enable();
    await client.Page.enable();
    await client.Network.enable({});
    await client.Page.addScriptToEvaluateOnNewDocument({ source: QUIET_PROBE });
    await client.Runtime.evaluate({ expression: QUIET_PROBE });
    return page;
  }

  /**
   * Waits until the page is quiet: nothing under way in the page (see
   * QUIET_PROBE) for `frames` frames in a row, and no request or frame load of
   * the page in flight. The check that something did not happen belongs after
   * this, never after a fixed sleep: it then waits as long as the page needs
   * on a busy machine, and no longer. What the native side does on its own
   * (a folder watch's report, a timer there) is not the page's and not seen.
   */
  async waitQuiet(opts: QuietOptions = {}): Promise<void> {
    const frames = opts.frames ?? 8;
    const end = Date.now() + (opts.timeoutMs ?? 20000);
    for (;;) {
      await this.client.Runtime.evaluate({ expression: QUIET_PROBE });
      await this.evaluate(`window.__quietProbe.calm(${frames}, ${Math.max(end - Date.now(), 0)})`);
      if (this.requests.size === 0 && this.loadingFrames.size === 0) return;
      await waitUntil(
        `the page's requests (${[...this.requests.values()].slice(0, 5).join(", ")}) and frame loads (${this.loadingFrames.size})`,
        () => this.requests.size === 0 && this.loadingFrames.size === 0,
        Math.max(end - Date.now(), 0),
        20,
      );
    }
  }

  /** Evaluates an expression (awaiting a promise it yields) and returns its JSON value. */
  /**
   * Stops recording the page's network requests. While the record is on, the
   * engine keeps every request's details in the page's process, which a long
   * benchmark would count as the app's memory; waitQuiet() no longer sees
   * requests afterwards.
   */
  async stopRecordingRequests(): Promise<void> {
    await this.client.Network.disable();
    this.requests.clear();
  }

  /** A full garbage collection in the page, so a memory figure counts what is kept, not what awaits collection. */
  async collectGarbage(): Promise<void> {
    await this.client.HeapProfiler.collectGarbage();
  }

  async evaluate<T = unknown>(expression: string): Promise<T> {
    const r = await this.client.Runtime.evaluate({ expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) {
      const d = r.exceptionDetails;
      // A promise rejected with a plain value (a command's error text) has no description.
      const value = d.exception?.value !== undefined ? JSON.stringify(d.exception.value) : undefined;
      throw new Error(`page error: ${d.exception?.description ?? (value ? `${d.text} ${value}` : d.text)}`);
    }
    return r.result.value as T;
  }

  /** Calls a command through the page's own shell client and returns [ok, value]. */
  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<{ ok: boolean; value: unknown }> {
    return this.evaluate(`(async () => {
      const ch = await window.__SHELL__.channel;
      const id = 1e9 + Math.floor(Math.random() * 1e9);
      return await new Promise((res) => {
        const on = (i, ok, json) => { if (i !== id) return; ch.answered.disconnect(on); res({ ok, value: JSON.parse(json) }); };
        ch.answered.connect(on);
        ch.invoke(id, ${JSON.stringify(cmd)}, ${JSON.stringify(JSON.stringify(args))});
      });
    })()`);
  }

  /** Sends a command without waiting for its answer (for commands that end the page). */
  async fire(cmd: string, args: Record<string, unknown> = {}): Promise<void> {
    // The page may be gone before the evaluation is acknowledged.
    await this.evaluate(`void window.__SHELL__.channel.then((ch) => ch.invoke(0, ${JSON.stringify(cmd)}, ${JSON.stringify(JSON.stringify(args))}))`).catch(
      (e: Error) => {
        if (!/WebSocket|closed|Target/i.test(String(e))) throw e;
      },
    );
  }

  /**
   * Runs `body` (a function source taking the value) with the value of the
   * first React context provider whose value satisfies `match` (a function
   * source). Reaches the page's own objects, such as its event bus, without
   * the product exposing them.
   *
   * This walks React's internal fiber tree (the `__reactContainer$` key on the
   * root element, `child`/`sibling`, `memoizedProps`), which is no public API.
   * The coupling is accepted knowingly, in preference to a test hook in the
   * product: the product then carries no code or global that exists only for
   * tests (and that a page script could reach), the tests see exactly the
   * objects the running windows use, React's version is fixed by
   * ui/package-lock.json, and a React upgrade that changes these internals
   * fails here loudly ("no React root", "no context value matched") rather
   * than passing silently. If that happens, replace this walk with a hook;
   * do not loosen the match.
   */
  async withContext<T = unknown>(match: string, body: string): Promise<T> {
    return this.evaluate<T>(`(async () => {
      const root = document.getElementById("root");
      const key = root && Object.keys(root).find((k) => k.startsWith("__reactContainer$"));
      if (!key) throw new Error("no React root");
      const match = ${match};
      // The container keeps the first root fiber, which may be the stale
      // alternate; the tree on screen hangs from its FiberRoot's current.
      const stack = [root[key].stateNode.current];
      while (stack.length) {
        const f = stack.pop();
        if (!f) continue;
        const v = f.memoizedProps && f.memoizedProps.value;
        if (f.memoizedProps && "value" in f.memoizedProps && v && typeof v === "object" && match(v)) return await (${body})(v);
        stack.push(f.sibling, f.child);
      }
      throw new Error("no context value matched");
    })()`);
  }

  async waitFor<T = unknown>(expression: string, timeoutMs = 20000): Promise<T> {
    return waitUntil(expression, () => this.evaluate<T>(expression), timeoutMs);
  }

  /** Clicks the element's centre, holding the given modifier keys. */
  async click(selector: string, modifiers: Modifier[] = [], button: "left" | "right" = "left"): Promise<void> {
    const box = await this.evaluate<{ x: number; y: number } | null>(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    if (!box) throw new Error(`no element for ${selector}`);
    await this.clickAt(box.x, box.y, modifiers, button);
  }

  /** Clicks at that point of the page (CSS pixels from its top left); a right click asks for a context menu. */
  async clickAt(x: number, y: number, modifiers: Modifier[] = [], button: "left" | "right" = "left"): Promise<void> {
    const bits = modifiers.reduce((m, k) => m | MODIFIER_BITS[k], 0);
    for (const type of ["mousePressed", "mouseReleased"] as const)
      await this.client.Input.dispatchMouseEvent({ type, x, y, button, clickCount: 1, modifiers: bits });
  }

  /** Clicks the button whose text is exactly `text` (through the DOM, without pointer input). */
  async clickButton(text: string): Promise<void> {
    await this.evaluate(`(() => {
      const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === ${JSON.stringify(text)});
      if (!b) throw new Error("no button " + ${JSON.stringify(text)});
      b.click();
    })()`);
  }

  async type(selector: string, text: string): Promise<void> {
    await this.evaluate(`document.querySelector(${JSON.stringify(selector)})?.focus()`);
    await this.client.Input.insertText({ text });
  }

  async press(key: string): Promise<void> {
    await this.client.Input.dispatchKeyEvent({ type: "keyDown", key, code: key, windowsVirtualKeyCode: key === "Enter" ? 13 : 0 });
    await this.client.Input.dispatchKeyEvent({ type: "keyUp", key, code: key, windowsVirtualKeyCode: key === "Enter" ? 13 : 0 });
  }

  /**
   * The page in the light and the dark theme, saved as <name>-light.png and
   * <name>-dark.png when KIVARA_SHOTS names a folder (nothing otherwise).
   */
  async shootBothThemes(name: string): Promise<void> {
    const folder = process.env.KIVARA_SHOTS;
    if (!folder) return;
    mkdirSync(folder, { recursive: true });
    for (const scheme of ["light", "dark"]) {
      await this.client.Emulation.setEmulatedMedia({ features: [{ name: "prefers-color-scheme", value: scheme }] });
      await this.waitFor(`document.documentElement.className === ${JSON.stringify(scheme)}`);
      // The palette's transitions and any card still fading in are over.
      await this.waitQuiet();
      writeFileSync(join(folder, `${name}-${scheme}.png`), await this.screenshot());
    }
    await this.client.Emulation.setEmulatedMedia({ features: [] });
  }

  async screenshot(): Promise<Buffer> {
    const r = await this.client.Page.captureScreenshot({ format: "png" });
    return Buffer.from(r.data, "base64");
  }

  async reload(): Promise<void> {
    this.console.length = 0;
    await this.client.Page.reload({});
  }

  async close(): Promise<void> {
    await this.client.close().catch(() => {});
  }
}

export class RunningApp {
  stdout = "";
  stderr = "";
  exitCode: number | null = null;
  private exited: Promise<number | null>;
  private pages = new Map<string, Page>();

  private constructor(
    readonly proc: ChildProcess,
    readonly port: number,
    readonly home: string,
    private ownsHome: boolean,
  ) {
    proc.stdout!.on("data", (d) => (this.stdout += d));
    proc.stderr!.on("data", (d) => (this.stderr += d));
    this.exited = new Promise((res) =>
      proc.on("exit", (code, signal) => {
        this.exitCode = code ?? (signal ? -1 : null);
        res(this.exitCode);
      }),
    );
  }

  /** The per-user application data folder, with a trailing "/". */
  get appDataDir(): string {
    return join(this.home, ".local/share", identifier) + "/";
  }

  static async start(opts: StartOptions = {}): Promise<RunningApp> {
    const program = opts.executable ?? executable;
    if (!existsSync(program)) throw new Error(`${program} is missing: build first`);
    const home = opts.home ?? mkdtempSync(join(tmpdir(), "kivara-home-"));
    const port = await freePort();
    const env = appEnvironment(home, port, opts);
    const proc = spawn(program, opts.args ?? [], { env, cwd: opts.cwd, stdio: ["ignore", "pipe", "pipe"] });
    const app = new RunningApp(proc, port, home, !opts.home);
    try {
      await waitUntil("the remote debugging server", async () => {
        if (app.exitCode !== null) throw new Error(`kivara exited with ${app.exitCode}: ${app.stderr}`);
        return (await CDP.List({ port })).length > 0;
      });
      // A build without the developer hooks (scripts/run.sh, a plain cmake
      // build) ignores KIVARA_TEST_HOOKS and KIVARA_DEV_URL; a test that needs
      // them would only fail later and obscurely.
      if (app.stderr.includes("ignored: this build has no developer hooks")) {
        throw new Error(`${program} was built without the developer hooks: build with scripts/build.sh or scripts/test.sh`);
      }
    } catch (e) {
      await app.stop();
      throw e;
    }
    return app;
  }

  /**
   * Starts several copies at once under one home folder, copy i with args[i]:
   * the one copy that runs, and the exit statuses of the others (a later
   * start hands its paths over and ends).
   */
  static async startTogether(args: string[][], opts: StartOptions & { home: string }): Promise<{ app: RunningApp; others: (number | null)[] }> {
    const ports: number[] = [];
    while (ports.length < args.length) {
      const p = await freePort();
      if (!ports.includes(p)) ports.push(p);
    }
    const apps = args.map(
      (a, i) =>
        new RunningApp(
          spawn(executable, a, { env: appEnvironment(opts.home, ports[i], opts), cwd: opts.cwd, stdio: ["ignore", "pipe", "pipe"] }),
          ports[i],
          opts.home,
          false,
        ),
    );
    try {
      await waitUntil("all copies but one ended", () => apps.filter((a) => a.exitCode !== null).length >= apps.length - 1, 60000);
      const app = apps.find((a) => a.exitCode === null);
      if (!app) throw new Error(`every copy ended: ${apps.map((a) => a.stderr).join("\n")}`);
      await waitUntil("the remote debugging server", async () => (await CDP.List({ port: app.port })).length > 0);
      return { app, others: apps.filter((a) => a !== app).map((a) => a.exitCode) };
    } catch (e) {
      for (const a of apps) await a.stop({ keepHome: true });
      throw e;
    }
  }

  /** The page of the window with this label, once its shell client is up. */
  async page(label: string, timeoutMs = 20000): Promise<Page> {
    const cached = this.pages.get(label);
    if (cached) return cached;
    const page = await waitUntil(`the page of window ${label}`, async () => {
      const targets = (await CDP.List({ port: this.port })).filter((t: { type: string }) => t.type === "page");
      for (const t of targets) {
        const known = [...this.pages.values()].find((p) => p.targetId === t.id);
        if (known) continue;
        const p = await Page.attach(this.port, t.id, "");
        const l = await p.evaluate<string | undefined>("window.__SHELL__ && window.__SHELL__.label");
        if (l === label) return Page.attach(this.port, t.id, label).finally(() => p.close());
        await p.close();
      }
      return undefined;
    }, timeoutMs);
    this.pages.set(label, page);
    return page;
  }

  /** Lets go of the page of a window that closed, so a new window of that label gets a page of its own. */
  async forget(label: string): Promise<void> {
    await this.pages.get(label)?.close();
    this.pages.delete(label);
  }

  async waitForOutput(re: RegExp, stream: "stdout" | "stderr" = "stdout", timeoutMs = 20000): Promise<RegExpMatchArray> {
    return waitUntil(`${re} on ${stream}`, () => this[stream].match(re), timeoutMs);
  }

  waitForExit(timeoutMs = 20000): Promise<number | null> {
    return Promise.race([this.exited, sleep(timeoutMs).then(() => Promise.reject(new Error("the app did not exit")))]);
  }

  /** Ends the process (if still running) and removes a home folder it made. */
  /** Ends processes that a relaunch left running under this home folder. */
  static killByHome(home: string): void {
    for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
      try {
        const env = readFileSync(`/proc/${pid}/environ`, "utf8");
        if (env.split("\0").includes(`HOME=${home}`) && readFileSync(`/proc/${pid}/cmdline`, "utf8").startsWith(executable))
          process.kill(Number(pid), "SIGKILL");
      } catch {
        /* gone or not ours */
      }
    }
  }

  async stop(opts: { keepHome?: boolean } = {}): Promise<void> {
    for (const p of this.pages.values()) await p.close();
    this.pages.clear();
    if (this.exitCode === null) {
      this.proc.kill("SIGTERM");
      await Promise.race([this.exited, sleep(5000)]);
      if (this.exitCode === null) {
        this.proc.kill("SIGKILL");
        await this.exited;
      }
    }
    if (this.ownsHome && !opts.keepHome) rmSync(this.home, { recursive: true, force: true });
  }
}
