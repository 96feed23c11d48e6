// Tag and type filters at the left of the content area. The panel comes and
// goes with `show`, but this component stays mounted with the library window,
// so the marks and the tag list outlive a closed panel.
import clsx from "clsx";
import { AnimatePresence, motion } from "framer-motion";
import { useCallback, useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { useBus } from "../../app/bus";
import type { TypeFilter } from "../../library/repository";
import { useRepository } from "../../library/useRepository";
import { useSettings } from "../../settings/SettingsStoreContext";
import { applyTagClick, clickKind, groupByFirstCharacter, tagsHint, type TagMarks } from "./tag-filters";

export interface SidebarProps {
  show: boolean;
  onIncludedChange: (tags: string[]) => void;
  onExcludedChange: (tags: string[]) => void;
  typeFilter: TypeFilter | null;
  setTypeFilter: (filter: TypeFilter | null) => void;
  /** Whether the Duplicates view is open, and its switch. */
  duplicates?: boolean;
  onDuplicatesChange?: (open: boolean) => void;
}

const WIDTH = 300;
const motionTiming = { duration: 0.3, ease: [0.25, 0.1, 0.35, 1] };

/** Every tag of the library, read again whenever the tags change. */
function useTagList(): string[] {
  const repo = useRepository();
  const bus = useBus();
  const [tags, setTags] = useState<string[]>([]);
  const requested = useRef(0);

  useEffect(() => {
    let active = true;
    const load = () => {
      const id = ++requested.current;
      repo.listTags().then(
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
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
}

function Chip({ label, chosen, excluded, tag, onClick }: ChipProps) {
  return (
    <button
      type="button"
      data-tag={tag}
      aria-pressed={chosen}
      data-excluded={excluded || undefined}
      onClick={onClick}
      className={clsx(
        "mb-1 mr-1 inline-block rounded-sm border p-1 align-top text-[12px] font-light uppercase leading-none hover:bg-accent",
        chosen ? "border-border" : "border-transparent",
        excluded && "line-through",
      )}
    >
      {label}
    </button>
  );
}

const TYPES: Array<{ label: string; value: TypeFilter }> = [
  { label: "Animated", value: "animated" },
  { label: "Image", value: "image" },
];

export function Sidebar({ show, onIncludedChange, onExcludedChange, typeFilter, setTypeFilter, duplicates = false, onDuplicatesChange }: SidebarProps) {
  const { groupTags } = useSettings();
  const tags = useTagList();
  const [marks, setMarks] = useState<TagMarks>({ included: [], excluded: [] });
  // Clicks can follow each other faster than renders; each one builds on the last.
  const current = useRef(marks);

  const onTagClick = useCallback(
    (tag: string, e: MouseEvent) => {
      const { marks: next, report } = applyTagClick(current.current, tag, clickKind(e));
      current.current = next;
      setMarks(next);
      for (const list of report) (list === "included" ? onIncludedChange : onExcludedChange)(next[list]);
    },
    [onIncludedChange, onExcludedChange],
  );

  const tagChip = (tag: string) => (
    <Chip
      key={tag}
      tag={tag}
      label={tag}
      chosen={marks.included.includes(tag)}
      excluded={marks.excluded.includes(tag)}
      onClick={(e) => onTagClick(tag, e)}
    />
  );

  return (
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
          <div className="w-[300px] pb-[40px]">
            <Heading>Types</Heading>
            <div className="min-w-[284px] px-2">
              {TYPES.map(({ label, value }) => (
                <Chip
                  key={value}
                  label={label}
                  chosen={typeFilter === value}
                  onClick={() => setTypeFilter(typeFilter === value ? null : value)}
                />
              ))}
              {onDuplicatesChange && <Chip label="Duplicates" chosen={duplicates} onClick={() => onDuplicatesChange(!duplicates)} />}
            </div>
            <Heading title={tagsHint()}>Tags</Heading>
            {groupTags ? (
              groupByFirstCharacter(tags).map((group) => (
                <div key={group[0]} data-testid="tag-group" className="mb-2 min-w-[284px] px-2">
                  {group.map(tagChip)}
                </div>
              ))
            ) : (
              <div className="min-w-[284px] px-2">{tags.map(tagChip)}</div>
            )}
          </div>
        </motion.aside>
      )}
    </AnimatePresence>
  );
}
