// Which repository operation lists a page for the current search and filters.
import type { EntryPage, LibraryRepository, TypeFilter } from "../../library/repository";

export const PAGE_SIZE = 100;

export interface GridFilters {
  /** Applied exactly as the search bar gave it: untrimmed, "!tag"/"!des" compared case and all. */
  search: string;
  includedTags: string[];
  excludedTags: string[];
  typeFilter: TypeFilter | null;
}

export type PageQuery =
  | { op: "listEntriesNoTags" | "listEntriesNoDescription" | "listEntries"; limit: number; offset: number; typeFilter: TypeFilter | null }
  | { op: "searchLibrary"; text: string; limit: number; offset: number }
  | {
      op: "listEntriesTagQuery";
      limit: number;
      offset: number;
      typeFilter: TypeFilter | null;
      include: string[];
      exclude: string[];
    };

/**
 * A search text takes precedence over the tag filters: "!tag" and "!des" list
 * untagged / undescribed entries of the chosen type, any other text is a
 * full-text search that ignores the type filter as well.
 */
export function choosePageQuery(f: GridFilters, offset: number): PageQuery {
  const page = { limit: PAGE_SIZE, offset };
  if (f.search !== "") {
    if (f.search === "!tag") return { op: "listEntriesNoTags", ...page, typeFilter: f.typeFilter };
    if (f.search === "!des") return { op: "listEntriesNoDescription", ...page, typeFilter: f.typeFilter };
    return { op: "searchLibrary", text: f.search, ...page };
  }
  if (f.includedTags.length === 0 && f.excludedTags.length === 0) {
    return { op: "listEntries", ...page, typeFilter: f.typeFilter };
  }
  return {
    op: "listEntriesTagQuery",
    ...page,
    typeFilter: f.typeFilter,
    include: f.includedTags,
    exclude: f.excludedTags,
  };
}

export function runPageQuery(repo: LibraryRepository, q: PageQuery): Promise<EntryPage> {
  switch (q.op) {
    case "searchLibrary":
      return repo.searchLibrary(q.text, q.limit, q.offset);
    case "listEntriesTagQuery":
      return repo.listEntriesTagQuery(q);
    default:
      return repo[q.op](q);
  }
}

/** Whether a change of some entry's tags can change which entries this query lists. */
export function dependsOnTags(f: GridFilters): boolean {
  if (f.search !== "") return f.search !== "!des";
  return f.includedTags.length > 0 || f.excludedTags.length > 0;
}
