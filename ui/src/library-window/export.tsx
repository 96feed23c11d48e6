// Export...: copies of entries' files in a folder the person chooses, under
// the entries' names, with what went wrong named in the notification.
import { toast } from "sonner";
import { exportFiles, namedEntries } from "../library/named-files";
import type { LibraryRepository } from "../library/repository";
import { invoke } from "../shell/core";
import { fallbackName } from "./regions/entry-facts";

const EXPORT_NOTIFICATION_ID = "export";

const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);
const FAILURE_DURATION_MS = 10000;

/** The title and detail lines of a finished export. */
export function exportSummary(results: ({ name: string; path: string } | { name: string; error: string })[]): { title: string; details: string[] } {
  const failed = results.filter((r) => "error" in r);
  const done = results.length - failed.length;
  const details = failed.map((r) => `${r.name}: ${"error" in r ? r.error : ""}`);
  if (failed.length === 0) {
    const only = results[0];
    return { title: results.length === 1 && only && "path" in only ? `Exported ${baseName(only.path)}` : `Exported ${done} files`, details };
  }
  return { title: `Exported ${done} of ${results.length} — ${failed.length} could not be exported`, details };
}

/**
 * Asks for a folder, then copies the entries' files into it. Resolves once
 * the person has been told how it went (nothing when the dialog is cancelled).
 */
export async function exportEntries(repo: LibraryRepository, dataDir: string, entries: { uuid: string; extension?: string }[]): Promise<void> {
  if (entries.length === 0) return;
  const folder = await invoke("plugin:dialog|open", {
    directory: true,
    title: entries.length === 1 ? "Export to Folder" : `Export ${entries.length} Entries to Folder`,
  });
  if (typeof folder !== "string") return;
  const named = await namedEntries(repo, entries);
  let results: ({ name: string; path: string } | { name: string; error: string })[];
  try {
    const answers = await exportFiles(dataDir, folder, named);
    results = answers.map((a, i) => ({ name: named[i]?.name || fallbackName(a.uuid, named[i]?.extension), ...a }));
  } catch (e) {
    results = named.map((n) => ({ name: n.name || fallbackName(n.uuid, n.extension), error: String(e) }));
  }
  const { title, details } = exportSummary(results);
  toast(title, {
    id: EXPORT_NOTIFICATION_ID,
    dismissible: true,
    duration: details.length === 0 ? 3000 : FAILURE_DURATION_MS,
    description:
      details.length === 0 ? (
        folder
      ) : (
        <ul data-testid="export-details">
          {details.map((d, i) => (
            <li key={i}>{d}</li>
          ))}
        </ul>
      ),
  });
}
