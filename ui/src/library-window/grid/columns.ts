// How many equal columns the grid has. The breakpoints follow the window's
// width, not the grid area's, so opening the sidebar never changes the count.

/** Columns at grid size 0 (densest), below 640, 640 to 767, 768 to 1023 and from 1024 px; each size step takes one away. */
const DENSEST = [6, 7, 8, 9] as const;

export const MIN_GRID_SIZE = 0;
export const MAX_GRID_SIZE = 4;

function widthBand(windowWidth: number): number {
  if (windowWidth < 640) return 0;
  if (windowWidth < 768) return 1;
  if (windowWidth < 1024) return 2;
  return 3;
}

/** Sizes outside 0 to 4 (which the settings window never writes) count as the nearest valid one. */
export function columnCount(gridSize: number, windowWidth: number): number {
  const size = Number.isFinite(gridSize) ? Math.min(MAX_GRID_SIZE, Math.max(MIN_GRID_SIZE, Math.round(gridSize))) : 2;
  return DENSEST[widthBand(windowWidth)] - size;
}
