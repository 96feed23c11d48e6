// The library grid: square thumbnails of the entries matching the search and
// filters, loaded a page at a time as the user scrolls. Only the rows near the
// viewport are mounted; every row is one cell high and every cell is square,
// so the layout is known before any image arrives.
import { useVirtualizer } from "@tanstack/react-virtual";
import { AnimatePresence } from "framer-motion";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent, type ReactElement, type ReactNode } from "react";
import { useBus } from "../../app/bus";
import { useAppDir } from "../../app/contexts";
import type { GridEntry, TypeFilter } from "../../library/repository";
import { useRepository } from "../../library/useRepository";
import { useSettings } from "../../settings/SettingsStoreContext";
import { Card, type CardActions } from "../grid/Card";
import { columnCount } from "../grid/columns";
import { nextIndex } from "../grid/navigation";
import { PAGE_SIZE, choosePageQuery, type ListFilter } from "../grid/query";
import { usePagedEntries } from "../grid/usePagedEntries";
import type { ClickKind, Selection } from "../grid/selection";
import { useWindowWidth } from "../grid/useWindowWidth";
import { usePublishGridList } from "../preview/grid-list";

export type { CardActions };

export interface GridProps {
  includedTags: string[];
  listFilter?: ListFilter | null;
  excludedTags: string[];
  typeFilter: TypeFilter | null;
  search: string;
  onCardSelect: (uuid: string) => void;
  onQueryTotalChange: (total: number) => void;
  cardActions?: CardActions;
  /** The entry open in the inspector; when it closes, the focus returns to its card. */
  inspected?: string | null;
  /** Called once per mount, when the first page's thumbnails in view have been painted (or the first page came back empty or failed). */
  onFirstPagePainted?: () => void;
  /** Shown, centred, in place of the grid while the library has no entries at all (no search or filter). */
  emptyLibrary?: ReactNode;
  /** The window's selection: marked on the cards, changed by modifier clicks and Shift with the arrows. */
  selection?: Selection;
}

/** Rows mounted beyond each edge of the viewport. */
const OVERSCAN_ROWS = 2;

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

