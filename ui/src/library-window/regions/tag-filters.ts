// What a click on a tag in the sidebar does to the included and excluded
// tags, and how the tag list falls into groups. Kept free of React so the
// rules can be read (and tested) as a table.

export interface TagMarks {
  included: string[];
  excluded: string[];
}

/** What a click on a tag asks for, read from the modifier keys held. */
export type TagClick = "toggle-exclude" | "toggle-include" | "only";

export interface ModifierState {
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

/** True in a web view on macOS, where Command and Option are the modifiers people reach for. */
export function onMac(): boolean {
  return typeof navigator !== "undefined" && /^Mac/i.test(navigator.platform);
}

/**
 * Option (Alt) toggles exclusion, Command (Ctrl outside macOS) toggles
 * inclusion. Window managers on Linux often take Alt-click for themselves
 * (moving the window), so Shift toggles exclusion as well, everywhere.
 * Exclusion is tested first, so both held together exclude.
 */
export function clickKind(keys: ModifierState, mac = onMac()): TagClick {
  if (keys.altKey || keys.shiftKey) return "toggle-exclude";
  if (mac ? keys.metaKey : keys.ctrlKey) return "toggle-include";
  return "only";
}

/** The hint on the "Tags" heading, in the platform's own key names. */
export function tagsHint(mac = onMac()): string {
  return mac ? "⌘-click to add, ⌥- or Shift-click to exclude" : "Ctrl-click to add, Alt- or Shift-click to exclude";
}

function toggled(list: string[], tag: string): string[] {
  return list.includes(tag) ? list.filter((t) => t !== tag) : [...list, tag];
}

/**
 * The marks after a click, and which of the two lists to report, in the
 * order they are reported. A plain click on an included tag clears both;
 * on any other tag it makes that tag the only included one.
 */
export function applyTagClick(marks: TagMarks, tag: string, kind: TagClick): { marks: TagMarks; report: Array<keyof TagMarks> } {
  switch (kind) {
    case "toggle-exclude":
      return { marks: { ...marks, excluded: toggled(marks.excluded, tag) }, report: ["excluded"] };
    case "toggle-include":
      return { marks: { ...marks, included: toggled(marks.included, tag) }, report: ["included"] };
    case "only":
      return marks.included.includes(tag)
        ? { marks: { included: [], excluded: [] }, report: ["included", "excluded"] }
        : { marks: { included: [tag], excluded: [] }, report: ["included", "excluded"] };
  }
}

/** The first character of a tag, a whole code point so that emoji group as one. */
function firstCharacter(tag: string): string {
  for (const c of tag) return c;
  return "";
}

/**
 * Groups tags by their exact first character: the groups of the digits 0-9
 * first, in digit order, then the others in the order their first tag comes
 * in the list. Tags keep their list order inside a group.
 */
export function groupByFirstCharacter(tags: string[]): string[][] {
  const groups = new Map<string, string[]>();
  for (const tag of tags) {
    const key = firstCharacter(tag);
    const group = groups.get(key);
    if (group) group.push(tag);
    else groups.set(key, [tag]);
  }
  const isDigit = (c: string) => c >= "0" && c <= "9" && c.length === 1;
  const keys = [...groups.keys()];
  const digits = keys.filter(isDigit).sort();
  const others = keys.filter((k) => !isDigit(k));
  return [...digits, ...others].map((k) => groups.get(k)!);
}
