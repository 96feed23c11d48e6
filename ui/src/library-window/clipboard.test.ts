// Cut loses nothing when the copy fails; paste waits for the start-up
// recovery like a drop, takes a pasted image's file back whatever the import
// did, and sends text to the downloads only when it is an address.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeShell } from "../app/test-support/fake-transport";
import { EventBus } from "../app/bus";
import type { LibraryRepository } from "../library/repository";
import { setTransport } from "../shell/core";
import { NOTHING_IN_TEXT, NOTHING_TO_PASTE, cutEntries, pasteInto } from "./clipboard";
import { WindowActions } from "./window-actions";

const toasts: string[] = [];
vi.mock("sonner", () => {
  const toast = (title: unknown) => void toasts.push(String(title));
  toast.error = toast;
  return { toast };
});
const downloads: string[][] = [];
vi.mock("./addresses", async (original) => ({
  ...(await original<typeof import("./addresses")>()),
  importAddresses: async (_repo: unknown, _bus: unknown, addresses: string[]) => void downloads.push(addresses),
}));

const uuid = "0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c";
const repo = {
  dataDir: "/data/",
  getEntry: async () => ({ extension: "gif" }),
  getEntryName: async () => "party.gif",
  addEntry: async () => null,
} as unknown as LibraryRepository;

beforeEach(() => {
  toasts.length = 0;
  downloads.length = 0;
});
afterEach(() => setTransport(null));

it.each([
  { what: "deletes once the clipboard holds the files", copied: true },
  { what: "deletes nothing when the copy failed", copied: false },
])("cut $what", async ({ copied }) => {
  const shell = installFakeShell({
    outgoing_files: () => ["/run/out/party.gif"],
    "plugin:clipboard|write_files": () => {
      if (!copied) throw "cannot read /run/out/party.gif: gone";
      return ["text/uri-list"];
    },
  });
  const actions = new WindowActions();
  const deleted: { targets: unknown; afterCopy: boolean }[] = [];
  actions.register("delete", (targets) => void deleted.push({ targets, afterCopy: shell.commands("plugin:clipboard|write_files").length > 0 }));
  const cut = cutEntries(repo, "/data/", actions, [{ uuid, extension: "gif" }]);
  if (copied) await cut;
  else await expect(cut).rejects.toBe("cannot read /run/out/party.gif: gone");
  expect(deleted).toEqual(copied ? [{ targets: [{ uuid, extension: "gif" }], afterCopy: true }] : []);
  expect(shell.commands("plugin:clipboard|write_files")[0].args).toEqual({ paths: ["/run/out/party.gif"] });
});

it.each([
  {
    what: "image bytes: imported after the recovery, the file taken back even when the import fails",
    content: { kind: "image", path: "/run/pasted/1/Pasted image.png", type: "image/png" },
    imports: ["/run/pasted/1/Pasted image.png"],
    discarded: ["/run/pasted/1/Pasted image.png"],
  },
  { what: "files: imported as dropped", content: { kind: "files", paths: ["/home/a.gif", "/home/b"] }, imports: ["/home/a.gif", "/home/b"] },
  { what: "an address: downloaded", content: { kind: "text", text: "https://example.com/a.gif\n" }, downloads: [["https://example.com/a.gif"]] },
  { what: "other text: a notice", content: { kind: "text", text: "just words" }, notice: NOTHING_IN_TEXT },
  { what: "nothing: a notice", content: { kind: "empty" }, notice: NOTHING_TO_PASTE },
])("paste of $what", async ({ content, imports = [], discarded = [], downloads: wanted = [], notice }) => {
  const shell = installFakeShell({
    "plugin:clipboard|read": () => content,
    "plugin:clipboard|discard": () => null,
    handle_file_drop_event: () => {
      throw "not an image";
    },
  });
  let recovered = () => {};
  const after = new Promise<void>((resolve) => (recovered = resolve));
  const paste = pasteInto(repo, new EventBus(), after, {});
  // Read at once; nothing imported while the recovery is under way.
  await vi.waitFor(() => expect(shell.commands("plugin:clipboard|read")).toHaveLength(1));
  await new Promise((r) => setTimeout(r));
  expect(shell.commands("handle_file_drop_event")).toEqual([]);
  recovered();
  await paste;
  expect(shell.commands("plugin:clipboard|read")[0].args).toEqual({ name: "Pasted image" });
  expect(shell.commands("handle_file_drop_event").map((c) => c.args.path)).toEqual(imports);
  expect(shell.commands("plugin:clipboard|discard").map((c) => c.args.path)).toEqual(discarded);
  expect(downloads).toEqual(wanted);
  if (notice) expect(toasts).toEqual([notice]);
});
