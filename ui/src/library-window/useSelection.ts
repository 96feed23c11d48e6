// The library window's selection in React: one Selection per window, the
// source of the window actions' targets, and the actions that work on it
// (Select All, Clear Selection, Add Tags..., Remove Tags...).
//
// What stays selected: a change of search or filters clears the selection
// (what is selected is always among what the grid lists), and entries that
// leave the library leave it.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { toast } from "sonner";
import { useBus } from "../app/bus";
import { errorText } from "../app/failure";
import { useRepository } from "../library/useRepository";
import { choosePageQuery, type GridFilters } from "./grid/query";
import { Selection } from "./grid/selection";
import { useWindowAction, type EntryRef, type WindowActions } from "./window-actions";

/** The tag dialog's errand: add to or remove from these entries. */
export interface TagErrand {
  mode: "add" | "remove";
  targets: EntryRef[];
}

export interface SelectionState {
  selection: Selection;
  /** How many entries are selected, for the counts text. */
  count: number;
  errand: TagErrand | null;
  closeErrand: () => void;
}

export function useSelection(
  actions: WindowActions,
  filters: GridFilters,
  /** The grid is covered (the inspector, the Duplicates view): Escape is theirs, and Select All would pick what no one sees. */
  inspecting: boolean,
): SelectionState {
  const repo = useRepository();
  const bus = useBus();
  const [selection] = useState(() => new Selection());
  const count = useSyncExternalStore(selection.subscribe, () => selection.size);
  const [errand, setErrand] = useState<TagErrand | null>(null);

  useEffect(() => {
    actions.setTargetSource({
      targets: () => selection.targets(),
      targetsFor: (entry) => selection.targetsFor(entry),
      focused: () => selection.focused(),
    });
    return () => actions.setTargetSource(null);
  }, [actions, selection]);

  // A new search or filter: nothing stays selected, and a Select All still
  // reading the previous list's matches is dropped.
  const query = useMemo(() => choosePageQuery(filters), [filters]);
  const generation = useRef(0);
  const firstQuery = useRef(true);
  useEffect(() => {
    generation.current++;
    if (firstQuery.current) {
      firstQuery.current = false;
      return;
    }
    selection.clear();
  }, [query, selection]);

  // Entries deleted (here or by another window's repair) leave the selection.
  useEffect(() => {
    const sub = bus.subscribe((m) => {
      if (m.type !== "gif:removed" || selection.size === 0) return;
      const asked = selection.uuids();
      repo.knownEntries(asked).then(
        (known) => {
          const checked = new Set(asked);
          selection.retain((uuid) => known.has(uuid) || !checked.has(uuid));
        },
        (e) => console.error("could not check the selection", e),
      );
    });
    return () => sub.unsubscribe();
  }, [bus, repo, selection]);

  useWindowAction("select-all", () => {
    if (inspecting) return false;
    const gen = generation.current;
    repo.matchingEntries(query).then(
      (entries) => {
        if (gen === generation.current) selection.replace(entries);
      },
      (e: unknown) => {
        console.error("select all failed", e);
        toast.error(`Could not select all entries: ${errorText(e)}`, { dismissible: true });
      },
    );
  });
  useWindowAction("clear-selection", () => (inspecting ? false : selection.clear()));

  const tagErrand = (mode: TagErrand["mode"]) => (targets?: EntryRef[]) => {
    const list = targets ?? actions.targets();
    if (list.length === 0) return false;
    setErrand({ mode, targets: list });
  };
  useWindowAction("add-tags", tagErrand("add"));
  useWindowAction("remove-tags", tagErrand("remove"));

  return { selection, count, errand, closeErrand: () => setErrand(null) };
}
