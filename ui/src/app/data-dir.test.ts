import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../shell/core";
import { changeDataDir, DataDirFailure, DEV_SERVER_ORIGIN, resolveDataDir } from "./data-dir";
import { installFakeShell, type FakeShell } from "./test-support/fake-transport";

const DEFAULT = "/Users/me/Library/Application Support/app.kivara/";
const CHOICE_FILE = DEFAULT + "spec.json";
const APP_ORIGIN = "shell://localhost";

type Log = Array<[level: "log" | "warn", ...items: unknown[]]>;

let log: Log;
beforeEach(() => {
  log = [];
  vi.spyOn(console, "log").mockImplementation((...a) => void log.push(["log", ...a]));
  vi.spyOn(console, "warn").mockImplementation((...a) => void log.push(["warn", ...a]));
});
afterEach(() => {
  vi.restoreAllMocks();
  setTransport(null);
});

interface Disk {
  /** spec.json's text; absent when undefined. */
  choiceFile?: string;
  /** Folders that exist besides the per-user folder. */
  folders?: string[];
  existsFails?: boolean;
  readFails?: boolean;
  /** setup_database rejects for these directories. */
  setupFailsFor?: string[];
}

function shell(disk: Disk): FakeShell {
  return installFakeShell({
    "plugin:path|app_data_dir": () => DEFAULT,
    "plugin:fs|exists": ({ path }) => {
      if (path === CHOICE_FILE) return disk.choiceFile !== undefined;
      if (disk.existsFails) throw "path not allowed on the configured scope: " + path;
      return (disk.folders ?? []).includes(path);
    },
    "plugin:fs|read_text_file": ({ path }) => {
      if (path !== CHOICE_FILE || disk.choiceFile === undefined) throw "no such file";
      if (disk.readFails) throw "permission denied";
      return disk.choiceFile;
    },
    setup_database: ({ appDirIncoming }) => {
      if (disk.setupFailsFor?.includes(appDirIncoming)) throw "setup failed";
      return "Database Ready";
    },
  });
}

const usingDefault: Log[number] = ["log", "Using default app directory", DEFAULT];
const fallback: Log[number] = ["warn", "Custom App Directory Does Not Exist! Falling back to default..."];
const anyError = expect.anything();

