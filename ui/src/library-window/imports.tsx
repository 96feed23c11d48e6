// The ways a person imports by hand: dropping files onto any window, File ›
// Import... and File › Import Folder... (every image under a folder, counted
// like a drop), and the files and folders given to the program to open (its
// command line, or a later start's, counted like a drop too). All hand each path to the shared import step, count the
// progress in one notification, say what could not be imported and why, and
// post "gif:added" once the run is over.
import { useEffect, useRef } from "react";
import { toast } from "sonner";
import { useBus, type EventBus } from "../app/bus";
import { ALREADY_IN_LIBRARY, importPath, type ImportOutcome, type ImportStepOptions } from "../library/import-step";
import type { LibraryRepository } from "../library/repository";
import { useRepository } from "../library/useRepository";
import { useSettings } from "../settings/SettingsStoreContext";
import { invoke, listen, listenWindow } from "../shell/core";
import type { OpenedPath } from "../shell/commands";
import { readDir } from "../shell/fs";
import { downloadDir } from "../shell/path";
import { IMPORTABLE_EXTENSIONS, imagesUnder } from "./folder-walk";

export const IMPORT_NOTIFICATION_ID = "import-progress";
/** The window shell's report of files dropped onto any of its windows. */
export const FILE_DROP_EVENT = "shell://file-drop";
/** The window shell's word that files or folders were given to open (command line, a later start). */
export const OPEN_PATHS_EVENT = "shell://open-paths";
const FOLDER_REASON = "is a folder";
/** Long enough to read a list of files; the plain completion stays brief. */
const DETAILS_DURATION_MS = 10000;

export interface PathResult {
  path: string;
  /** How the notification names it, when not by the path's last name (an address). */
  name?: string;
  outcome?: ImportOutcome;
  /** The host's or the database's reason when the path was not imported. */
  error?: string;
}

export function reasonOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1) || path;
}

export function showProgress(n?: number, total?: number): void {
  const content =
    n === undefined ? (
      "Import in progress..."
    ) : (
      <span>
        Import in progress... <span className="font-mono">({n} of {total})</span>
      </span>
    );
  toast(content, { id: IMPORT_NOTIFICATION_ID, dismissible: false });
}

/** What a finished run tells the user: the headline and one line per file worth naming. */
export function summarise(results: PathResult[]): { title: string; details: string[] } {
  const failed = results.filter((r) => r.error !== undefined && r.error !== FOLDER_REASON);
  const details: string[] = [];
  for (const r of results) {
    const name = r.name ?? baseName(r.path);
    if (r.error === FOLDER_REASON) details.push(`${name}: ${FOLDER_REASON}, skipped`);
    else if (r.error !== undefined) details.push(`${name}: ${r.error}`);
    else if (r.outcome?.duplicateOf) details.push(`${name}: ${ALREADY_IN_LIBRARY}`);
    else if (r.outcome?.noThumbnail) details.push(`${name}: imported without a thumbnail (${r.outcome.noThumbnail})`);
  }
  if (failed.length === 0) return { title: "Import complete!", details };
  const imported = results.filter((r) => r.error === undefined).length;
  const files = results.filter((r) => r.error !== FOLDER_REASON).length;
  return { title: `Imported ${imported} of ${files} — ${failed.length} could not be imported`, details };
}

function showSummary(results: PathResult[]): void {
  const { title, details } = summarise(results);
  const description =
    details.length === 0 ? undefined : (
      <ul data-testid="import-details" className="[overflow-wrap:anywhere]">
        {details.map((d, i) => (
          <li key={i}>{d}</li>
        ))}
      </ul>
    );
  toast(title, {
    id: IMPORT_NOTIFICATION_ID,
    dismissible: true,
    duration: details.length === 0 ? 2000 : DETAILS_DURATION_MS,
    description,
  });
}

async function step(repo: LibraryRepository, path: string, options: ImportStepOptions): Promise<PathResult> {
  try {
    return { path, outcome: await importPath(repo, path, options) };
  } catch (e) {
    console.error(`import of ${path} failed:`, e);
    return { path, error: reasonOf(e) };
  }
}

