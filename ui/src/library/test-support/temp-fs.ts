// File access for tests: the "plugin:fs|*" commands carried out with node:fs
// inside a fresh temporary folder, so repository and repair code touch real files.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Routes } from "../../app/test-support/fake-transport";

export interface TempDataDir {
  /** The data directory, ending with "/" like the real one. */
  dir: string;
  routes: Routes;
  /** Creates a file below the data directory (e.g. "thumbs/<uuid>.jpg"). */
  touch(relative: string): void;
  has(relative: string): boolean;
  dispose(): void;
}

function failure(e: unknown): string {
  // The host answers file errors as text.
  return e instanceof Error ? e.message : String(e);
}

function hostCall<T>(work: () => T): T {
  try {
    return work();
  } catch (e) {
    throw failure(e);
  }
}

export function tempDataDir(withSubfolders = true): TempDataDir {
  const root = mkdtempSync(join(tmpdir(), "kivara-test-"));
  const dir = root + "/";
  if (withSubfolders) for (const name of ["lib", "thumbs", "inbox"]) mkdirSync(join(root, name));
  return {
    dir,
    routes: {
      "plugin:fs|exists": ({ path }) => existsSync(path),
      "plugin:fs|remove_file": ({ path }) => hostCall(() => unlinkSync(path)),
      "plugin:fs|create_dir": ({ path, recursive }) => hostCall(() => void mkdirSync(path, { recursive })),
      "plugin:fs|read_text_file": ({ path }) => hostCall(() => readFileSync(path, "utf8")),
      "plugin:fs|write_text_file": ({ path, contents }) => hostCall(() => writeFileSync(path, contents)),
    },
    touch: (relative) => writeFileSync(join(root, relative), "x"),
    has: (relative) => existsSync(join(root, relative)),
    dispose: () => rmSync(root, { recursive: true, force: true }),
  };
}
