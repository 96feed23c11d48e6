// Removes entries whose library file has gone missing from the data directory
// (for example after a sync service dropped it) and makes missing thumbnails
// again. An entry without a thumbnail is kept: an import legitimately leaves
// none when its file does not decode (damaged, not an image, over 100 MP).
// Reports only through the log.
import { exists } from "../shell/fs";
import { createThumbnail } from "./recover";
import { libraryFilePath, thumbnailPath, type LibraryRepository } from "./repository";

const PAGE_SIZE = 10;

export async function repairLibrary(repo: LibraryRepository): Promise<void> {
  // Read every identifier before removing anything, so removals cannot shift
  // later pages past entries that were never looked at.
  const pages: string[][] = [];
  for (let offset = 0; ; offset += PAGE_SIZE) {
    const { entries } = await repo.listEntries({ limit: PAGE_SIZE, offset });
    if (entries.length === 0) break;
    pages.push(entries);
  }

  for (const page of pages) {
    console.log("Checking uuids", page.length);
    for (const uuid of page) {
      if (!uuid) continue;
      const entry = await repo.getEntry(uuid);
      const thumbnail = thumbnailPath(repo.dataDir, uuid);
      const libraryFile = libraryFilePath(repo.dataDir, uuid, entry?.extension);
      const thumbnailThere = await exists(thumbnail);
      const libraryFileThere = await exists(libraryFile);
      if (thumbnailThere && libraryFileThere) continue;

      if (!libraryFileThere) {
        console.log("Removing", uuid);
        try {
          await repo.removeEntry(uuid);
        } catch (e) {
          console.warn(e);
        }
        continue;
      }

      console.log("Making thumbnail", uuid);
      try {
        // Rows older than the extension column name a .gif (see libraryFileName).
        await createThumbnail(repo.dataDir, uuid, entry?.extension ? entry.extension : "gif");
      } catch (e) {
        console.warn(e);
      }
    }
  }
}
