// What Export... tells the person: the copies made, and every entry that
// could not be copied, by its name and the reason.
import { isValidElement, type ReactNode } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeShell } from "../app/test-support/fake-transport";
import { setTransport } from "../shell/core";
import type { LibraryRepository } from "../library/repository";
import { exportEntries } from "./export";

const shown: { title: string; details: string[] }[] = [];
vi.mock("sonner", () => ({
  toast: (title: string, o: { description?: ReactNode }) => {
    const list = isValidElement<{ children: ReactNode[] }>(o.description) ? o.description.props.children : [];
    shown.push({ title, details: list.map((li) => (isValidElement<{ children: string }>(li) ? li.props.children : "")) });
  },
}));

const a = "0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c";
const b = "1c7b4d2f-8a3e-4f9b-8d6c-2e3f4a5b6c7d";
const names: Record<string, string | null> = { [a]: "deal-with-it.gif", [b]: null };
const repo = {
  getEntry: async () => ({ extension: "png" }),
  getEntryName: async (uuid: string) => names[uuid],
} as unknown as LibraryRepository;

beforeEach(() => void (shown.length = 0));
afterEach(() => setTransport(null));

it.each([
  {
    what: "one copy",
    answer: [{ uuid: a, path: "/out/deal-with-it (2).gif" }],
    entries: [{ uuid: a, extension: "gif" }],
    want: { title: "Exported deal-with-it (2).gif", details: [] },
  },
  {
    what: "a failure among copies, by name (or file name when nameless)",
    answer: [{ uuid: a, path: "/out/deal-with-it.gif" }, { uuid: b, error: "cannot write into /out: No space left on device" }],
    entries: [{ uuid: a, extension: "gif" }, { uuid: b }],
    want: { title: "Exported 1 of 2 — 1 could not be exported", details: [`${b}.png: cannot write into /out: No space left on device`] },
  },
])("tells of $what", async ({ answer, entries, want }) => {
  const shell = installFakeShell({ "plugin:dialog|open": () => "/out", export_files: () => answer });
  await exportEntries(repo, "/data/", entries);
  expect(shell.commands("export_files")[0].args).toMatchObject({ appDirIncoming: "/data/", folder: "/out" });
  expect(shown).toEqual([want]);
});

it("does nothing when the folder dialog is cancelled", async () => {
  const shell = installFakeShell({ "plugin:dialog|open": () => null });
  await exportEntries(repo, "/data/", [{ uuid: a }]);
  expect(shell.commands("export_files")).toEqual([]);
  expect(shown).toEqual([]);
});