/**
 * Every path at once; the count follows the order in which they finish.
 * `failed` are what could not even be had (downloads), named in the same
 * summary after the paths.
 */
export async function importDropped(
  repo: LibraryRepository,
  bus: EventBus,
  paths: string[],
  options: ImportStepOptions = {},
  failed: PathResult[] = [],
): Promise<void> {
  let n = 0;
  showProgress();
  const results = await Promise.all(
    paths.map((p) =>
      step(repo, p, options).then((r) => {
        showProgress(++n, paths.length);
        return r;
      }),
    ),
  );
  showSummary([...results, ...failed]);
  bus.post({ type: "gif:added" });
}

/** The chosen files one at a time, in the dialog's order. */
export async function importChosen(
  repo: LibraryRepository,
  bus: EventBus,
  paths: string[] | null,
  options: ImportStepOptions = {},
): Promise<void> {
  if (paths && paths.length > 0) {
    showProgress();
    const results: PathResult[] = [];
    for (const p of paths) {
      results.push(await step(repo, p, options));
      showProgress(results.length, paths.length);
    }
    showSummary(results);
  }
  bus.post({ type: "gif:added" });
}

/** The import dialog's choices: the long-standing GIF filter first, then every image kind, then anything. */
export const IMPORT_FILTERS = [
  { name: "Image", extensions: ["gif"] },
  { name: "All images", extensions: [...IMPORTABLE_EXTENSIONS] },
  { name: "All files", extensions: ["*"] },
];

async function openImportDialog(): Promise<string[] | null> {
  const defaultPath = await downloadDir();
  const answer = await invoke("plugin:dialog|open", {
    multiple: true,
    filters: IMPORT_FILTERS,
    defaultPath,
  });
  console.log(answer);
  if (answer === null || answer === undefined) return null;
  return Array.isArray(answer) ? answer : [answer];
}

/** The folder chosen for File › Import Folder..., or null when the person cancelled. */
async function openFolderDialog(): Promise<string | null> {
  const answer = await invoke("plugin:dialog|open", {
    directory: true,
    recursive: true,
    title: "Import Folder",
    defaultPath: await downloadDir(),
  });
  console.log(answer);
  if (answer === null || answer === undefined) return null;
  return Array.isArray(answer) ? (answer[0] ?? null) : answer;
}

/** Every image under the folder, as one run with the progress of a drop. */
export async function importFolder(
  repo: LibraryRepository,
  bus: EventBus,
  folder: string,
  options: ImportStepOptions = {},
): Promise<void> {
  const paths = await imagesUnder(folder, readDir, (path, e) => console.warn("Cannot list", path, e));
  if (paths.length === 0) {
    toast(`No images in ${baseName(folder)}`, { id: IMPORT_NOTIFICATION_ID, dismissible: true, duration: DETAILS_DURATION_MS });
    return;
  }
  await importDropped(repo, bus, paths, options);
}

/**
 * Files and folders the application was given to open, as one run with the
 * progress of a drop: a folder brings every image under it, as File › Import
 * Folder... does, and a file named twice (itself and in a folder) is imported
 * once.
 */
export async function importOpened(
  repo: LibraryRepository,
  bus: EventBus,
  opened: OpenedPath[],
  options: ImportStepOptions = {},
): Promise<void> {
  const paths: string[] = [];
  const failed: PathResult[] = [];
  for (const o of opened) {
    if (!o.folder) {
      paths.push(o.path);
      continue;
    }
    try {
      paths.push(...(await imagesUnder(o.path, readDir, (path, e) => console.warn("Cannot list", path, e))));
    } catch (e) {
      failed.push({ path: o.path, error: `could not be listed: ${reasonOf(e)}` });
    }
  }
  const unique = [...new Set(paths)];
  if (unique.length === 0) {
    const names = opened.map((o) => baseName(o.path)).join(", ");
    toast(failed.length > 0 ? summarise(failed).title : `No images in ${names}`, {
      id: IMPORT_NOTIFICATION_ID,
      dismissible: true,
      duration: DETAILS_DURATION_MS,
      description: failed.length > 0 ? failed.map((f) => `${baseName(f.path)}: ${f.error}`).join("; ") : undefined,
    });
    return;
  }
  await importDropped(repo, bus, unique, options, failed);
}

