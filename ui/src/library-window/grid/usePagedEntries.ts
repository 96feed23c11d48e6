// The grid's list: the first page on every change of search or filters (and
// on library changes), further pages whenever the grid starts or stops
// touching the window's bottom edge.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { EventBus } from "../../app/bus";
import type { LibraryRepository } from "../../library/repository";
import { PAGE_SIZE, choosePageQuery, dependsOnTags, runPageQuery, type GridFilters } from "./query";

export type ListState = "loading" | "ready" | "failed";

/** Appends a page, leaving out UUIDs already listed (rows created in the same second have no fixed order between queries). */
function appendPage(list: string[], page: string[]): string[] {
  if (page.length === 0) return list;
  const seen = new Set(list);
  const fresh = page.filter((uuid) => !seen.has(uuid));
  return fresh.length ? list.concat(fresh) : list;
}

export function usePagedEntries(
  repo: LibraryRepository,
  bus: EventBus,
  filters: GridFilters,
  onQueryTotalChange: (total: number) => void,
  gridRef: RefObject<HTMLElement | null>,
): { entries: string[]; state: ListState } {
  const [entries, setEntries] = useState<string[]>([]);
  const [state, setState] = useState<ListState>("loading");
  const offset = useRef(0);
  const inFlight = useRef(false);
  // Every first-page load starts a new generation; an answer of an older one
  // (a first page or a later page) is dropped, so a newer list never mixes
  // with pages of the one it replaced.
  const generation = useRef(0);
  const reportTotal = useRef(onQueryTotalChange);
  useEffect(() => {
    reportTotal.current = onQueryTotalChange;
  }, [onQueryTotalChange]);

  const { search, includedTags, excludedTags, typeFilter } = filters;
  const loadPage = useCallback(
    (o: number) => {
      const query = choosePageQuery({ search, includedTags, excludedTags, typeFilter }, o);
      inFlight.current = true;
      offset.current = o;
      const gen = o === 0 ? ++generation.current : generation.current;
      console.log("Loading more...", o);
      runPageQuery(repo, query).then(
        (page) => {
          if (gen !== generation.current) return;
          if (o === 0) {
            setEntries(page.entries);
            setState("ready");
            reportTotal.current(page.total);
          } else {
            setEntries((list) => appendPage(list, page.entries));
          }
          inFlight.current = false;
        },
        (e) => {
          // The list and the total stay; the mark stays set, so no further
          // page loads until a first page succeeds.
          console.error("page load failed", o, e);
          if (gen === generation.current && o === 0) setState((s) => (s === "loading" ? "failed" : s));
        },
      );
    },
    [repo, search, includedTags, excludedTags, typeFilter],
  );

  // A change of search or filters: first page, then a fresh observer.
  useEffect(() => {
    loadPage(0);
    const grid = gridRef.current;
    if (!grid) return;
    const observer = new IntersectionObserver(
      (records) => {
        for (let i = 0; i < records.length; i++) {
          console.log("Intersecting...", inFlight.current);
          if (!inFlight.current) loadPage(offset.current + PAGE_SIZE);
        }
      },
      // The root is the window's bottom edge: its area with the top moved down by its full height.
      { rootMargin: "-100% 0px 0px 0px", threshold: 0 },
    );
    observer.observe(grid);
    return () => observer.disconnect();
  }, [loadPage, gridRef]);

  const tagSensitive = dependsOnTags({ search, includedTags, excludedTags, typeFilter });
  useEffect(() => {
    const sub = bus.subscribe((m) => {
      if (m.type === "gif:added" || m.type === "gif:removed" || (m.type === "tags:changed" && tagSensitive)) loadPage(0);
    });
    return () => sub.unsubscribe();
  }, [bus, loadPage, tagSensitive]);

  return { entries, state };
}
