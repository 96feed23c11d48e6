// Which files File › Import Folder... takes from a tree: images by extension
// at any depth, nothing hidden, a folder it cannot list named and passed by,
// and a folder linked into itself walked only so deep.
import { describe, expect, it } from "vitest";
import type { DirEntry } from "../shell/fs";
import { imagesUnder } from "./folder-walk";

/** A tree as paths under "/t"; a name ending in "/" is a folder, "@" links back to "/t". */
function fakeTree(paths: string[], unreadable: string[] = []) {
  const children = new Map<string, DirEntry[]>();
  const add = (folder: string, entry: DirEntry) => {
    const list = children.get(folder) ?? [];
    if (!list.some((e) => e.path === entry.path)) list.push(entry);
    children.set(folder, list);
  };
  for (const p of paths) {
    const parts = p.split("/").filter(Boolean);
    let folder = "/t";
    for (const [i, name] of parts.entries()) {
      const last = i === parts.length - 1;
      const isDirectory = !last || p.endsWith("/");
      add(folder, { name, path: `${folder}/${name}`, isDirectory, isFile: !isDirectory });
      folder = `${folder}/${name}`;
    }
  }
  return async (path: string): Promise<DirEntry[]> => {
    if (unreadable.includes(path)) throw new Error("Permission denied");
    // A folder named "loop" stands for a link back to the top.
    const real = path.replace(/^(\/t)(\/loop)+/, "$1");
    return (children.get(real) ?? []).map((e) => ({ ...e, path: path + e.path.slice(real.length) }));
  };
}

describe("imagesUnder", () => {
  it.each([
    {
      what: "images at every depth, by extension in any case; other files left",
      tree: ["a.gif", "b.PNG", "notes.txt", "sub/c.jpeg", "sub/deeper/d.webp", "sub/deeper/e.JPG", "sub/readme.md", "gif"],
      want: ["/t/a.gif", "/t/b.PNG", "/t/sub/c.jpeg", "/t/sub/deeper/d.webp", "/t/sub/deeper/e.JPG"],
    },
    {
      what: "hidden files and everything in hidden folders skipped",
      tree: [".a.gif", ".git/x.png", "sub/.cache/y.gif", "sub/.z.jpg", "sub/ok.gif", ".gif"],
      want: ["/t/sub/ok.gif"],
    },
    {
      what: "a folder named like an image is walked, not taken",
      tree: ["x.gif/inside.png", "empty.gif/"],
      want: ["/t/x.gif/inside.png"],
    },
  ])("$what", async ({ tree, want }) => {
    expect((await imagesUnder("/t", fakeTree(tree))).sort()).toEqual(want.sort());
  });

  it("names a subfolder it cannot list and takes the rest; the chosen folder itself must be readable", async () => {
    const unreadable: string[] = [];
    const list = fakeTree(["a.gif", "locked/b.gif", "open/c.gif"], ["/t/locked"]);
    expect(await imagesUnder("/t", list, (p) => unreadable.push(p))).toEqual(["/t/a.gif", "/t/open/c.gif"]);
    expect(unreadable).toEqual(["/t/locked"]);
    await expect(imagesUnder("/t", fakeTree([], ["/t"]))).rejects.toThrow("Permission denied");
  });

  it("stops going down a folder linked into itself", async () => {
    const found = await imagesUnder("/t", fakeTree(["a.gif", "loop/"]));
    expect(found[0]).toBe("/t/a.gif");
    expect(found.length).toBeGreaterThan(10);
    expect(found.length).toBeLessThan(100);
  });
});
