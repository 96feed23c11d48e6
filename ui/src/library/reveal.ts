// Shows a file or folder selected in the system's file manager. The programs
// are the restricted ones the host registers: each admits only the arguments
// built here, and the path is only ever an argument (a URL on Linux), never
// part of a script or a command line that something would parse.
import { execute } from "../shell/shell";

export type Desktop = "macos" | "linux";

/** The desktop this page runs on, as the web view reports itself. */
export function currentDesktop(): Desktop {
  const agent = typeof navigator !== "undefined" ? navigator.userAgent : "";
  return /Macintosh|Mac OS X/.test(agent) ? "macos" : "linux";
}

/** What the reveal command is called on this desktop. */
export function revealLabel(desktop: Desktop = currentDesktop()): string {
  return desktop === "macos" ? "Reveal in Finder" : "Show in File Manager";
}

export interface ProgramCall {
  name: string;
  args: string[];
}

// The Finder script; the path arrives as the script's argument.
const FINDER_SCRIPT = ["on run argv", 'tell application "Finder"', "activate", "reveal POSIX file (item 1 of argv)", "end tell", "end run"];

/**
 * A file URL in which every byte but the unreserved ones and the separators is
 * percent-encoded: no quote, backslash, blank or non-ASCII character is left
 * for the D-Bus argument parser to read, and the URL names exactly this path.
 */
export function localFileUrl(path: string): string {
  const encode = (segment: string) =>
    encodeURIComponent(segment).replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
  return "file://" + path.split("/").map(encode).join("/");
}

function checkedPath(path: string): string {
  if (!path.startsWith("/")) throw new Error(`cannot reveal a relative path: ${path}`);
  if (path.includes("\0")) throw new Error("cannot reveal a path holding a NUL");
  // A folder given with its trailing separator is revealed as the folder itself.
  const trimmed = path.replace(/\/{2,}/g, "/").replace(/\/+$/, "");
  return trimmed === "" ? "/" : trimmed;
}

/** The programs a reveal runs, in order: the file manager, then (Linux) the parent folder when no file manager answered. */
export function revealCalls(path: string, desktop: Desktop = currentDesktop()): ProgramCall[] {
  const p = checkedPath(path);
  if (desktop === "macos") {
    return [{ name: "reveal-in-finder", args: [...FINDER_SCRIPT.flatMap((line) => ["-e", line]), p] }];
  }
  const showItems: ProgramCall = {
    name: "reveal-in-finder",
    args: [
      "call",
      "--session",
      "--dest",
      "org.freedesktop.FileManager1",
      "--object-path",
      "/org/freedesktop/FileManager1",
      "--method",
      "org.freedesktop.FileManager1.ShowItems",
      `['${localFileUrl(p)}']`,
      "''",
    ],
  };
  const parent = p === "/" ? "/" : p.slice(0, p.lastIndexOf("/") + 1);
  return [showItems, { name: "open-folder", args: [localFileUrl(parent)] }];
}

async function run(call: ProgramCall): Promise<void> {
  const out = await execute(call.name, call.args);
  if (out.code !== 0) throw new Error(`${call.name} exited with ${out.code}: ${out.stderr.trim()}`);
}

/**
 * Reveals the file or folder at `path` (absolute). Rejects when no program
 * could show it; the caller logs that, nothing is shown to the user.
 */
export async function reveal(path: string): Promise<void> {
  const [first, fallback] = revealCalls(path);
  try {
    await run(first);
  } catch (e) {
    if (!fallback) throw e;
    // No file manager on the session bus (or no session bus, or no gdbus):
    // the desktop's default handler still opens the folder around it.
    console.warn(`no file manager answered, opening the folder instead: ${String(e)}`);
    await run(fallback);
  }
}
