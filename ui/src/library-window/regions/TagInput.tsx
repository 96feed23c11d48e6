// The inspector's tag input: react-tag-autocomplete with its own texts,
// announcements and keys, ranked by match-sorter, dressed in the palette.
import clsx from "clsx";
import { X } from "lucide-react";
import { matchSorter } from "match-sorter";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  ReactTags,
  type ReactTagsAPI,
  type ClassNames,
  type OptionRendererProps,
  type Tag,
  type TagRendererProps,
  type TagSuggestion,
} from "react-tag-autocomplete";

/** A tag as the input holds it: the tag text as both value and label. */
export interface TagOption extends Tag {
  value: string;
  label: string;
}

export const tagOption = (tag: string): TagOption => ({ value: tag, label: tag });

const classNames: ClassNames = {
  root: "relative flex min-h-[42px] flex-wrap items-center gap-1 rounded-md border-2 border-border p-1 text-[16px] leading-normal",
  rootIsActive: "",
  rootIsDisabled: "opacity-50",
  rootIsInvalid: "",
  label: "sr-only",
  tagList: "contents",
  tagListItem: "inline-flex",
  tag: "group inline-flex items-center gap-1 rounded-[3px] bg-accent px-2 py-1.5 leading-none",
  tagName: "",
  // The entry takes the rest of the row and moves to a row of its own when
  // less is left than its placeholder needs, so "Add a tag" is never cut.
  comboBox: "inline-flex min-w-[12ch] flex-1",
  input: "w-full min-w-0 bg-transparent px-1 outline-none",
  listBox:
    "absolute left-0 top-full z-10 mt-[5px] max-h-[128px] w-[192px] overflow-y-auto rounded-md border border-nord4 bg-background shadow-lg",
  option: "cursor-default px-2 py-1.5 hover:bg-accent",
  optionIsActive: "!bg-nord10 text-white",
  highlight: "bg-nord13 text-nord0",
};

/** Ranks like the library's own matcher: exact case, any case, prefix, word start, contains, acronym, in order. */
const rank = (value: string, suggestions: TagSuggestion[]) => matchSorter(suggestions, value, { keys: ["label"] });

function Chip({ classNames: names, tag, ...buttonProps }: TagRendererProps) {
  return (
    <button type="button" className={names.tag} {...buttonProps}>
      <span className={names.tagName}>{tag.label}</span>
      <X aria-hidden size={12} strokeWidth={2} className="text-[#7c7d86] group-hover:text-white" />
    </button>
  );
}

function Option({ children, classNames: names, option, ...optionProps }: OptionRendererProps) {
  return (
    <div className={clsx(names.option, option.active && names.optionIsActive)} {...optionProps}>
      {children}
      {option.selected && <span className={clsx("ml-1", !option.active && "text-nord15")}>✓</span>}
    </div>
  );
}

export interface TagInputProps {
  selected: TagOption[];
  /** Every tag of the library when the inspector opened. */
  suggestions: TagOption[];
  /** The same tags by text: typing exactly one of them offers no new tag. */
  known: ReadonlySet<string>;
  onChange: (selected: TagOption[]) => void;
  /** Whether a typed text that is no known tag may be added as a new one (true unless told). */
  allowNew?: boolean;
  /** The input's id and accessible label, where there is more than the inspector's. */
  id?: string;
  label?: string;
  autoFocus?: boolean;
}

export function TagInput({ selected, suggestions, known, onChange, allowNew = true, id = "inspector-tags", label, autoFocus }: TagInputProps) {
  const [typed, setTyped] = useState("");
  const api = useRef<ReactTagsAPI>(null);
  useEffect(() => {
    if (autoFocus) api.current?.input.focus();
  }, [autoFocus]);
  // Adds and removals can follow each other before a render; each builds on the last.
  const current = useRef(selected);
  current.current = selected;

  const onAdd = useCallback(
    (tag: Tag) => {
      if (typeof tag.value !== "string") return;
      const next = [...current.current, tagOption(tag.value)];
      current.current = next;
      onChange(next);
    },
    [onChange],
  );
  const onDelete = useCallback(
    (index: number) => {
      const next = current.current.filter((_, i) => i !== index);
      current.current = next;
      onChange(next);
    },
    [onChange],
  );

  return (
    <ReactTags
      ref={api}
      id={id}
      labelText={label}
      selected={selected}
      suggestions={suggestions}
      suggestionsTransform={rank}
      allowNew={allowNew && typed !== "" && !known.has(typed)}
      onInput={setTyped}
      onAdd={onAdd}
      onDelete={onDelete}
      classNames={classNames}
      renderTag={Chip}
      renderOption={Option}
      allowResize={false}
    />
  );
}
