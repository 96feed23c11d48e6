import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EventBus, type BusMessage } from "../app/bus";
import { installFakeShell, type FakeShell } from "../app/test-support/fake-transport";
import type { LibraryRepository } from "../library/repository";
import type { NamedEntry } from "../shell/commands";
import { dragEntryOut, LATE_CHOICE_MS, showActionMenu, type MenuEntry } from "./card-actions";

const flush = () => vi.advanceTimersByTimeAsync(0);

describe("showActionMenu", () => {
  let shell: FakeShell;
  let ran: string[];
  let entries: MenuEntry[];
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    shell = installFakeShell({ "plugin:context_menu|popup": () => null });
    ran = [];
    entries = [
      { label: "Inspect", action: () => ran.push("inspect") },
      { label: "Reveal", action: () => ran.push("reveal") },
      "separator",
      { label: "Delete", action: () => ran.push("delete") },
    ];
  });
  afterEach(() => vi.useRealTimers());

  const open = async () => {
    await showActionMenu(entries);
    return shell.commands("plugin:context_menu|popup").at(-1)!.args.items;
  };
  const idle = async () => {
    await vi.advanceTimersByTimeAsync(LATE_CHOICE_MS + 1);
  };

  it("names each entry's event after its position and leaves the separator bare", async () => {
    expect(await open()).toEqual([
      { label: "Inspect", event: "root_context_menu_item_0" },
      { label: "Reveal", event: "root_context_menu_item_1" },
      { is_separator: true },
      { label: "Delete", event: "root_context_menu_item_3" },
    ]);
  });

  it.each([
    ["the choice comes before the close", ["root_context_menu_item_3", "menu-did-close"]],
    ["the close comes before the choice", ["menu-did-close", "root_context_menu_item_3"]],
  ])("runs the chosen action once when %s, then listens no more", async (_, order) => {
    await open();
    for (const event of order) shell.push(event, null);
    // A repeated event (or one meant for a later menu) after the close runs nothing here.
    shell.push("root_context_menu_item_3", null);
    await idle();
    shell.push("root_context_menu_item_0", null);
    expect(ran).toEqual(["delete"]);
  });

  it("runs nothing when dismissed and drops its listeners", async () => {
    await open();
    shell.push("menu-did-close", null);
    await idle();
    shell.push("root_context_menu_item_0", null);
    expect(ran).toEqual([]);
  });

  it("ignores an earlier menu's close that arrives before it is shown, and the earlier menu's entries", async () => {
    const first = entries;
    await open();
    entries = [{ label: "Other", action: () => ran.push("other") }];
    let answer!: () => void;
    shell = installFakeShell({ "plugin:context_menu|popup": () => new Promise<null>((r) => (answer = () => r(null))) });
    const second = showActionMenu(entries);
    await flush();
    shell.push("menu-did-close", null); // the first menu's
    answer();
    await second;
    shell.push("root_context_menu_item_0", null);
    shell.push("root_context_menu_item_3", null); // only the first menu had this one
    expect(ran).toEqual(["other"]);
    expect(first).toHaveLength(4);
  });

  it("drops its listeners when the menu cannot be shown", async () => {
    installFakeShell({ "plugin:context_menu|popup": () => Promise.reject("unsupported window handle") });
    await expect(showActionMenu(entries)).rejects.toBe("unsupported window handle");
    shell.push("root_context_menu_item_0", null);
    expect(ran).toEqual([]);
  });
});

describe("dragEntryOut", () => {
  const uuid = "0b7e3f4a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
  const dataDir = "/data/";
  let bus: EventBus;
  let posted: BusMessage["type"][];
  const repo = { getEntry: async () => ({ extension: "png" }), getEntryName: async () => "deal-with-it" } as unknown as LibraryRepository;
  beforeEach(() => {
    bus = new EventBus();
    posted = [];
    bus.subscribe((m) => posted.push(m.type));
  });

  it("asks for the library file with the thumbnail under the pointer, and ends when the drag reports its end", async () => {
    const shell = installFakeShell({ "plugin:drag|start_drag": () => null });
    await dragEntryOut(bus, repo, dataDir, uuid, "gif");
    const [call] = shell.commands("plugin:drag|start_drag");
    expect(call.args).toMatchObject({ items: [`/data/lib/${uuid}.gif`], icon: `/data/thumbs/${uuid}.jpg` });
    expect(posted).toEqual(["drag:start"]);
    shell.push(call.args.event, { result: "Dropped" });
    shell.push(call.args.event, { result: "Dropped" });
    expect(posted).toEqual(["drag:start", "drag:end"]);
  });

  it("hands over the file the host made under the entry's name, or the library file when it cannot", async () => {
    const shell = installFakeShell({
      outgoing_files: ({ entries }) => (entries as NamedEntry[]).map((e) => `/run/out/${e.uuid}/${e.name}.${e.extension}`),
      "plugin:drag|start_drag": () => null,
    });
    await dragEntryOut(bus, repo, dataDir, uuid, "gif");
    expect(shell.commands("outgoing_files")[0].args).toEqual({ appDirIncoming: dataDir, entries: [{ uuid, extension: "gif", name: "deal-with-it" }] });
    expect(shell.commands("plugin:drag|start_drag")[0].args.items).toEqual([`/run/out/${uuid}/deal-with-it.gif`]);

    const without = installFakeShell({ outgoing_files: () => Promise.reject("no private folder for outgoing files"), "plugin:drag|start_drag": () => null });
    await dragEntryOut(bus, repo, dataDir, uuid, "gif");
    expect(without.commands("plugin:drag|start_drag")[0].args.items).toEqual([`/data/lib/${uuid}.gif`]);
  });

  it("reads the extension from the row when the card has none yet", async () => {
    const shell = installFakeShell({ "plugin:drag|start_drag": () => null });
    await dragEntryOut(bus, repo, dataDir, uuid, "");
    expect(shell.commands("plugin:drag|start_drag")[0].args.items).toEqual([`/data/lib/${uuid}.png`]);
  });

  it("ends the drag when it cannot start, so drops are not ignored for good", async () => {
    installFakeShell({ "plugin:drag|start_drag": () => Promise.reject("failed to drop items: /data/lib/x.gif is not a file") });
    await expect(dragEntryOut(bus, repo, dataDir, uuid, "gif")).rejects.toMatch(/failed to drop items/);
    expect(posted).toEqual(["drag:start", "drag:end"]);
  });

  it("drags an entry without a thumbnail under its own picture", async () => {
    const shell = installFakeShell({
      "plugin:drag|start_drag": ({ icon }) => (icon.includes("/thumbs/") ? Promise.reject("drag image not found") : null),
    });
    await dragEntryOut(bus, repo, dataDir, uuid, "gif");
    const calls = shell.commands("plugin:drag|start_drag");
    expect(calls.map((c) => c.args.icon)).toEqual([`/data/thumbs/${uuid}.jpg`, `/data/lib/${uuid}.gif`]);
    expect(posted).toEqual(["drag:start"]);
    shell.push(calls[1].args.event, { result: "Cancel" });
    // The failed first attempt's event never ends it.
    shell.push(calls[0].args.event, { result: "Cancel" });
    expect(posted).toEqual(["drag:start", "drag:end"]);
  });
});
