// The library grid: square thumbnails of the entries matching the search and
// filters, loaded a page at a time as the user scrolls.
import { AnimatePresence } from "framer-motion";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useBus } from "../../app/bus";
import { useAppDir } from "../../app/contexts";
import type { TypeFilter } from "../../library/repository";
import { useRepository } from "../../library/useRepository";
import { useSettings } from "../../settings/SettingsStoreContext";
import { Card, type CardActions } from "../grid/Card";
import { columnCount } from "../grid/columns";
import { nextIndex } from "../grid/navigation";
import { usePagedEntries } from "../grid/usePagedEntries";
import { useWindowWidth } from "../grid/useWindowWidth";

export type { CardActions };

export interface GridProps {
  includedTags: string[];
  excludedTags: string[];
  typeFilter: TypeFilter | null;
  search: string;
  onCardSelect: (uuid: string) => void;
  onQueryTotalChange: (total: number) => void;
  cardActions?: CardActions;
  /** The entry open in the inspector; when it closes, the focus returns to its card. */
  inspected?: string | null;
}

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

export function Grid({
  includedTags,
  excludedTags,
  typeFilter,
  search,
  onCardSelect,
  onQueryTotalChange,
  cardActions,
  inspected = null,
}: GridProps) {
  const repo = useRepository();
  const bus = useBus();
  const dataDir = useAppDir();
  const { gridSize } = useSettings();
  const columns = columnCount(gridSize, useWindowWidth());
  const gridRef = useRef<HTMLDivElement>(null);

  const filters = useMemo(
    () => ({ search, includedTags, excludedTags, typeFilter }),
    [search, includedTags, excludedTags, typeFilter],
  );
  const { entries, state } = usePagedEntries(repo, bus, filters, onQueryTotalChange, gridRef);

  // Roving focus: one card is in the tab order, the one last focused.
  const [focused, setFocused] = useState<string | null>(null);
  const tabbable = focused !== null && entries.includes(focused) ? focused : (entries[0] ?? null);

  const focusCard = useCallback((uuid: string) => {
    const el = gridRef.current?.querySelector<HTMLElement>(`[role="gridcell"][data-uuid="${uuid}"]`);
    el?.focus();
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const cell = (e.target as HTMLElement).closest<HTMLElement>('[role="gridcell"]');
    const current = cell?.dataset.uuid ? entries.indexOf(cell.dataset.uuid) : -1;
    const scroller = scrollParent(gridRef.current);
    const cellHeight = cell?.getBoundingClientRect().width || 1;
    const rowsPerPage = scroller ? Math.floor(scroller.clientHeight / cellHeight) : 1;
    const target = nextIndex(e.key, Math.max(0, current), entries.length, columns, rowsPerPage);
    if (target === null) return;
    e.preventDefault();
    if (scroller && (e.key === "Home" || e.key === "End")) scroller.scrollTop = e.key === "Home" ? 0 : scroller.scrollHeight;
    focusCard(entries[target]);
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

  const onSelect = useCallback(
    (uuid: string) => {
      setFocused(uuid);
      onCardSelect(uuid);
    },
    [onCardSelect],
  );

  const empty = state !== "loading" && entries.length === 0;
  const filtered = search !== "" || includedTags.length > 0 || excludedTags.length > 0 || typeFilter !== null;

  return (
    <div className="pb-[40px]">
      <div
        ref={gridRef}
        role="grid"
        aria-label="Library"
        aria-colcount={columns}
        className="grid"
        style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
        onKeyDown={onKeyDown}
        onFocus={(e) => {
          const uuid = (e.target as HTMLElement).dataset.uuid;
          if (uuid) setFocused(uuid);
        }}
      >
        <AnimatePresence initial>
          {entries.map((uuid, i) => (
            <Card
              key={uuid}
              uuid={uuid}
              placement={`${i % columns} ${Math.floor(i / columns)} ${columns}`}
              tabbable={uuid === tabbable}
              repo={repo}
              dataDir={dataDir}
              actions={cardActions}
              onSelect={onSelect}
            />
          ))}
        </AnimatePresence>
      </div>
      {empty && (
        <p role="status" className="px-8 pt-24 text-center text-sm text-foreground/60">
          {!filtered
            ? "Drop GIFs or images here, or choose File › Import..."
            : search !== ""
              ? `No entries match “${search}”.`
              : "No entries match these filters."}
        </p>
      )}
    </div>
  );
}
