// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../shell/core";
import { useBus, type EventBus } from "./bus";
import { RootLayout } from "./RootLayout";
import { installFakeShell, type FakeShell, type Routes } from "./test-support/fake-transport";
import { UiRoot } from "./UiRoot";

const DIR = "/Users/me/Library/Application Support/app.kivara/";
const CONN = "sqlite:" + DIR + "kivara.db";

// jsdom has no layout observers; the grid and the slider only need them to exist.
class NoObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
  takeRecords() {
    return [];
  }
}

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.stubGlobal("IntersectionObserver", NoObserver);
  vi.stubGlobal("ResizeObserver", NoObserver);
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

let bus: EventBus | null = null;
function BusProbe() {
  bus = useBus();
  return null;
}

interface World {
  folders?: string[];
  total?: number;
  routes?: Routes;
}

function start(label: string, { folders = [], total = 0, routes = {} }: World = {}): FakeShell {
  const present = new Set(folders.map((f) => DIR + f));
  const shell = installFakeShell(
    {
      "plugin:path|app_data_dir": () => DIR,
      "plugin:fs|exists": ({ path }) => present.has(path),
      "plugin:fs|create_dir": ({ path }) => void present.add(path),
      "plugin:fs|read_dir": () => [],
      setup_database: () => "Database Ready",
      check_database: () => ({ kind: "ok", error: "" }),
      "plugin:fs|stat": ({ path }) =>
        present.has(path) ? { size: 0, mtimeMs: 0, isFile: false, isDirectory: true } : Promise.reject(`No such file or directory: ${path}`),
      "plugin:sql|load": ({ db }) => db,
      // The library total; the grid's pages and counts find an empty library.
      "plugin:sql|select": ({ query, lane }) => (query === "SELECT COUNT(*) as total FROM library" && !lane ? [{ total }] : []),
      "plugin:store|get": () => null,
      recover_library: () => ({ listed: true, orphans: [], partialsRemoved: 0, discarded: [], failures: [] }),
      set_aside_list: () => [],
      ...routes,
    },
    { label },
  );
  render(
    <RootLayout>
      <BusProbe />
      <UiRoot />
    </RootLayout>,
  );
  return shell;
}

const summary = (shell: FakeShell) =>
  shell.calls
    // Settings, rows, and the menu bar's check mark following a setting are not steps of the start.
    .filter((c) => !c.cmd.startsWith("plugin:store|") && c.cmd !== "plugin:sql|select" && c.cmd !== "plugin:window|set_menu_item_checked")
    .map((c) => [c.cmd, c.args.path ?? c.args.appDirIncoming ?? c.args.db].filter(Boolean));

