// File access for tests: the "plugin:fs|*" commands carried out with node:fs
// inside a fresh temporary folder, so repository and repair code touch real files.
// "create_thumbnail" stands in for the host's codec: it "decodes" every library
// file except those whose content starts with NOT_AN_IMAGE. "import_journal"
// and "discard_import" read the host's journal file and remove an import's
// copy as the host does; "trash_entry_file" moves a library file into the
// trash folder under its entry's name.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, statSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import type { Routes } from "../../app/test-support/fake-transport";

export interface TempDataDir {
  /** The data directory, ending with "/" like the real one. */
  dir: string;
  routes: Routes;
  /** Creates a file below the data directory (e.g. "thumbs/<uuid>.jpg"). */
  touch(relative: string, contents?: string): void;
  has(relative: string): boolean;
  /** Where "plugin:fs|move_to_trash" puts files (below the temporary folder, beside the data directory's contents). */
  trash: string;
  /** Whether move_to_trash finds a trash; without one it answers false and leaves the file. */
  trashAvailable: boolean;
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

export const NOT_AN_IMAGE = "not an image";

export function tempDataDir(withSubfolders = true): TempDataDir {
  const root = mkdtempSync(join(tmpdir(), "kivara-test-"));
  const dir = root + "/";
  if (withSubfolders) for (const name of ["lib", "thumbs", "inbox"]) mkdirSync(join(root, name));
  const trash = join(root, ".trash");
  const data: TempDataDir = {
    dir,
    trash,
    trashAvailable: true,
    routes: {
      "plugin:fs|exists": ({ path }) => existsSync(path),
      "plugin:fs|remove_file": ({ path }) => hostCall(() => unlinkSync(path)),
      "plugin:fs|move_to_trash": ({ path }) =>
        hostCall(() => {
          if (statSync(path).isDirectory()) throw new Error(`failed to move to the trash ${path}: is a directory`);
          if (!data.trashAvailable) return false;
          mkdirSync(trash, { recursive: true });
          renameSync(path, join(trash, basename(path)));
          return true;
        }),
      // The host's trash under the entry's name, its safe-name rules left out.
      trash_entry_file: ({ appDirIncoming, uuid, extension, name }) =>
        hostCall(() => {
          if (appDirIncoming !== dir) throw new Error(`not the data directory: ${appDirIncoming}`);
          const ext = extension || "gif";
          const path = join(root, "lib", `${uuid}.${ext}`);
          statSync(path);
          if (!data.trashAvailable) return false;
          mkdirSync(trash, { recursive: true });
          renameSync(path, join(trash, `${name ? name.replace(/\.[A-Za-z0-9]{1,8}$/, "") : uuid}.${ext}`));
          return true;
        }),
      "plugin:fs|stat": ({ path }) =>
        hostCall(() => {
          const st = statSync(path);
          return { size: st.size, mtimeMs: st.mtimeMs, isFile: st.isFile(), isDirectory: st.isDirectory() };
        }),
      "plugin:fs|create_dir": ({ path, recursive }) => hostCall(() => void mkdirSync(path, { recursive })),
      "plugin:fs|read_text_file": ({ path }) => hostCall(() => readFileSync(path, "utf8")),
      "plugin:fs|write_text_file": ({ path, contents }) => hostCall(() => writeFileSync(path, contents)),
      "plugin:fs|read_dir": ({ path }) =>
        hostCall(() =>
          readdirSync(path, { withFileTypes: true })
            .map((d) => ({ name: d.name, path: join(path, d.name), isDirectory: d.isDirectory(), isFile: d.isFile() }))
            .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)),
        ),
      import_journal: ({ appDirIncoming }) =>
        hostCall(() => {
          if (appDirIncoming !== dir) throw new Error(`not the data directory: ${appDirIncoming}`);
          const journal = join(root, ".import-journal");
          if (!existsSync(journal)) return [];
          const records = JSON.parse(readFileSync(journal, "utf8")) as { uuid: string; extension: string; source?: string; givenUp?: boolean }[];
          return records.map(({ uuid, extension, source, givenUp }) => ({ uuid, extension, givenUp: !!givenUp, ...(source ? { source } : {}) }));
        }),
      discard_import: ({ uuid, extension, appDirIncoming }) =>
        hostCall(() => {
          if (appDirIncoming !== dir) throw new Error(`not the data directory: ${appDirIncoming}`);
          rmSync(join(root, "thumbs", `${uuid}.jpg`), { force: true });
          rmSync(join(root, "lib", `${uuid}.${extension}`), { force: true });
          return null;
        }),
      create_thumbnail: ({ uuid, extension, appDirIncoming }) =>
        hostCall(() => {
          if (appDirIncoming !== dir) throw new Error(`not the data directory: ${appDirIncoming}`);
          const source = join(root, "lib", `${uuid}.${extension}`);
          if (readFileSync(source, "utf8").startsWith(NOT_AN_IMAGE)) throw new Error(`cannot open ${source}`);
          writeFileSync(join(root, "thumbs", `${uuid}.jpg`), "jpeg");
          return 1; // the thumbnailer's generation
        }),
    },
    touch: (relative, contents = "x") => writeFileSync(join(root, relative), contents),
    has: (relative) => existsSync(join(root, relative)),
    dispose: () => rmSync(root, { recursive: true, force: true }),
  };
  return data;
}
