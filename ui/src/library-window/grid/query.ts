// What the grid lists for the current search and filters.
import type { EntryQuery, TypeFilter } from "../../library/repository";

export const PAGE_SIZE = 100;

/** The sidebar's "Untagged" and "No description": entries still to be tagged or described. */
export type ListFilter = "noTags" | "noDescription";

export interface GridFilters {
  /** Applied exactly as the search bar gave it: untrimmed, "!tag"/"!des" compared case and all. */
  search: string;
  /** The same lists as "!tag" and "!des", chosen in the sidebar; a search text comes first. */
  listFilter?: ListFilter | null;
  includedTags: string[];
  excludedTags: string[];
  typeFilter: TypeFilter | null;
}

/**
 * A search text takes precedence over the tag filters: "!tag" and "!des" list
 * untagged / undescribed entries of the chosen type, any other text is a
 * full-text search that ignores the type filter as well.
 */
export function choosePageQuery(f: GridFilters): EntryQuery {
  if (f.search !== "") {
    if (f.search === "!tag") return { kind: "noTags", typeFilter: f.typeFilter };
    if (f.search === "!des") return { kind: "noDescription", typeFilter: f.typeFilter };
    return { kind: "search", text: f.search };
  }
  if (f.listFilter) return { kind: f.listFilter, typeFilter: f.typeFilter };
  if (f.includedTags.length === 0 && f.excludedTags.length === 0) return { kind: "all", typeFilter: f.typeFilter };
  return { kind: "tags", include: f.includedTags, exclude: f.excludedTags, typeFilter: f.typeFilter };
}

/** Whether a change of some entry's tags can change which entries this query lists. */
export function dependsOnTags(f: GridFilters): boolean {
  if (f.search !== "") return f.search !== "!des";
  if (f.listFilter) return f.listFilter === "noTags";
  return f.includedTags.length > 0 || f.excludedTags.length > 0;
}