describe("startup", () => {
  it("main: data directory, database, then the subfolders in order, then the library window, then the recovery", async () => {
    const shell = start("main", { folders: ["thumbs"], total: 7 });
    expect(screen.getByTestId("loader")).toBeTruthy();

    await screen.findByTestId("counts");
    expect(screen.queryByTestId("loader")).toBeNull();
    expect(screen.getByTestId("counts").textContent).toBe("0 / 7");
    // The recovery follows the window's first page, out of its way.
    await vi.waitFor(() => expect(shell.commands("recover_library")).toHaveLength(1), { timeout: 5000 });
    expect(summary(shell).slice(0, 14)).toEqual([
      ["plugin:path|app_data_dir"],
      ["plugin:fs|exists", DIR + "spec.json"],
      ["setup_database", DIR],
      ["check_database", DIR],
      ["plugin:sql|load", CONN],
      ["plugin:fs|stat", DIR + "lib"],
      ["plugin:fs|exists", DIR + "lib"],
      ["plugin:fs|stat", DIR + "thumbs"],
      ["plugin:fs|stat", DIR + "inbox"],
      ["plugin:fs|exists", DIR + "inbox"],
      ["plugin:fs|create_dir", DIR + "lib"],
      ["plugin:fs|create_dir", DIR + "inbox"],
      // Deletes a kill interrupted are finished before the recovery could take their files for orphans.
      ["set_aside_list", DIR],
      ["recover_library", DIR],
    ]);
  });

  it("opens the database only after setup_database is answered", async () => {
    let answer!: (v: string) => void;
    const shell = start("main", { routes: { setup_database: () => new Promise((r) => (answer = r)) } });
    await vi.waitFor(() => expect(answer).toBeDefined());
    await act(async () => {});
    expect(shell.commands("plugin:sql|load")).toEqual([]);
    await act(async () => answer("Database Ready"));
    await vi.waitFor(() => expect(shell.commands("plugin:sql|load")).toHaveLength(1));
  });

  it("settings: shows the settings window and leaves the folders alone", async () => {
    const shell = start("settings");
    await screen.findByRole("tablist", { name: "Settings" });
    expect(shell.commands("plugin:fs|create_dir")).toEqual([]);
  });

  it("another label shows nothing beneath the providers", async () => {
    const shell = start("constructor");
    await vi.waitFor(() => expect(shell.commands("plugin:sql|load")).toHaveLength(1));
    await act(async () => {});
    expect(screen.queryByTestId("loader")).toBeNull();
    expect(document.querySelector("main")?.textContent).toBe("");
    expect(shell.commands("plugin:fs|exists").map((c) => c.args.path)).toEqual([DIR + "spec.json"]);
  });

  it.each<{ name: string; routes: Routes; title: string; reason: RegExp; folder: string | null; detail: string }>([
    {
      name: "a refused data directory",
      routes: { setup_database: () => Promise.reject("data directory not allowed on the configured scope: " + DIR) },
      title: "The library folder cannot be used",
      reason: /not allowed to use this folder/,
      folder: DIR,
      detail: "data directory not allowed on the configured scope: " + DIR,
    },
    {
      name: "a database locked by another program",
      routes: { check_database: () => ({ kind: "locked", error: "(code: 5) database is locked" }) },
      title: "The library cannot be opened",
      reason: /keeps the library's database \(kivara.db\) locked/,
      folder: DIR,
      detail: "(code: 5) database is locked",
    },
    {
      name: "a failed open",
      routes: { "plugin:sql|load": () => Promise.reject("error returned from database: (code: 14) unable to open database file") },
      title: "The library cannot be opened",
      reason: /cannot be read/,
      folder: DIR,
      detail: "error returned from database: (code: 14) unable to open database file",
    },
    {
      name: "a folder that cannot be created",
      routes: { "plugin:fs|create_dir": ({ path }) => Promise.reject(`failed to create directory ${path}: Permission denied`) },
      title: "The library's folders cannot be prepared",
      reason: /could not be created/,
      folder: DIR,
      detail: `failed to create directory ${DIR}lib: Permission denied`,
    },
    {
      name: "a file in place of a folder",
      routes: {
        "plugin:fs|stat": ({ path }) =>
          path === DIR + "thumbs" ? { size: 1, mtimeMs: 0, isFile: true, isDirectory: false } : Promise.reject(`No such file or directory: ${path}`),
      },
      title: "The library's folders cannot be prepared",
      reason: /A file stands where/,
      folder: DIR,
      detail: `${DIR}thumbs is a file, not a folder`,
    },
  ])("shows the failure screen instead of the loader after $name", async ({ routes, title, reason, folder, detail }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    start("main", { folders: ["thumbs"], routes });
    await screen.findByTestId("failure");
    expect(screen.queryByTestId("loader")).toBeNull();
    expect(screen.queryByTestId("counts")).toBeNull();
    expect(screen.getByTestId("failure-title").textContent).toBe(title);
    expect(screen.getByTestId("failure-reason").textContent).toMatch(reason);
    expect(screen.queryByTestId("failure-folder")?.textContent ?? null).toBe(folder);
    expect(screen.getByTestId("failure-detail").textContent).toBe(detail);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual([
      "Try Again",
      "Choose Another Folder...",
      "Show in File Manager",
      "Quit",
    ]);
  });

  it("does not open a database the check found unfit", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const shell = start("main", { routes: { check_database: () => ({ kind: "notADatabase", error: "(code: 26) file is not a database" }) } });
    await screen.findByTestId("failure");
    expect(shell.commands("plugin:sql|load")).toEqual([]);
  });

  it.each<{ step: string; routes: Routes; sent: string }>([
    { step: "before the open", routes: { check_database: () => ({ kind: "locked", error: "database is locked" }) }, sent: "reload" },
    { step: "in the open", routes: { "plugin:sql|load": () => Promise.reject("(code: 11) database disk image is malformed") }, sent: "plugin:process|relaunch" },
  ])("Try Again after a failure $step: $sent", async ({ routes, sent }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const reload = vi.fn();
    vi.stubGlobal("location", { ...location, reload });
    const shell = start("main", { routes: { ...routes, "plugin:process|relaunch": () => null } });
    await screen.findByTestId("failure");
    act(() => screen.getByRole("button", { name: "Try Again" }).click());
    await vi.waitFor(() => expect(reload.mock.calls.length + shell.commands("plugin:process|relaunch").length).toBe(1));
    expect(reload.mock.calls.length === 1 ? "reload" : "plugin:process|relaunch").toBe(sent);
  });

  it("Choose Another Folder... says why a folder is refused, and writes and restarts for one that is not", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let picked = DIR + "inbox";
    const shell = start("main", {
      routes: {
        check_database: () => ({ kind: "damaged", error: "(code: 11) database disk image is malformed" }),
        "plugin:dialog|open": () => picked,
        check_data_dir: ({ path }) => (path.endsWith("/inbox") ? `${path} lies inside the inbox folder of the library in ${DIR.slice(0, -1)}; a library cannot be kept there` : null),
        "plugin:fs|write_text_file": () => null,
        "plugin:process|relaunch": () => null,
      },
    });
    await screen.findByTestId("failure");
    act(() => screen.getByRole("button", { name: "Choose Another Folder..." }).click());
    expect((await screen.findByTestId("failure-notice")).textContent).toMatch(/lies inside the inbox folder/);
    expect(shell.commands("plugin:fs|write_text_file")).toEqual([]);
    expect(shell.commands("plugin:dialog|open")[0].args).toMatchObject({ directory: true, defaultPath: DIR });

    picked = "/Volumes/Sync/gifs";
    act(() => screen.getByRole("button", { name: "Choose Another Folder..." }).click());
    await vi.waitFor(() => expect(shell.commands("plugin:process|relaunch")).toHaveLength(1));
    expect(shell.commands("plugin:fs|write_text_file").map((c) => c.args.contents)).toEqual(['{"appDir":"/Volumes/Sync/gifs/"}']);
  });
});

