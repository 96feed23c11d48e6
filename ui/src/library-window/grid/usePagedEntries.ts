// The grid's list in React: a first page on every change of search or
// filters, the library's changes on the window's bus.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { EventBus } from "../../app/bus";
import { GridPaging, type PageSource, type PagedList } from "./paging";
import { choosePageQuery, dependsOnTags, type GridFilters } from "./query";

export function usePagedEntries(
  repo: PageSource,
  bus: EventBus,
  filters: GridFilters,
  onQueryTotalChange: (total: number) => void,
  /** Whether the user is scrolled away from the top, asked when the library changes. */
  scrolledDown: () => boolean,
): { list: PagedList; more: () => void } {
  const reportTotal = useRef(onQueryTotalChange);
  const isScrolledDown = useRef(scrolledDown);
  useEffect(() => {
    reportTotal.current = onQueryTotalChange;
    isScrolledDown.current = scrolledDown;
  }, [onQueryTotalChange, scrolledDown]);

  const [list, setList] = useState<PagedList>({ entries: [], state: "loading", change: "first" });
  const paging = useMemo(() => new GridPaging(repo, setList, (total) => reportTotal.current(total)), [repo]);

  const { search, includedTags, excludedTags, typeFilter, listFilter = null } = filters;
  useEffect(() => {
    paging.first(choosePageQuery({ search, includedTags, excludedTags, typeFilter, listFilter }));
  }, [paging, search, includedTags, excludedTags, typeFilter, listFilter]);

  const tagSensitive = dependsOnTags({ search, includedTags, excludedTags, typeFilter, listFilter });
  useEffect(() => {
    const sub = bus.subscribe((m) => {
      if (m.type === "gif:added" || m.type === "gif:removed" || (m.type === "tags:changed" && tagSensitive)) {
        paging.libraryChanged(isScrolledDown.current());
      }
    });
    return () => sub.unsubscribe();
  }, [bus, paging, tagSensitive]);

  const more = useCallback(() => paging.more(), [paging]);
  return { list, more };
}
