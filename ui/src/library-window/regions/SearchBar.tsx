// Top strip: the window's handle (it has no visible title bar), the sidebar
// toggle, and the search field with the counts text.
import { PanelLeft } from "lucide-react";
import { useState, type KeyboardEvent, type MouseEvent, type RefObject } from "react";
import { SEARCH_TEXT_LIMIT, capSearchText } from "../../library/repository";
import { getCurrent } from "../../shell/window";

export interface SearchBarProps {
  onPanelClick: () => void;
  onSearchChange: (search: string) => void;
  libraryTotal: number;
  queryTotal: number;
  /** How many entries are selected; said before the totals when any are. */
  selectedCount?: number;
  /** The search field, for View › Search (Ctrl+F, "/"). */
  inputRef?: RefObject<HTMLInputElement>;
}

/**
 * A press of the primary button on the drag area itself (not on a child)
 * moves the window; a double click toggles maximised.
 */
function onDragAreaMouseDown(e: MouseEvent<HTMLElement>) {
  if (e.button !== 0 || e.target !== e.currentTarget) return;
  e.preventDefault();
  const win = getCurrent();
  const op = e.detail >= 2 ? win.toggleMaximize() : win.startDragging();
  op.catch((err) => console.error(err));
}

export function SearchBar({ onPanelClick, onSearchChange, libraryTotal, queryTotal, selectedCount = 0, inputRef }: SearchBarProps) {
  const [text, setText] = useState("");
  // Whether the last edit went past the limit and was cut, so the person
  // knows why the end of a paste is missing.
  const [cut, setCut] = useState(false);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      // Already cut on every edit; the repository caps what it sends, whoever calls.
      onSearchChange(e.currentTarget.value);
    } else if (e.key === "Escape") {
      // Not stopped: the inspector closes on the same Escape.
      e.preventDefault();
      setText("");
      setCut(false);
      onSearchChange("");
    }
  };

  return (
    <div
      className="flex h-[38px] w-full flex-row items-center justify-between bg-transparent"
      data-testid="top-strip"
      onMouseDown={onDragAreaMouseDown}
    >
      <div className="flex min-w-[136px] flex-row justify-end" data-testid="drag-left" onMouseDown={onDragAreaMouseDown}>
        <button
          type="button"
          aria-label="Toggle sidebar"
          onClick={onPanelClick}
          className="relative z-10 rounded-sm p-[2px] hover:bg-[rgb(231,230,232)] dark:hover:bg-[rgb(30,41,59)]"
        >
          <PanelLeft color="#a1a1a2" strokeWidth={1} aria-hidden />
        </button>
      </div>
      <div className="absolute left-[calc(50%-200px)] top-0 flex w-[450px] flex-row" data-testid="search-box">
        <input
          ref={inputRef}
          type="search"
          aria-label="Search"
          placeholder="Search"
          spellCheck={false}
          value={text}
          onChange={(e) => {
            const value = capSearchText(e.target.value);
            setCut(value !== e.target.value);
            setText(value);
            if (value === "") onSearchChange("");
          }}
          onKeyDown={onKeyDown}
          className="mt-[6px] h-[24px] min-w-0 flex-1 rounded-md border border-input bg-transparent px-[4px] py-0 text-[14px] outline-none focus-visible:ring-1 focus-visible:ring-ring"
        />
        <div
          data-testid="counts"
          className="ml-[8px] mt-[6px] min-w-[50px] shrink-0 text-right text-[12px] text-[rgb(107,114,128)] dark:text-[rgb(156,163,175)]"
        >
          {selectedCount > 0 && (
            <span data-testid="selected-count" data-count={selectedCount}>
              {selectedCount} selected ·{" "}
            </span>
          )}
          {queryTotal} / {libraryTotal}
        </div>
        {cut && (
          <div
            role="status"
            data-testid="search-cut"
            className="pointer-events-none absolute left-[4px] top-[31px] text-[11px] text-[rgb(107,114,128)] dark:text-[rgb(156,163,175)]"
          >
            Only the first {SEARCH_TEXT_LIMIT} characters are searched.
          </div>
        )}
      </div>
      {/* Balances the left box; moves the window too, so the whole strip beside the search works as a handle. */}
      <div className="h-full min-w-[136px]" data-testid="drag-right" onMouseDown={onDragAreaMouseDown} />
    </div>
  );
}
