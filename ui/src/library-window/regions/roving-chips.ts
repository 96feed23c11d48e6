// Roving focus over a row of chips: the chips are one stop of the Tab key
// (the one last focused, else the first), and the arrow keys, Home and End
// move the focus among them. Each chip is known by a key of its own, so the
// stop stays on the same chip while the list around it changes.
import { useCallback, useState, type FocusEvent, type KeyboardEvent } from "react";

export interface RovingProps {
  tabIndex: number;
  "data-roving": string;
  onFocus: (e: FocusEvent<HTMLElement>) => void;
}

const MOVES: Record<string, (i: number, n: number) => number> = {
  ArrowRight: (i, n) => Math.min(n - 1, i + 1),
  ArrowDown: (i, n) => Math.min(n - 1, i + 1),
  ArrowLeft: (i) => Math.max(0, i - 1),
  ArrowUp: (i) => Math.max(0, i - 1),
  Home: () => 0,
  End: (_, n) => n - 1,
};

export function useRovingChips(keys: string[]) {
  const [current, setCurrent] = useState<string | null>(null);
  const stop = current !== null && keys.includes(current) ? current : keys[0];
  const chip = (key: string): RovingProps => ({
    tabIndex: key === stop ? 0 : -1,
    "data-roving": key,
    onFocus: () => setCurrent(key),
  });
  const onKeyDown = useCallback(
    (e: KeyboardEvent<HTMLElement>) => {
      const move = MOVES[e.key];
      const from = (e.target as HTMLElement).closest<HTMLElement>("[data-roving]");
      if (!move || !from || e.altKey || e.ctrlKey || e.metaKey) return;
      const all = [...e.currentTarget.querySelectorAll<HTMLElement>("[data-roving]")];
      const to = all[move(all.indexOf(from), all.length)];
      e.preventDefault();
      to?.focus();
    },
    [],
  );
  return { chip, onKeyDown };
}
