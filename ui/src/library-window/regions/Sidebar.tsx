// Tag and type filters at the left of the content area. The panel comes and
// goes with `show`, but this component stays mounted with the library window,
// so the marks and the tag list outlive a closed panel.
import clsx from "clsx";
import { AnimatePresence, motion } from "framer-motion";
import { useCallback, useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { ModalBox, ModalButtons } from "../../appearance/ModalBox";
import { toast } from "sonner";
import { errorText } from "../../app/failure";
import { useBus } from "../../app/bus";
import type { TagCount, TypeFilter } from "../../library/repository";
import { useRepository } from "../../library/useRepository";
import { useSettings } from "../../settings/SettingsStoreContext";
import { invoke } from "../../shell/core";
import { showActionMenu, type MenuEntry } from "../card-actions";
import type { ListFilter } from "../grid/query";
import { useRovingChips, type RovingProps } from "./roving-chips";
import { applyTagClick, clickKind, groupByFirstCharacter, tagsHint, type TagClick, type TagMarks } from "./tag-filters";

export interface SidebarProps {
  show: boolean;
  onIncludedChange: (tags: string[]) => void;
  onExcludedChange: (tags: string[]) => void;
  typeFilter: TypeFilter | null;
  setTypeFilter: (filter: TypeFilter | null) => void;
  listFilter?: ListFilter | null;
  setListFilter?: (filter: ListFilter | null) => void;
  /** Whether the Duplicates view is open, and its switch. */
  duplicates?: boolean;
  onDuplicatesChange?: (open: boolean) => void;
}

const WIDTH = 300;
const motionTiming = { duration: 0.3, ease: [0.25, 0.1, 0.35, 1] };
/** Above this many tags a filter field helps find one. */
const FILTER_FIELD_FROM = 21;

/** Every tag of the library with its count, read again whenever the tags change. */
function useTagList(): TagCount[] {
  const repo = useRepository();
  const bus = useBus();
  const [tags, setTags] = useState<TagCount[]>([]);
  const requested = useRef(0);

  useEffect(() => {
    let active = true;
    const load = () => {
      const id = ++requested.current;
      repo.listTagCounts().then(
        (list) => {
          // Two reloads close together may answer out of order; the later request wins.
          if (active && id === requested.current) setTags(list ?? []);
        },
        (e) => console.error(e),
      );
    };
    load();
    const sub = bus.subscribe((m) => {
      if (m.type === "tags:changed") load();
    });
    return () => {
      active = false;
      sub.unsubscribe();
    };
  }, [repo, bus]);

  return tags;
}

function Heading({ children, title }: { children: ReactNode; title?: string }) {
  return (
    <h2 className="pb-1 pl-3 pt-3 text-[12px] font-semibold text-nord3 dark:text-nord4" title={title}>
      {children}
    </h2>
  );
}

interface ChipProps {
  label: string;
  /** A chosen type or an included tag: pressed, with a border. */
  chosen: boolean;
  /** An excluded tag: struck through. */
  excluded?: boolean;
  /** The tag's own text, for a tag chip. */
  tag?: string;
  /** How many entries carry the tag, shown after it. */
  count?: number;
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
  onContextMenu?: (e: MouseEvent<HTMLButtonElement>) => void;
  /** The chip's place in the sidebar's one tab stop (see useRovingChips). */
  roving: RovingProps;
}

const entries = (n: number) => (n === 1 ? "1 entry" : `${n} entries`);

function Chip({ label, chosen, excluded, tag, count, onClick, onContextMenu, roving }: ChipProps) {
  return (
    <button
      type="button"
      {...roving}
      data-tag={tag}
      aria-pressed={chosen}
      aria-label={label}
      title={count === undefined ? undefined : `${label}: ${entries(count)}`}
      data-excluded={excluded || undefined}
      onClick={onClick}
      onContextMenu={onContextMenu}
      className={clsx(
        "mb-1 mr-1 inline-block rounded-sm border p-1 align-top text-[12px] font-light leading-none outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-nord10",
        chosen ? "border-border" : "border-transparent",
        excluded && "line-through",
      )}
    >
      {label}
      {count !== undefined && (
        <span aria-hidden className="ml-1 tabular-nums text-foreground/75" data-testid="tag-count">
          {count}
        </span>
      )}
    </button>
  );
}

const TYPES: Array<{ label: string; value: TypeFilter }> = [
  { label: "Animated", value: "animated" },
  { label: "Image", value: "image" },
];

// The lists that "!tag" and "!des" give in the search field, as chips.
const LISTS: Array<{ label: string; value: ListFilter }> = [
  { label: "Untagged", value: "noTags" },
  { label: "No description", value: "noDescription" },
];

/** The tag's place in the marks after a rename (merged into `to`) or a deletion (`to` null). */
function replaced(list: string[], from: string, to: string | null): string[] {
  if (!list.includes(from)) return list;
  const next = list.flatMap((t) => (t === from ? (to === null ? [] : [to]) : [t]));
  return next.filter((t, i) => next.indexOf(t) === i);
}

export function Sidebar({
  show,
  onIncludedChange,
  onExcludedChange,
  typeFilter,
  setTypeFilter,
  listFilter = null,
  setListFilter = () => {},
  duplicates = false,
  onDuplicatesChange,
}: SidebarProps) {
  const { groupTags } = useSettings();
  const repo = useRepository();
  const tags = useTagList();
  const [marks, setMarks] = useState<TagMarks>({ included: [], excluded: [] });
  const [filterText, setFilterText] = useState("");
  const [renaming, setRenaming] = useState<string | null>(null);
  // Clicks can follow each other faster than renders; each one builds on the last.
  const current = useRef(marks);

  const setAndReport = useCallback(
    (next: TagMarks, report: Array<keyof TagMarks>) => {
      current.current = next;
      setMarks(next);
      for (const list of report) (list === "included" ? onIncludedChange : onExcludedChange)(next[list]);
    },
    [onIncludedChange, onExcludedChange],
  );

  const onTagClick = useCallback(
    (tag: string, kind: TagClick) => {
      const { marks: next, report } = applyTagClick(current.current, tag, kind);
      setAndReport(next, report);
    },
    [setAndReport],
  );

  /** A tag renamed or deleted: the marks follow it, and only a list that changed is reported. */
  const retag = useCallback(
    (from: string, to: string | null) => {
      const before = current.current;
      const next = { included: replaced(before.included, from, to), excluded: replaced(before.excluded, from, to) };
      setAndReport(next, (["included", "excluded"] as const).filter((l) => next[l] !== before[l]));
    },
    [setAndReport],
  );

  const onTagMenu = (tag: string, count: number, e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const m = current.current;
    const menu: MenuEntry[] = [
      { label: "Include", action: () => m.included.includes(tag) || onTagClick(tag, "toggle-include") },
      { label: "Exclude", action: () => m.excluded.includes(tag) || onTagClick(tag, "toggle-exclude") },
      "separator",
      { label: "Rename...", action: () => setRenaming(tag) },
      {
        label: "Delete Tag...",
        action: () => {
          (async () => {
            const message = `Delete the tag “${tag}” from ${entries(count)}? The entries stay in the library.`;
            if (!(await invoke("plugin:dialog|ask", { message, title: "Delete Tag" }))) return;
            await repo.deleteTag(tag);
            retag(tag, null);
          })().catch((err: unknown) => {
            console.error("delete tag failed", tag, err);
            toast.error(`Could not delete the tag “${tag}”: ${errorText(err)}`, { dismissible: true });
          });
        },
      },
    ];
    showActionMenu(menu).catch((err) => console.error("tag menu failed", tag, err));
  };

  const rename = (from: string, to: string) => {
    setRenaming(null);
    if (to === from) return;
    repo.renameTag(from, to).then(
      (now) => retag(from, now),
      (err: unknown) => {
        console.error("rename tag failed", from, err);
        toast.error(`Could not rename the tag “${from}”: ${errorText(err)}`, { dismissible: true });
      },
    );
  };

  const chosenFilter = marks.included.length > 0 || marks.excluded.length > 0 || typeFilter !== null || listFilter !== null;
  const clearFilters = () => {
    setAndReport({ included: [], excluded: [] }, ["included", "excluded"]);
    setTypeFilter(null);
    setListFilter(null);
  };

  const needle = tags.length >= FILTER_FIELD_FROM ? filterText.trim().toLowerCase() : "";
  const shown = needle ? tags.filter((t) => t.tag.toLowerCase().includes(needle)) : tags;
  const countOf = new Map(shown.map((t) => [t.tag, t.count]));

  const tagChip = (tag: string) => (
    <Chip
      key={tag}
      tag={tag}
      label={tag}
      count={countOf.get(tag)}
      chosen={marks.included.includes(tag)}
      excluded={marks.excluded.includes(tag)}
      onClick={(e) => onTagClick(tag, clickKind(e))}
      onContextMenu={(e) => onTagMenu(tag, countOf.get(tag) ?? 0, e)}
      roving={roving.chip("tag:" + tag)}
    />
  );
  const names = shown.map((t) => t.tag);
  // The chips are one tab stop; the arrow keys move among them.
  const roving = useRovingChips([
    ...TYPES.map((t) => "type:" + t.value),
    ...LISTS.map((l) => "list:" + l.value),
    ...(onDuplicatesChange ? ["duplicates"] : []),
    ...names.map((t) => "tag:" + t),
  ]);

  return (
    <>
      <AnimatePresence initial={false}>
        {show && (
          <motion.aside
            key="sidebar"
            aria-label="Sidebar"
            className="h-full shrink-0 grow-0 overflow-y-auto overflow-x-hidden"
            initial={{ width: 0 }}
            animate={{ width: WIDTH }}
            exit={{ width: 0 }}
            transition={motionTiming}
          >
            {/* Fixed inner widths keep the chips from reflowing while the panel widens or narrows. */}
            <div className="w-[300px] pb-[40px]" onKeyDown={roving.onKeyDown}>
              <div className="flex flex-row items-end justify-between pr-2">
                <Heading>Types</Heading>
                {chosenFilter && (
                  <button
                    type="button"
                    onClick={clearFilters}
                    className="rounded-sm px-1 text-[12px] text-foreground/75 hover:bg-accent hover:text-foreground"
                  >
                    Clear filters
                  </button>
                )}
              </div>
              <div className="min-w-[284px] px-2" data-testid="type-chips">
                {TYPES.map(({ label, value }) => (
                  <Chip
                    key={value}
                    label={label}
                    chosen={typeFilter === value}
                    onClick={() => setTypeFilter(typeFilter === value ? null : value)}
                    roving={roving.chip("type:" + value)}
                  />
                ))}
                {LISTS.map(({ label, value }) => (
                  <Chip
                    key={value}
                    label={label}
                    chosen={listFilter === value}
                    onClick={() => setListFilter(listFilter === value ? null : value)}
                    roving={roving.chip("list:" + value)}
                  />
                ))}
                {onDuplicatesChange && (
                  <Chip label="Duplicates" chosen={duplicates} onClick={() => onDuplicatesChange(!duplicates)} roving={roving.chip("duplicates")} />
                )}
              </div>
              <Heading title={tagsHint()}>Tags</Heading>
              {tags.length >= FILTER_FIELD_FROM && (
                <div className="min-w-[284px] px-2 pb-2">
                  <input
                    type="search"
                    aria-label="Filter tags"
                    placeholder="Filter tags"
                    spellCheck={false}
                    value={filterText}
                    onChange={(e) => setFilterText(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === "Escape" && filterText !== "") {
                        e.stopPropagation();
                        setFilterText("");
                      }
                    }}
                    className="h-[24px] w-full rounded-md border border-input bg-transparent px-[4px] text-[12px] outline-none focus-visible:ring-1 focus-visible:ring-ring"
                  />
                </div>
              )}
              {groupTags ? (
                groupByFirstCharacter(names).map((group) => (
                  <div key={group[0]} data-testid="tag-group" className="mb-2 min-w-[284px] px-2">
                    {group.map(tagChip)}
                  </div>
                ))
              ) : (
                <div className="min-w-[284px] px-2">{names.map(tagChip)}</div>
              )}
            </div>
          </motion.aside>
        )}
      </AnimatePresence>
      {renaming !== null && <RenameTagDialog tag={renaming} onRename={(to) => rename(renaming, to)} onCancel={() => setRenaming(null)} />}
    </>
  );
}

/**
 * Asks for a tag's new text, over the window. Enter or Rename applies a text
 * that is not blank; Escape, Cancel or a click beside the box closes it.
 */
function RenameTagDialog({ tag, onRename, onCancel }: { tag: string; onRename: (to: string) => void; onCancel: () => void }) {
  const [text, setText] = useState(tag);
  const to = text.trim();
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const submit = () => {
    if (to !== "") onRename(to);
  };
  return (
    <ModalBox titleId="rename-tag-title" onClose={onCancel} className="w-[320px] p-4">
      <h2 id="rename-tag-title" className="mb-3 text-[14px] font-medium">
        Rename “{tag}”
      </h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <input
          ref={input}
          aria-label="New name"
          spellCheck={false}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            submit();
          }}
          className="h-[28px] w-full rounded-md border border-input bg-transparent px-2 text-[14px] outline-none focus-visible:ring-1 focus-visible:ring-ring"
        />
        <p className="mt-2 text-[12px] text-foreground/75">A tag of the same text (in any case) takes in this one.</p>
        <ModalButtons onCancel={onCancel} label="Rename" disabled={to === ""} />
      </form>
    </ModalBox>
  );
}
