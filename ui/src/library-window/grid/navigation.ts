// Where a key moves the focus in a grid of `count` cells laid out in `columns` columns.

export function nextIndex(key: string, index: number, count: number, columns: number, rowsPerPage: number): number | null {
  if (count === 0) return null;
  const last = count - 1;
  const clamp = (i: number) => Math.min(last, Math.max(0, i));
  switch (key) {
    case "ArrowLeft":
      return clamp(index - 1);
    case "ArrowRight":
      return clamp(index + 1);
    case "ArrowUp":
      return index - columns >= 0 ? index - columns : index;
    case "ArrowDown":
      // From a row above a shorter last row, Down lands on the last card.
      return index + columns <= last ? index + columns : Math.floor(index / columns) < Math.floor(last / columns) ? last : index;
    case "PageUp":
      return clamp(index - Math.max(1, rowsPerPage) * columns);
    case "PageDown":
      return clamp(index + Math.max(1, rowsPerPage) * columns);
    case "Home":
      return 0;
    case "End":
      return last;
    default:
      return null;
  }
}