/** File › Import... as the menu runs it: the dialog, then the chosen files once `after` settles. */
export function runImportDialog(
  repo: LibraryRepository,
  bus: EventBus,
  after: Promise<void> = NOW,
  options: ImportStepOptions = {},
): Promise<void> {
  return openImportDialog().then(async (paths) => {
    await after;
    await importChosen(repo, bus, paths, options);
  });
}

const NOW = Promise.resolve();

// The library window's gate for imports that do not come through its own
// listeners (a pasted address): the start-up recovery, as useImports was given it.
let importGate: Promise<void> = NOW;

/** Settles once imports may start in this window (after the start-up recovery). */
export function importsMayStart(): Promise<void> {
  return importGate;
}

/** File › Import Folder... as the menu runs it: the dialog, then the folder's images once `after` settles; a failure is shown. */
export function runImportFolderDialog(repo: LibraryRepository, bus: EventBus, after: Promise<void> = NOW, options: ImportStepOptions = {}): void {
  openFolderDialog()
    .then(async (folder) => {
      if (folder === null) return;
      await after;
      await importFolder(repo, bus, folder, options);
    })
    .catch((e: unknown) => {
      console.error(e);
      toast.error(`Could not import the folder: ${reasonOf(e)}`, { id: IMPORT_NOTIFICATION_ID, dismissible: true, duration: DETAILS_DURATION_MS });
    });
}

/**
 * Takes the library window's imports for as long as it is mounted. A drop or
 * a menu request that comes before `after` settles waits for it: the start-up
 * recovery must not see an import's copy before its row.
 */
export function useImports(after: Promise<void> = NOW): void {
  const repo = useRepository();
  const bus = useBus();
  const { importDuplicates } = useSettings();
  // Read when a run starts: a change of the setting needs no new listeners.
  const options = useRef<ImportStepOptions>({});
  options.current = { refuseDuplicates: !importDuplicates };

  useEffect(() => {
    importGate = after;
    let dragging = false;
    const sub = bus.subscribe((m) => {
      if (m.type === "drag:start") dragging = true;
      else if (m.type === "drag:end") dragging = false;
    });
    const stopDrops = listen<string[]>(FILE_DROP_EVENT, ({ payload }) => {
      console.log(payload);
      // An entry dragged out and let go over a window is not imported again.
      if (dragging) {
        console.log("Drag ignored...");
        return;
      }
      if (!Array.isArray(payload) || payload.length === 0) return;
      after.then(() => importDropped(repo, bus, payload, options.current)).catch((e) => console.error(e));
    });
    // Only as this window: the menu's event for the settings window opens nothing here.
    const stopImport = listenWindow("import", () => {
      runImportDialog(repo, bus, after, options.current).catch((e) => console.error(e));
    });
    const stopFolder = listenWindow("import-folder", () => runImportFolderDialog(repo, bus, after, options.current));
    // Taken only once imports may start; the shell keeps them until then,
    // and hands each out once, so the take at mount and the one an event
    // asks for never import the same path twice.
    const takeOpened = (): void => {
      after
        .then(async () => {
          const opened = await invoke("plugin:app|take_opened_paths");
          if (opened.length > 0) await importOpened(repo, bus, opened, options.current);
        })
        .catch((e: unknown) => {
          console.error(e);
          toast.error(`Could not import: ${reasonOf(e)}`, { id: IMPORT_NOTIFICATION_ID, dismissible: true, duration: DETAILS_DURATION_MS });
        });
    };
    const stopOpened = listen(OPEN_PATHS_EVENT, takeOpened);
    // What the command line named came before this page could listen.
    takeOpened();
    return () => {
      stopOpened();
      sub.unsubscribe();
      stopDrops();
      stopImport();
      stopFolder();
    };
  }, [repo, bus, after]);
}

/** Mounted with the library window's regions, once its folders are ready; imports wait for `after`. */
export function ImportsWhenReady({ after }: { after?: Promise<void> }): null {
  useImports(after);
  return null;
}