describe("library window", () => {
  it("re-reads the library total on gif:added and gif:removed only", async () => {
    let total = 3;
    const TOTAL = "SELECT COUNT(*) as total FROM library";
    // The grid and the sidebar read on these messages too; they get empty answers.
    const select = (args: { query?: unknown }) => (args.query === TOTAL ? [{ total }] : []);
    const shell = start("main", { folders: ["lib", "thumbs", "inbox"], routes: { "plugin:sql|select": select } });
    await screen.findByText("0 / 3");
    const reads = () => shell.commands("plugin:sql|select").filter((c) => c.args.query === TOTAL).length;
    const before = reads();

    total = 4;
    act(() => bus!.post({ type: "gif:added" }));
    await screen.findByText("0 / 4");
    total = 2;
    act(() => bus!.post({ type: "gif:removed" }));
    await screen.findByText("0 / 2");
    act(() => bus!.post({ type: "tags:changed" }));
    await act(async () => {});
    expect(reads() - before).toBe(2);
  });
});

describe("data directory change", () => {
  it("writes spec.json with one slash appended and relaunches", async () => {
    const shell = start("settings", {
      routes: { "plugin:fs|write_text_file": () => null, "plugin:process|relaunch": () => null },
    });
    await screen.findByRole("tablist", { name: "Settings" });
    act(() => bus!.post({ type: "dataDir:changed", dataDir: "/Volumes/Sync/gifs" }));
    await vi.waitFor(() => expect(shell.commands("plugin:process|relaunch")).toHaveLength(1));
    expect(shell.commands("plugin:fs|write_text_file")).toEqual([
      { cmd: "plugin:fs|write_text_file", args: { path: DIR + "spec.json", contents: '{"appDir":"/Volumes/Sync/gifs/"}' } },
    ]);
  });
});
