// Debounced folder watches through the shell. Reports reach the window that
// started the watch, and no other.
import { invoke, listenWindow } from "./core";

/** "Any": quiet for the delay. "AnyContinuous": still changing after the delay. */
export type WatchKind = "Any" | "AnyContinuous";

export interface WatchRecord {
  path: string;
  kind: WatchKind;
}

export interface WatchOptions {
  recursive?: boolean;
  /** How long a path must be quiet before it is reported. */
  delayMs: number;
}

function newWatchId(): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * Watches a folder; each report lists the paths that fell due together.
 * Resolves, once the watch runs, with the function that stops it (the stop is
 * requested, not waited for).
 */
export async function watchDebounced(
  path: string,
  onReport: (records: WatchRecord[]) => void,
  options: WatchOptions,
): Promise<() => void> {
  const id = newWatchId();
  // Listening first: no report can come before its listener.
  const unlisten = listenWindow<WatchRecord[]>(`fs-watch://${id}`, (e) => {
    if (Array.isArray(e.payload)) onReport(e.payload);
  });
  try {
    await invoke("plugin:fs-watch|watch", { id, path, recursive: !!options.recursive, delayMs: options.delayMs });
  } catch (e) {
    unlisten();
    throw e;
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten();
    invoke("plugin:fs-watch|unwatch", { id }).catch((e) => console.error(e));
  };
}
