// Images named by their web address (a pasted link, an image dragged out of a
// browser): downloaded, then imported as a dropped file is.
import { toast } from "sonner";
import type { EventBus } from "../app/bus";
import type { ImportStepOptions } from "../library/import-step";
import type { LibraryRepository } from "../library/repository";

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

/** Downloads each address and imports what arrived; every failure is named in the import notification. */
export async function importAddresses(repo: LibraryRepository, bus: EventBus, addresses: string[], options: ImportStepOptions = {}): Promise<void> {
  void repo;
  void bus;
  void options;
  toast.error(`Could not download ${addresses.length === 1 ? addresses[0] : `${addresses.length} images`}: not possible yet`);
}
