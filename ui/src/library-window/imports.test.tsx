// The runs' notifications and their order, which the running app paints too
// quickly to observe one by one: drops count in completion order, the dialog
// one file at a time, failures are named and the run goes on.
import { isValidElement, type ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../app/test-support/fake-transport";
import { EventBus } from "../app/bus";
import type { LibraryRepository } from "../library/repository";
import { importChosen, importDropped, importOpened } from "./imports";

const shown: { text: string; details: string[]; dismissible?: boolean; duration?: number }[] = [];
vi.mock("sonner", () => ({
  toast: (content: ReactNode, o: { dismissible?: boolean; duration?: number; description?: ReactNode; id?: string }) => {
    expect(o.id).toBe("import-progress");
    const details = isValidElement<{ children: ReactNode[] }>(o.description) ? o.description.props.children.map(textOf) : [];
    shown.push({ text: textOf(content), details, dismissible: o.dismissible, duration: o.duration });
  },
}));

function textOf(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return "";
}

interface Pending {
  path: string;
  answer: (noThumbnail?: string) => void;
  refuse: (reason: string) => void;
}

/** A host whose imports the test completes by hand, and a repository that records rows. */
function setup() {
  const pending: Pending[] = [];
  installFakeShell({
    handle_file_drop_event: ({ path }) =>
      new Promise((resolve, reject) =>
        pending.push({
          path,
          answer: (noThumbnail) => resolve(JSON.stringify({ uuid: `u-${path}`, extension: "gif", ...(noThumbnail ? { noThumbnail } : {}) })),
          refuse: reject,
        }),
      ),
  });
  const rows: string[] = [];
  const repo = { dataDir: "/data/", addEntry: async (e: { uuid: string }) => void rows.push(e.uuid) } as unknown as LibraryRepository;
  const bus = new EventBus();
  const posts: string[] = [];
  bus.subscribe((m) => posts.push(`${m.type} after ${shown.length} notifications`));
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { pending, rows, repo, bus, posts, settle };
}

beforeEach(() => {
  shown.length = 0;
});

describe("imports", () => {
  it("a drop starts every path at once and counts in the order they finish", async () => {
    const { pending, rows, repo, bus, posts, settle } = setup();
    const run = importDropped(repo, bus, ["/a.gif", "/b.gif", "/c.gif"]);
    await settle();
    expect(pending.map((p) => p.path)).toEqual(["/a.gif", "/b.gif", "/c.gif"]);
    for (const i of [2, 0, 1]) {
      pending[i].answer();
      await settle();
    }
    await run;
    expect(rows).toEqual(["u-/c.gif", "u-/a.gif", "u-/b.gif"]);
    expect(shown).toEqual([
      { text: "Import in progress...", details: [], dismissible: false, duration: undefined },
      { text: "Import in progress... (1 of 3)", details: [], dismissible: false, duration: undefined },
      { text: "Import in progress... (2 of 3)", details: [], dismissible: false, duration: undefined },
      { text: "Import in progress... (3 of 3)", details: [], dismissible: false, duration: undefined },
      { text: "Import complete!", details: [], dismissible: true, duration: 2000 },
    ]);
    expect(posts).toEqual(["gif:added after 5 notifications"]);
  });

  it("the dialog's files go one at a time; a refused one is named and the run goes on", async () => {
    const { pending, rows, repo, bus, posts, settle } = setup();
    const run = importChosen(repo, bus, ["/x/one.gif", "/x/two.gif", "/x/three.gif", "/x/photos"]);
    const steps: ((p: Pending) => void)[] = [(p) => p.answer(), (p) => p.refuse("not found"), (p) => p.answer("damaged"), (p) => p.refuse("is a folder")];
    for (const [i, step] of steps.entries()) {
      await settle();
      expect(pending.length, "one request at a time").toBe(i + 1);
      step(pending[i]);
    }
    await run;
    expect(rows).toEqual(["u-/x/one.gif", "u-/x/three.gif"]);
    expect(shown.map((s) => s.text)).toEqual([
      "Import in progress...",
      "Import in progress... (1 of 4)",
      "Import in progress... (2 of 4)",
      "Import in progress... (3 of 4)",
      "Import in progress... (4 of 4)",
      "Imported 2 of 3 — 1 could not be imported",
    ]);
    expect(shown.at(-1)).toMatchObject({
      details: ["two.gif: not found", "three.gif: imported without a thumbnail (damaged)", "photos: is a folder, skipped"],
      dismissible: true,
    });
    expect(posts).toEqual(["gif:added after 6 notifications"]);
  });

  it("a cancelled dialog shows nothing and still posts gif:added", async () => {
    const { repo, bus, posts } = setup();
    await importChosen(repo, bus, null);
    expect(shown).toEqual([]);
    expect(posts).toEqual(["gif:added after 0 notifications"]);
  });

  it("paths given to open: a folder brings its images, a file named twice goes once, an unlistable folder is named", async () => {
    const started: string[] = [];
    const entry = (path: string, isDirectory = false) => ({ name: path.slice(path.lastIndexOf("/") + 1), path, isDirectory, isFile: !isDirectory });
    installFakeShell({
      handle_file_drop_event: ({ path }) => {
        started.push(path);
        return Promise.resolve(JSON.stringify({ uuid: `u-${path}`, extension: "gif" }));
      },
      "plugin:fs|read_dir": ({ path }) => {
        if (path === "/pics") return Promise.resolve([entry("/pics/a.gif"), entry("/pics/notes.txt"), entry("/pics/sub", true)]);
        if (path === "/pics/sub") return Promise.resolve([entry("/pics/sub/b.png")]);
        return Promise.reject(new Error("permission denied"));
      },
    });
    const rows: string[] = [];
    const repo = { dataDir: "/data/", addEntry: async (e: { uuid: string }) => void rows.push(e.uuid) } as unknown as LibraryRepository;
    const bus = new EventBus();
    const posts: string[] = [];
    bus.subscribe((m) => posts.push(m.type));
    await importOpened(repo, bus, [
      { path: "/pics/a.gif", folder: false },
      { path: "/pics", folder: true },
      { path: "/locked", folder: true },
    ]);
    expect(started.sort()).toEqual(["/pics/a.gif", "/pics/sub/b.png"]);
    expect(rows).toHaveLength(2);
    const last = shown[shown.length - 1];
    expect(last.text).toBe("Imported 2 of 3 — 1 could not be imported");
    expect(last.details).toEqual(["locked: could not be listed: permission denied"]);
    expect(posts).toEqual(["gif:added"]);
  });
});