export function Grid({
  includedTags,
  excludedTags,
  typeFilter,
  listFilter = null,
  search,
  onCardSelect,
  onQueryTotalChange,
  cardActions,
  inspected = null,
  onFirstPagePainted,
  emptyLibrary,
  selection,
}: GridProps) {
  const repo = useRepository();
  const bus = useBus();
  const dataDir = useAppDir();
  const { gridSize } = useSettings();
  const columns = columnCount(gridSize, useWindowWidth());
  const gridRef = useRef<HTMLDivElement>(null);

  // The scrolling grid area and the grid's width, which gives the cell's side.
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const grid = gridRef.current;
    if (!grid) return;
    setScroller(scrollParent(grid));
    const measure = () => setWidth(grid.clientWidth);
    measure();
    const resized = new ResizeObserver(measure);
    resized.observe(grid);
    return () => resized.disconnect();
  }, []);
  const cell = width / columns;

  const place = useRef({ scroller, cell });
  place.current = { scroller, cell };
  // Scrolled down: the first row is out of view. A library change then keeps the user's place.
  const scrolledDown = useCallback(() => {
    const { scroller: s, cell: c } = place.current;
    return !!s && c > 0 && s.scrollTop >= c;
  }, []);

  const filters = useMemo(
    () => ({ search, includedTags, excludedTags, typeFilter, listFilter }),
    [search, includedTags, excludedTags, typeFilter, listFilter],
  );
  const { list, more } = usePagedEntries(repo, bus, filters, onQueryTotalChange, scrolledDown);
  const { entries, state, change, error } = list;

  // Where each listed entry is, and which entries are new to the list (they
  // fade in when their card first mounts; a card mounted again by scrolling does not).
  const known = useRef({ entries: [] as GridEntry[], index: new Map<string, number>(), fresh: new Set<string>() });
  const index = useMemo(() => {
    const k = known.current;
    const appended = change === "more" && entries.length >= k.entries.length && k.entries.every((e, i) => entries[i] === e);
    const next = appended ? k.index : new Map<string, number>();
    const from = appended ? k.entries.length : 0;
    for (let i = from; i < entries.length; i++) {
      const uuid = entries[i].uuid;
      if (!k.index.has(uuid)) k.fresh.add(uuid);
      next.set(uuid, i);
    }
    if (!appended) for (const uuid of k.fresh) if (!next.has(uuid)) k.fresh.delete(uuid);
    k.entries = entries;
    k.index = next;
    return next;
  }, [entries, change]);

  const rowCount = Math.ceil(entries.length / columns);
  const virtualizer = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scroller,
    estimateSize: () => cell || 1,
    overscan: OVERSCAN_ROWS,
    useFlushSync: false,
  });
  useLayoutEffect(() => virtualizer.measure(), [virtualizer, cell]);
  const rows = cell > 0 ? virtualizer.getVirtualItems() : [];

  // Flying past: more than half a row since the last render, while scrolling. Cards mounted then
  // wait with their thumbnails until the grid slows or stops (the virtualiser reports the stop a
  // moment after the last scroll), so a fling does not fetch and decode images no one sees.
  const offset = virtualizer.scrollOffset ?? 0;
  const lastOffset = useRef(offset);
  const flying = virtualizer.isScrolling && cell > 0 && Math.abs(offset - lastOffset.current) >= cell / 2;
  lastOffset.current = offset;

  // The loaded range read again while scrolled down: the row at the top of
  // the view keeps its place on screen, following the card in its middle.
  const shown = useRef(entries);
  useLayoutEffect(() => {
    const before = shown.current;
    shown.current = entries;
    if (change !== "reload" || before === entries || !scroller || !(cell > 0)) return;
    const topRow = Math.floor((scroller.scrollTop + cell / 2) / cell);
    for (let i = topRow * columns + Math.floor(columns / 2); i < before.length; i++) {
      const now = index.get(before[i].uuid);
      if (now === undefined) continue;
      const rowsMoved = Math.floor(now / columns) - Math.floor(i / columns);
      if (rowsMoved !== 0) scroller.scrollTop += rowsMoved * cell;
      break;
    }
  }, [entries, change, index, scroller, cell, columns]);

  // Loading more: when the mounted rows come within half a page of the end of the list. Less than
  // the rows a page adds, so that one sitting at the end loads one page, not page after page.
  const lastRow = rows.length ? rows[rows.length - 1].index : -1;
  const nearEnd = state === "ready" && rowCount > 0 && lastRow >= rowCount - Math.max(1, Math.floor(PAGE_SIZE / columns / 2));
  useEffect(() => {
    if (nearEnd) more();
  }, [nearEnd, entries.length, more]);

  // Roving focus: one card is in the tab order, the one last focused (or, when
  // that one is not mounted, the first mounted one).
  const [focused, setFocused] = useState<string | null>(null);
  const tabbableIndex = focused !== null && index.has(focused) ? index.get(focused)! : 0;
  const firstMounted = rows.length ? rows[0].index * columns : 0;
  const lastMounted = rows.length ? Math.min(entries.length, (lastRow + 1) * columns) - 1 : -1;
  const tabbable = tabbableIndex >= firstMounted && tabbableIndex <= lastMounted ? tabbableIndex : firstMounted;

  // The selection follows the loaded list and the focus; the cards follow the selection.
  const noSelection = useCallback(() => () => {}, []);
  useSyncExternalStore(selection?.subscribe ?? noSelection, selection?.snapshot ?? (() => 0));
  useEffect(() => selection?.setListed(entries), [selection, entries]);
  useEffect(() => {
    const i = focused !== null ? index.get(focused) : undefined;
    selection?.setFocused(i !== undefined ? entries[i] : null);
  }, [selection, focused, index, entries]);

  // A card to focus once it is mounted: its row is scrolled into view first.
  const pendingFocus = useRef<string | null>(null);
  const [, askFocus] = useState(0);
  const focusCard = useCallback((uuid: string) => {
    pendingFocus.current = uuid;
    askFocus((n) => n + 1);
  }, []);
  useLayoutEffect(() => {
    const uuid = pendingFocus.current;
    if (uuid === null) return;
    const el = gridRef.current?.querySelector<HTMLElement>(`[role="gridcell"][data-uuid="${uuid}"]`);
    if (el) {
      pendingFocus.current = null;
      el.focus();
      return;
    }
    const i = index.get(uuid);
    if (i === undefined || !(cell > 0)) {
      if (i === undefined) pendingFocus.current = null;
      return;
    }
    virtualizer.scrollToIndex(Math.floor(i / columns), { align: "auto" });
  });

  usePublishGridList(entries, index, more, focusCard, gridRef);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const cellEl = (e.target as HTMLElement).closest<HTMLElement>('[role="gridcell"]');
    const current = cellEl?.dataset.uuid ? (index.get(cellEl.dataset.uuid) ?? -1) : -1;
    const rowsPerPage = scroller && cell > 0 ? Math.floor(scroller.clientHeight / cell) : 1;
    const target = nextIndex(e.key, Math.max(0, current), entries.length, columns, rowsPerPage);
    if (target === null) return;
    e.preventDefault();
    if (scroller && (e.key === "Home" || e.key === "End")) scroller.scrollTop = e.key === "Home" ? 0 : scroller.scrollHeight;
    if (e.shiftKey && current >= 0) selection?.extend(entries[current], entries[target]);
    else selection?.setAnchor(entries[target].uuid);
    focusCard(entries[target].uuid);
  };

  // Back from the inspector: the card that was opened gets the focus again.
  const lastInspected = useRef<string | null>(null);
  useEffect(() => {
    if (inspected !== null) {
      lastInspected.current = inspected;
      return;
    }
    const uuid = lastInspected.current;
    lastInspected.current = null;
    if (uuid !== null) focusCard(uuid);
  }, [inspected, focusCard]);

  // Read at the click, so the cards' handler stays the same while the list grows.
  const listNow = useRef({ index, entries });
  listNow.current = { index, entries };
  const onSelect = useCallback(
    (uuid: string, how?: ClickKind) => {
      setFocused(uuid);
      const i = listNow.current.index.get(uuid);
      if (selection && i !== undefined && how && (how.toggle || how.range)) return selection.click(listNow.current.entries[i], how);
      selection?.setAnchor(uuid);
      onCardSelect(uuid);
    },
    [onCardSelect, selection],
  );

  const cards: ReactElement[] = [];
  for (const row of rows) {
    const end = Math.min(entries.length, (row.index + 1) * columns);
    for (let i = row.index * columns; i < end; i++) {
      const { uuid, extension } = entries[i];
      cards.push(
        <Card
          key={uuid}
          uuid={uuid}
          extension={extension}
          row={row.index + 1}
          col={(i % columns) + 1}
          x={(i % columns) * cell}
          y={row.index * cell}
          size={cell}
          fresh={known.current.fresh.has(uuid)}
          load={!flying}
          tabbable={i === tabbable}
          selected={selection?.has(uuid)}
          dataDir={dataDir}
          actions={cardActions}
          onSelect={onSelect}
        />,
      );
    }
  }
  // Mounted once: from now on these cards come back without fading in.
  useEffect(() => {
    const fresh = known.current.fresh;
    if (fresh.size === 0) return;
    for (const c of cards) fresh.delete(c.key as string);
  });

  // First paint: the first page's thumbnails in view decoded and on screen.
  const firstPainted = useRef(onFirstPagePainted);
  firstPainted.current = onFirstPagePainted;
  const paintReported = useRef(false);
  useEffect(() => {
    if (paintReported.current || state === "loading") return;
    const report = () => firstPainted.current?.();
    // Nothing to paint: no entries, no page, or no room for cells.
    if (state === "failed" || entries.length === 0 || !(cell > 0)) {
      paintReported.current = true;
      report();
      return;
    }
    const images = [...(gridRef.current?.querySelectorAll("img") ?? [])];
    if (images.length === 0) return;
    paintReported.current = true;
    void Promise.allSettled(images.map((img) => img.decode()))
      .then(nextFrame)
      .then(nextFrame)
      .then(report);
  });

  const empty = state !== "loading" && entries.length === 0;
  const filtered = search !== "" || includedTags.length > 0 || excludedTags.length > 0 || typeFilter !== null || listFilter !== null;

  return (
    <div className="pb-[40px]">
      <div
        ref={gridRef}
        role="grid"
        aria-label="Library"
        aria-colcount={columns}
        aria-rowcount={rowCount}
        aria-multiselectable={selection ? true : undefined}
        data-entries={entries.length}
        data-selected={selection?.size}
        className="relative [contain:size_layout_style] [overflow-anchor:none]"
        style={{ height: cell > 0 ? rowCount * cell : 0 }}
        onKeyDown={onKeyDown}
        onFocus={(e) => {
          const uuid = (e.target as HTMLElement).dataset.uuid;
          if (uuid) setFocused(uuid);
        }}
      >
        {/* Cards do not take part in layout (they are placed absolutely), and a stable presence
            context keeps the memoised cards from rendering again whenever the grid does. */}
        <AnimatePresence initial custom={index} presenceAffectsLayout={false}>
          {cards}
        </AnimatePresence>
      </div>
      {empty && !filtered && emptyLibrary && state !== "failed" ? (
        <div className="flex min-h-[calc(100vh-120px)] items-center justify-center px-8">{emptyLibrary}</div>
      ) : empty && (
        <p role="status" data-testid="grid-message" className="px-8 pt-24 text-center text-sm text-foreground/75">
          {state === "failed" && error !== undefined
            ? choosePageQuery(filters).kind === "search"
              ? `Could not search for ${search}: ${error}`
              : `Could not list the entries: ${error}`
            : !filtered
              ? "Drop GIFs or images here, or choose File › Import..."
              : search !== ""
                ? `No entries match “${search}”.`
                : "No entries match these filters."}
        </p>
      )}
    </div>
  );
}
