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
      "plugin:sql|load": ({ db }) => db,
      "plugin:sql|select": () => [{ total }],
      "plugin:store|get": () => null,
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
    .filter((c) => !c.cmd.startsWith("plugin:store|") && c.cmd !== "plugin:sql|select")
    .map((c) => [c.cmd, c.args.path ?? c.args.appDirIncoming ?? c.args.db].filter(Boolean));

describe("startup", () => {
  it("main: data directory, database, then the subfolders in order, then the library window", async () => {
    const shell = start("main", { folders: ["thumbs"], total: 7 });
    expect(screen.getByTestId("loader")).toBeTruthy();

    await screen.findByTestId("counts");
    expect(screen.queryByTestId("loader")).toBeNull();
    expect(summary(shell)).toEqual([
      ["plugin:path|app_data_dir"],
      ["plugin:fs|exists", DIR + "spec.json"],
      ["setup_database", DIR],
      ["plugin:sql|load", CONN],
      ["plugin:fs|exists", DIR + "lib"],
      ["plugin:fs|exists", DIR + "thumbs"],
      ["plugin:fs|exists", DIR + "inbox"],
      ["plugin:fs|create_dir", DIR + "lib"],
      ["plugin:fs|create_dir", DIR + "inbox"],
      ["plugin:fs|read_dir", DIR + "lib"],
      ["plugin:fs|read_dir", DIR + "thumbs"],
    ]);
    expect(screen.getByTestId("counts").textContent).toBe("0 / 7");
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

  it.each<{ name: string; routes: Routes }>([
    { name: "a failed open", routes: { "plugin:sql|load": () => Promise.reject("error returned from database: (code: 14) unable to open") } },
    { name: "a folder that cannot be created", routes: { "plugin:fs|create_dir": () => Promise.reject("No such file or directory") } },
  ])("keeps the loader after $name", async ({ routes }) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    start("main", { routes });
    await vi.waitFor(() => expect(error).toHaveBeenCalled());
    expect(screen.getByTestId("loader")).toBeTruthy();
    expect(screen.queryByTestId("counts")).toBeNull();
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
