// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../app/test-support/fake-transport";
import { setTransport } from "../shell/core";
import { useSettings, type SettingsStore, type SettingsValues } from "./SettingsStoreContext";
import { SettingsStoreProvider } from "./SettingsStoreProvider";

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.restoreAllMocks();
});

interface StoreOptions {
  stored?: Record<string, unknown>;
  failing?: "set" | "save";
  /** get never answers, to see what the window shows meanwhile. */
  hangReads?: boolean;
}

function fakeStore({ stored = {}, failing, hangReads }: StoreOptions = {}) {
  const map = new Map(Object.entries(stored));
  const saved: Array<Record<string, unknown>> = [];
  const shell: FakeShell = installFakeShell({
    "plugin:store|get": ({ path, key }) => {
      expect(path).toBe(".settings");
      return hangReads ? new Promise(() => {}) : (map.get(key) ?? null);
    },
    "plugin:store|set": ({ key, value }) => {
      if (failing === "set") throw "Failed to serialize store. boom";
      map.set(key, value);
    },
    "plugin:store|save": () => {
      if (failing === "save") throw "disk full";
      saved.push(Object.fromEntries(map));
    },
  });
  return { shell, saved };
}

let view: SettingsStore;
function Probe() {
  view = useSettings();
  return null;
}

const values = (): SettingsValues => ({
  gridSize: view.gridSize,
  sidebarOpen: view.sidebarOpen,
  enableInbox: view.enableInbox,
  groupTags: view.groupTags,
  importDuplicates: view.importDuplicates,
  playOnHover: view.playOnHover,
});

const DEFAULTS: SettingsValues = { gridSize: 2, sidebarOpen: true, enableInbox: false, groupTags: false, importDuplicates: false, playOnHover: true };

async function mount(options?: StoreOptions) {
  const store = fakeStore(options);
  render(
    <SettingsStoreProvider>
      <Probe />
    </SettingsStoreProvider>,
  );
  if (!options?.hangReads) await vi.waitFor(() => expect(store.shell.commands("plugin:store|get")).toHaveLength(6));
  // Let the last read and the listener registrations settle.
  await act(async () => {});
  return store;
}

describe("settings provider: reading", () => {
  it("shows the defaults while the store has not answered", async () => {
    await mount({ hangReads: true });
    expect(values()).toEqual(DEFAULTS);
  });

  it.each([
    { stored: {}, expected: DEFAULTS },
    {
      stored: { "grid-size": 0, "sidebar-open": false, "enable-inbox": true, "group-tags": true, "import-duplicates": true, "play-on-hover": false },
      expected: { gridSize: 0, sidebarOpen: false, enableInbox: true, groupTags: true, importDuplicates: true, playOnHover: false },
    },
    { stored: { "grid-size": 4, "group-tags": true }, expected: { ...DEFAULTS, gridSize: 4, groupTags: true } },
  ])("stored $stored reads as $expected", async ({ stored, expected }) => {
    const { shell } = await mount({ stored });
    expect(values()).toEqual(expected);
    expect(shell.commands("plugin:store|get").map((c) => c.args.key)).toEqual([
      "grid-size",
      "sidebar-open",
      "enable-inbox",
      "group-tags",
      "import-duplicates",
      "play-on-hover",
    ]);
  });
});

describe("settings provider: change events", () => {
  it.each([
    { event: "settings:gridSize:changed", payload: { value: 3 }, expected: { gridSize: 3 } },
    { event: "settings:gridSize:changed", payload: {}, expected: { gridSize: 2 } },
    { event: "settings:enableInbox:changed", payload: { value: true }, expected: { enableInbox: true } },
    { event: "settings:enableInbox:changed", payload: {}, expected: { enableInbox: false } },
    { event: "settings:groupTags:changed", payload: null, expected: { groupTags: false } },
    { event: "settings:playOnHover:changed", payload: { value: false }, expected: { playOnHover: false } },
    { event: "settings:playOnHover:changed", payload: {}, expected: { playOnHover: true } },
    // Nothing follows the sidebar's announcement.
    { event: "settings:sidebarOpen:changed", payload: { value: true }, expected: {} },
  ])("$event with $payload", async ({ event, payload, expected }) => {
    const stored = { "grid-size": 0, "sidebar-open": false, "enable-inbox": true, "group-tags": true };
    const { shell } = await mount({ stored });
    act(() => shell.push(event, payload, "settings"));
    expect(values()).toEqual({ gridSize: 0, sidebarOpen: false, enableInbox: true, groupTags: true, importDuplicates: false, playOnHover: true, ...expected });
  });
});

describe("settings provider: setters", () => {
  it.each([
    { setter: "setGridSize", value: 4, key: "grid-size", event: "settings:gridSize:changed", field: "gridSize" },
    { setter: "setSidebarOpen", value: false, key: "sidebar-open", event: "settings:sidebarOpen:changed", field: "sidebarOpen" },
    { setter: "setEnableInbox", value: true, key: "enable-inbox", event: "settings:enableInbox:changed", field: "enableInbox" },
    { setter: "setGroupTags", value: true, key: "group-tags", event: "settings:groupTags:changed", field: "groupTags" },
    {
      setter: "setImportDuplicates",
      value: true,
      key: "import-duplicates",
      event: "settings:importDuplicates:changed",
      field: "importDuplicates",
    },
    { setter: "setPlayOnHover", value: false, key: "play-on-hover", event: "settings:playOnHover:changed", field: "playOnHover" },
  ] as const)("$setter sets at once, then stores, saves and announces", async ({ setter, value, key, event, field }) => {
    const { shell, saved } = await mount();
    const before = shell.calls.length;
    let done!: Promise<void>;
    act(() => {
      done = (view[setter] as (v: unknown) => Promise<void>)(value);
    });
    expect(view[field]).toBe(value);
    await act(() => done);
    expect(shell.calls.slice(before)).toEqual([
      { cmd: "plugin:store|set", args: { path: ".settings", key, value } },
      { cmd: "plugin:store|save", args: { path: ".settings" } },
      { cmd: "plugin:event|emit", args: { event, payload: { value } } },
    ]);
    expect(saved).toEqual([{ [key]: value }]);
    // The window's own echo arrives and leaves the same value.
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(view[field]).toBe(value);
  });

  it.each(["set", "save"] as const)("a failing %s rejects, keeps the new value and announces nothing", async (failing) => {
    const { shell } = await mount({ failing });
    let done!: Promise<void>;
    act(() => {
      done = view.setGridSize(4);
    });
    await expect(done).rejects.toBeDefined();
    expect(view.gridSize).toBe(4);
    expect(shell.commands("plugin:event|emit")).toEqual([]);
  });
});
