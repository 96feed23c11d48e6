// The library grid. Placeholder until the grid work lands.
import type { TypeFilter } from "../../library/repository";

export interface GridProps {
  includedTags: string[];
  excludedTags: string[];
  typeFilter: TypeFilter | null;
  search: string;
  onCardSelect: (uuid: string) => void;
  onQueryTotalChange: (total: number) => void;
}

export function Grid(_props: GridProps) {
  return <div aria-label="Library" className="pb-[40px]" />;
}
