// Top strip: sidebar toggle, search field and counts text. Placeholder until
// the search bar work lands; the counts text is already live.
export interface SearchBarProps {
  onPanelClick: () => void;
  onSearchChange: (search: string) => void;
  libraryTotal: number;
  queryTotal: number;
}

export function SearchBar({ onPanelClick, libraryTotal, queryTotal }: SearchBarProps) {
  return (
    <div className="flex h-full w-full items-center justify-between px-20">
      <button type="button" aria-label="Toggle sidebar" onClick={onPanelClick} className="text-xs" />
      <div data-testid="counts" className="min-w-[50px] shrink-0 text-right text-[12px] text-[rgb(107,114,128)]">
        {queryTotal} / {libraryTotal}
      </div>
    </div>
  );
}
