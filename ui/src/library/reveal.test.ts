import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../app/test-support/fake-transport";
import { reveal, revealCalls, revealLabel } from "./reveal";

// The paths that tend to break quoting: each must reach the file manager as
// exactly itself.
const AWKWARD = [
  "/home/u/lib/plain.gif",
  "/home/u/it's \"quoted\"/a.gif",
  "/home/u/back\\slash/b\\.gif",
  "/home/u/a b/  two  blanks .gif",
  "/home/u/-leading/-dash.gif",
  "/home/u/ünïcødé/日本語 🎞.gif",
  "/home/u/%41 percent/x%2F.gif",
  "/home/u/odd!*()~,;=&$@#?[].gif",
];

// As the host's registrations match them (native/shell/platform).
const SHOW_ITEMS_URIS = /^\['file:\/\/[^']+'\]$/;
const FOLDER_URL = /^file:\/\/(\/[^/?#\s]+)*\/$/;

describe("revealCalls", () => {
  it.each(AWKWARD)("hands %s to the file manager as a URL naming exactly that path", (path) => {
    const [show, open] = revealCalls(path, "linux");
    expect(show.name).toBe("reveal-in-finder");
    const uris = show.args[8];
    expect(uris).toMatch(SHOW_ITEMS_URIS);
    const url = uris.slice(2, -2);
    // Nothing the D-Bus argument parser would read as syntax, nothing it would decode.
    expect(url).toMatch(/^file:\/\/[A-Za-z0-9%._~/-]+$/);
    expect(decodeURIComponent(new URL(url).pathname)).toBe(path);
    expect(open.name).toBe("open-folder");
    expect(open.args).toHaveLength(1);
    expect(open.args[0]).toMatch(FOLDER_URL);
    expect(decodeURIComponent(new URL(open.args[0]).pathname)).toBe(path.slice(0, path.lastIndexOf("/") + 1));
  });

  it("reveals a folder itself, however its separators are written", () => {
    for (const path of ["/home/u/lib/", "/home/u//lib", "/home/u/lib///"]) {
      const [show, open] = revealCalls(path, "linux");
      expect(show.args[8]).toBe("['file:///home/u/lib']");
      expect(open.args).toEqual(["file:///home/u/"]);
    }
    expect(revealCalls("/", "linux")[1].args).toEqual(["file:///"]);
  });

  it("runs the fixed Finder script on macOS with the path as its one argument", () => {
    const calls = revealCalls("/Users/u/it's \"x\"\\.gif", "macos");
    expect(calls).toEqual([
      {
        name: "reveal-in-finder",
        args: [
          "-e", "on run argv",
          "-e", 'tell application "Finder"',
          "-e", "activate",
          "-e", "reveal POSIX file (item 1 of argv)",
          "-e", "end tell",
          "-e", "end run",
          "/Users/u/it's \"x\"\\.gif",
        ],
      },
    ]);
  });

  it("refuses relative paths and NULs rather than revealing something else", () => {
    for (const desktop of ["linux", "macos"] as const) {
      expect(() => revealCalls("lib/a.gif", desktop)).toThrow(/relative/);
      expect(() => revealCalls("-e", desktop)).toThrow(/relative/);
      expect(() => revealCalls("/a\0b", desktop)).toThrow(/NUL/);
    }
  });

  it("names the command after the desktop's file manager", () => {
    expect(revealLabel("macos")).toBe("Reveal in Finder");
    expect(revealLabel("linux")).toBe("Show in File Manager");
  });
});

describe("reveal on Linux", () => {
  beforeEach(() => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  const path = "/data/lib/a b.gif";

  it("stops at the file manager when it answers", async () => {
    const shell = installFakeShell({ "plugin:shell|execute": () => ({ code: 0, stdout: "()", stderr: "" }) });
    await reveal(path);
    expect(shell.calls.map((c) => c.args.program)).toEqual(["reveal-in-finder"]);
  });

  it.each([
    ["exits with an error", () => ({ code: 1, stdout: "", stderr: "Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown" })],
    ["cannot start", () => Promise.reject("failed to start gdbus: No such file or directory")],
  ])("opens the parent folder when the file manager call %s", async (_, answer) => {
    const shell = installFakeShell({
      "plugin:shell|execute": (args) => (args.program === "open-folder" ? { code: 0, stdout: "", stderr: "" } : answer()),
    });
    await reveal(path);
    expect(shell.calls.map((c) => [c.args.program, c.args.args.at(-1)])).toEqual([
      ["reveal-in-finder", "''"],
      ["open-folder", "file:///data/lib/"],
    ]);
  });

  it("rejects when the folder cannot be opened either", async () => {
    installFakeShell({ "plugin:shell|execute": () => ({ code: 4, stdout: "", stderr: "no method available" }) });
    await expect(reveal(path)).rejects.toThrow(/open-folder exited with 4: no method available/);
  });
});
