// Stand-ins for the desktop services the app talks to: a private D-Bus
// session bus (nothing is activated on it, so no real file manager starts),
// the fake file manager that records its calls (tests/fakes), and a fake
// xdg-open on PATH that records its argument.
import { spawn, type ChildProcess } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir, waitUntil } from "./app";

function readyLine(proc: ChildProcess, what: string, timeoutMs = 10000): Promise<string> {
  return new Promise((resolve, reject) => {
    let out = "";
    let err = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${err}`)), timeoutMs);
    proc.stderr?.on("data", (d) => (err += d));
    proc.stdout!.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, nl).trim());
      }
    });
    proc.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} exited with ${code}: ${err}`));
    });
  });
}

async function stopProcess(proc: ChildProcess): Promise<void> {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const gone = new Promise((r) => proc.once("exit", r));
  proc.kill("SIGTERM");
  await gone;
}

export interface Desktop {
  /** For DBUS_SESSION_BUS_ADDRESS. */
  busAddress: string;
  /** For PATH: holds the fake xdg-open, then the usual folders. */
  path: string;
  /** The environment to start the app with. */
  env: Record<string, string>;
  /** Starts the fake file manager (owning org.freedesktop.FileManager1). */
  startFileManager(): Promise<void>;
  stopFileManager(): Promise<void>;
  /** The ShowItems/ShowFolders calls the fake file manager received, oldest first. */
  fileManagerCalls(): { method: string; uris: string[]; startupId: string }[];
  /** The arguments of each xdg-open run, oldest first. */
  openedUrls(): string[][];
  waitForFileManagerCalls(n: number): Promise<{ method: string; uris: string[]; startupId: string }[]>;
  stop(): Promise<void>;
}

export async function startDesktop(): Promise<Desktop> {
  const dir = mkdtempSync(join(tmpdir(), "kivara-desktop-"));
  const bin = join(dir, "bin");
  mkdirSync(bin);
  const fmLog = join(dir, "file-manager.log");
  const openLog = join(dir, "xdg-open.log");
  const config = join(dir, "bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(dir, "bus")}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  // One JSON array of arguments per line.
  writeFileSync(
    join(bin, "xdg-open"),
    `#!/usr/bin/env node\nrequire("fs").appendFileSync(${JSON.stringify(openLog)}, JSON.stringify(process.argv.slice(2)) + "\\n");\n`,
  );
  chmodSync(join(bin, "xdg-open"), 0o755);

  const bus = spawn("dbus-daemon", ["--config-file=" + config, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "pipe"] });
  const busAddress = await readyLine(bus, "the private session bus");
  const path = `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}`;
  let fm: ChildProcess | null = null;

  const lines = (file: string) =>
    existsSync(file)
      ? readFileSync(file, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((l) => JSON.parse(l))
      : [];

  const desktop: Desktop = {
    busAddress,
    path,
    env: { DBUS_SESSION_BUS_ADDRESS: busAddress, PATH: path },
    async startFileManager() {
      const exe = join(buildDir, "fake-file-manager");
      if (!existsSync(exe)) throw new Error(`${exe} is missing: build first`);
      fm = spawn(exe, [fmLog], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress }, stdio: ["ignore", "pipe", "pipe"] });
      const line = await readyLine(fm, "the fake file manager");
      if (line !== "ready") throw new Error(`the fake file manager said ${line}`);
    },
    async stopFileManager() {
      if (fm) await stopProcess(fm);
      fm = null;
    },
    fileManagerCalls: () => lines(fmLog),
    openedUrls: () => lines(openLog),
    waitForFileManagerCalls: (n) => waitUntil(`${n} file manager calls`, () => desktop.fileManagerCalls().length >= n && desktop.fileManagerCalls()),
    async stop() {
      await desktop.stopFileManager();
      await stopProcess(bus);
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return desktop;
}
