// Images named by their web address (a pasted link, an image dragged out of a
// browser): downloaded by the host, then imported as a dropped file is, in
// the same notification, which names every address that could not be had.
import { useEffect } from "react";
import { useBus, type EventBus } from "../app/bus";
import type { ImportStepOptions } from "../library/import-step";
import type { LibraryRepository } from "../library/repository";
import { useRepository } from "../library/useRepository";
import { useSettings } from "../settings/SettingsStoreContext";
import type { AddressDropReport } from "../shell/commands";
import { invoke, listen } from "../shell/core";
import { removeDir } from "../shell/fs";
import { importDropped, importsMayStart, reasonOf, showProgress, type PathResult } from "./imports";

/** The window shell's report of a drop that names web addresses (a browser's). */
export const ADDRESS_DROP_EVENT = "shell://address-drop";
/** A few at a time: a page of links must not open dozens of connections at once. */
const DOWNLOADS_AT_ONCE = 3;

/** The addresses a text consists of (one per line, blank lines aside), or null when it is anything else. */
export function addressesIn(text: string): string[] | null {
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "" && !l.startsWith("#"));
  if (lines.length === 0) return null;
  for (const line of lines) {
    try {
      const url = new URL(line);
      if (url.protocol !== "https:" && url.protocol !== "http:") return null;
    } catch {
      return null;
    }
  }
  return lines;
}

/** One address's download: the file it gave, or why there is none. */
export interface Downloaded {
  address: string;
  path?: string;
  error?: string;
}

function folderOf(path: string): string {
  return path.slice(0, path.lastIndexOf("/"));
}

/** Downloads every address, a few at a time; the answers in the addresses' order. */
export async function downloadAll(
  addresses: string[],
  download: (url: string) => Promise<{ path: string }> = (url) => invoke("download_image", { url }),
  atOnce = DOWNLOADS_AT_ONCE,
): Promise<Downloaded[]> {
  const out: Downloaded[] = new Array<Downloaded>(addresses.length);
  let next = 0;
  const worker = async () => {
    while (next < addresses.length) {
      const i = next++;
      const address = addresses[i];
      try {
        out[i] = { address, path: (await download(address)).path };
      } catch (e) {
        console.error(`download of ${address} failed:`, e);
        out[i] = { address, error: reasonOf(e) };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(atOnce, addresses.length) }, worker));
  return out;
}

/** Takes the downloaded files (each alone in its folder) away once they are imported. */
async function removeDownloaded(paths: string[]): Promise<void> {
  await Promise.all(
    paths.map((p) => removeDir(folderOf(p), { recursive: true }).catch((e: unknown) => console.warn("Cannot remove", p, e))),
  );
}

function failures(downloads: Downloaded[]): PathResult[] {
  return downloads.filter((d) => d.error !== undefined).map((d) => ({ path: d.address, name: d.address, error: d.error }));
}

/** Downloads each address and imports what arrived; every failure is named in the import notification. */
export async function importAddresses(
  repo: LibraryRepository,
  bus: EventBus,
  addresses: string[],
  options: ImportStepOptions = {},
): Promise<void> {
  if (addresses.length === 0) return;
  showProgress();
  const downloads = await downloadAll(addresses);
  const paths = downloads.flatMap((d) => (d.path === undefined ? [] : [d.path]));
  try {
    await importsMayStart();
    await importDropped(repo, bus, paths, options, failures(downloads));
  } finally {
    await removeDownloaded(paths);
  }
}

/**
 * A browser's drop: its https addresses are downloaded; when none of them
 * gives an image and the drop carried the image's bytes, those are imported
 * instead (a page behind a login, an address that is not https).
 */
export async function importAddressDrop(
  repo: LibraryRepository,
  bus: EventBus,
  drop: AddressDropReport,
  options: ImportStepOptions = {},
): Promise<void> {
  const https = drop.urls.filter((u) => u.toLowerCase().startsWith("https://"));
  const plain = drop.urls.filter((u) => !u.toLowerCase().startsWith("https://"));
  showProgress();
  const downloads = await downloadAll(https);
  const paths = downloads.flatMap((d) => (d.path === undefined ? [] : [d.path]));
  const useBytes = paths.length === 0 && drop.file !== null;
  try {
    await importsMayStart();
    if (useBytes) {
      await importDropped(repo, bus, [drop.file!], options);
    } else {
      // Without an image's bytes to fall back on, a plain http address is
      // refused as a download of one would be.
      const refused: PathResult[] = plain.map((u) => ({ path: u, name: u, error: "only https addresses are downloaded" }));
      await importDropped(repo, bus, paths, options, [...failures(downloads), ...(paths.length === 0 ? refused : [])]);
    }
  } finally {
    await removeDownloaded(drop.file === null ? paths : [...paths, drop.file]);
  }
}

/** Takes browsers' drops for as long as the library window is mounted; imports wait for `after`. */
export function AddressDropsWhenReady({ after }: { after: Promise<void> }): null {
  const repo = useRepository();
  const bus = useBus();
  const { importDuplicates } = useSettings();
  useEffect(() => {
    let dragging = false;
    const sub = bus.subscribe((m) => {
      if (m.type === "drag:start") dragging = true;
      else if (m.type === "drag:end") dragging = false;
    });
    const stop = listen<AddressDropReport>(ADDRESS_DROP_EVENT, ({ payload }) => {
      console.log(payload);
      // An entry dragged out and let go over a window is not imported again.
      if (dragging || !payload || !Array.isArray(payload.urls)) return;
      after
        .then(() => importAddressDrop(repo, bus, payload, { refuseDuplicates: !importDuplicates }))
        .catch((e: unknown) => console.error(e));
    });
    return () => {
      sub.unsubscribe();
      stop();
    };
  }, [repo, bus, after, importDuplicates]);
  return null;
}
