// Starts the real kivara executable headless and drives its pages through
// Qt WebEngine's remote debugging (Chrome DevTools Protocol).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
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

// Modifier bits of the remote-debugging input events.
const MODIFIER_BITS = { Alt: 1, Ctrl: 2, Meta: 4, Shift: 8 } as const;
export type Modifier = keyof typeof MODIFIER_BITS;

export class Page {
  readonly console: ConsoleEntry[] = [];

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
    await client.Runtime.enable();
    await client.Page.enable();
    return page;
  }

  /** Evaluates an expression (awaiting a promise it yields) and returns its JSON value. */
  async evaluate<T = unknown>(expression: string): Promise<T> {
    const r = await this.client.Runtime.evaluate({ expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) {
      const d = r.exceptionDetails;
      throw new Error(`page error: ${d.exception?.description ?? d.text}`);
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
  async click(selector: string, modifiers: Modifier[] = []): Promise<void> {
    const box = await this.evaluate<{ x: number; y: number } | null>(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    if (!box) throw new Error(`no element for ${selector}`);
    const bits = modifiers.reduce((m, k) => m | MODIFIER_BITS[k], 0);
    for (const type of ["mousePressed", "mouseReleased"] as const)
      await this.client.Input.dispatchMouseEvent({ type, x: box.x, y: box.y, button: "left", clickCount: 1, modifiers: bits });
  }

  async type(selector: string, text: string): Promise<void> {
    await this.evaluate(`document.querySelector(${JSON.stringify(selector)})?.focus()`);
    await this.client.Input.insertText({ text });
  }

  async press(key: string): Promise<void> {
    await this.client.Input.dispatchKeyEvent({ type: "keyDown", key, code: key, windowsVirtualKeyCode: key === "Enter" ? 13 : 0 });
    await this.client.Input.dispatchKeyEvent({ type: "keyUp", key, code: key, windowsVirtualKeyCode: key === "Enter" ? 13 : 0 });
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
    if (!existsSync(executable)) throw new Error(`${executable} is missing: build first`);
    const home = opts.home ?? mkdtempSync(join(tmpdir(), "kivara-home-"));
    const port = await freePort();
    const env: Record<string, string> = {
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
    const proc = spawn(executable, [], { env, stdio: ["ignore", "pipe", "pipe"] });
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
        throw new Error(`${executable} was built without the developer hooks: build with scripts/build.sh or scripts/test.sh`);
      }
    } catch (e) {
      await app.stop();
      throw e;
    }
    return app;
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