describe("resolveDataDir", () => {
  const cases: Array<{ name: string; disk: Disk; origin?: string; dir: string; log: unknown[]; setups?: string[] }> = [
    { name: "no spec.json", disk: {}, dir: DEFAULT, log: [usingDefault] },
    {
      name: "appDir of an existing folder with trailing slash",
      disk: { choiceFile: '{"appDir":"/Volumes/Sync/gifs/"}', folders: ["/Volumes/Sync/gifs/"] },
      dir: "/Volumes/Sync/gifs/",
      log: [["log", "Using custom app directory", "/Volumes/Sync/gifs/"]],
    },
    {
      name: "appDir without trailing slash is completed with one",
      disk: { choiceFile: '{"appDir":"/Volumes/Sync/gifs"}', folders: ["/Volumes/Sync/gifs"] },
      dir: "/Volumes/Sync/gifs/",
      log: [["log", "Using custom app directory", "/Volumes/Sync/gifs/"]],
    },
    {
      name: "JSON surrounded by blank lines, other members ignored",
      disk: { choiceFile: '\n\n  {"appDir": "/data/", "theme": 1}  \n\n', folders: ["/data/"] },
      dir: "/data/",
      log: [["log", "Using custom app directory", "/data/"]],
    },
    { name: "appDir empty", disk: { choiceFile: '{"appDir":""}' }, dir: DEFAULT, log: [fallback, usingDefault] },
    { name: "appDir member missing", disk: { choiceFile: "{}" }, dir: DEFAULT, log: [fallback, usingDefault] },
    { name: "appDir names a removed folder", disk: { choiceFile: '{"appDir":"/gone/"}' }, dir: DEFAULT, log: [fallback, usingDefault] },
    { name: "not JSON", disk: { choiceFile: "appDir=/data/" }, dir: DEFAULT, log: [["warn", anyError], usingDefault] },
    { name: "unreadable spec.json", disk: { choiceFile: '{"appDir":"/data/"}', readFails: true, folders: ["/data/"] }, dir: DEFAULT, log: [["warn", "permission denied"], usingDefault] },
    {
      name: "existence check of the folder is refused",
      disk: { choiceFile: '{"appDir":"/private/elsewhere/"}', existsFails: true },
      dir: DEFAULT,
      log: [["warn", "path not allowed on the configured scope: /private/elsewhere/"], usingDefault],
    },
    {
      name: "setup_database fails for the custom folder",
      disk: { choiceFile: '{"appDir":"/data/"}', folders: ["/data/"], setupFailsFor: ["/data/"] },
      dir: DEFAULT,
      log: [["log", "Using custom app directory", "/data/"], ["warn", "setup failed"], usingDefault],
      setups: ["/data/", DEFAULT],
    },
    {
      name: "development server ignores a valid spec.json",
      disk: { choiceFile: '{"appDir":"/data/"}', folders: ["/data/"] },
      origin: DEV_SERVER_ORIGIN,
      dir: DEFAULT,
      log: [["log", expect.stringMatching(/development/i), DEFAULT]],
    },
    { name: "development server without spec.json", disk: {}, origin: DEV_SERVER_ORIGIN, dir: DEFAULT, log: [usingDefault] },
  ];

  it.each(cases)("$name", async ({ disk, origin, dir, log: expectedLog, setups }) => {
    const fake = shell(disk);
    await expect(resolveDataDir(origin ?? APP_ORIGIN)).resolves.toBe(dir);
    expect(log).toEqual(expectedLog);
    const sent = fake.commands("setup_database").map((c) => c.args.appDirIncoming);
    expect(sent).toEqual(setups ?? [dir]);
  });

  it("answers only after the host has handled setup_database", async () => {
    let answer!: (v: string) => void;
    installFakeShell({
      "plugin:path|app_data_dir": () => DEFAULT,
      "plugin:fs|exists": () => false,
      setup_database: () => new Promise<string>((r) => (answer = r)),
    });
    let done = false;
    const resolving = resolveDataDir(APP_ORIGIN).then(() => (done = true));
    await vi.waitFor(() => expect(answer).toBeDefined());
    expect(done).toBe(false);
    answer("Database Ready");
    await resolving;
    expect(done).toBe(true);
  });
});

describe("DataDirFailure", () => {
  it.each([
    { name: "the host's text", cause: "not allowed on the configured scope", message: "not allowed on the configured scope" },
    { name: "an error", cause: new Error("disk full"), message: "disk full" },
    { name: "another value", cause: { code: 14 }, message: '{"code":14}' },
  ])("carries the folder and, from $name, the reason in words", ({ cause, message }) => {
    const failure = new DataDirFailure(DEFAULT, cause);
    expect([failure.folder, failure.cause, failure.message, failure.name]).toEqual([DEFAULT, cause, message, "DataDirFailure"]);
  });
});

describe("changeDataDir", () => {
  it.each([
    ["/Volumes/Sync/gifs", '{"appDir":"/Volumes/Sync/gifs/"}'],
    ["/Users/me/My \"GIFs\"", '{"appDir":"/Users/me/My \\"GIFs\\"/"}'],
    ["/already/", '{"appDir":"/already//"}'],
  ])("%s is written compactly with one slash appended, then relaunches", async (dataDir, text) => {
    const fake = installFakeShell({
      "plugin:path|app_data_dir": () => DEFAULT,
      "plugin:fs|write_text_file": () => null,
      "plugin:process|relaunch": () => null,
    });
    await changeDataDir(dataDir);
    expect(fake.commands("plugin:fs|write_text_file", "plugin:process|relaunch")).toEqual([
      { cmd: "plugin:fs|write_text_file", args: { path: CHOICE_FILE, contents: text } },
      { cmd: "plugin:process|relaunch", args: {} },
    ]);
  });

  it("does not relaunch when spec.json cannot be written", async () => {
    const fake = installFakeShell({
      "plugin:path|app_data_dir": () => DEFAULT,
      "plugin:fs|write_text_file": () => {
        throw "read-only file system";
      },
      "plugin:process|relaunch": () => null,
    });
    await expect(changeDataDir("/x")).rejects.toBe("read-only file system");
    expect(fake.commands("plugin:process|relaunch")).toEqual([]);
  });
});
