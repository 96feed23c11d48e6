// Groups of entries whose first frames look alike: difference hashes that
// differ in at most NEAR_BITS of their 64 bits. A resized or recompressed
// copy lands within 2 or 3 bits of its original; unrelated pictures differ in
// about half the bits, and pictures that merely share a layout (a dark band
// at the top, say) rarely come closer than 10. Six leaves room for a copy
// with a caption or a changed border without pulling those in.
//
// Not a comparison of every pair: the 64 bits are cut into four bands of 16,
// and two hashes within 7 bits differ in at most one bit in some band (four
// bands of two or more would make eight). So an entry is compared only with
// those whose value in some band equals its own or one bit off it: 17
// look-ups per band in a map, which keeps a library of tens of thousands
// within a fraction of a second.
import type { HashedEntry } from "./repository";

export const NEAR_BITS = 6;

function popcount32(x: number): number {
  x = x - ((x >>> 1) & 0x55555555);
  x = (x & 0x33333333) + ((x >>> 2) & 0x33333333);
  return (((x + (x >>> 4)) & 0x0f0f0f0f) * 0x01010101) >>> 24;
}

/** Bits in which two hashes (as unsigned 32-bit halves) differ. */
export function distance(a: HashedEntry, b: HashedEntry): number {
  return popcount32((a.hi ^ b.hi) >>> 0) + popcount32((a.lo ^ b.lo) >>> 0);
}

const BANDS = 4;
// Band k of a hash: 16 of its bits, as a number.
const band = (e: HashedEntry, k: number) => ((k < 2 ? e.lo : e.hi) >>> (k % 2 === 0 ? 0 : 16)) & 0xffff;

/**
 * The groups (two entries or more) of entries within `maxBits` (at most 7)
 * of another member, each group in the order the entries came, groups in the order of
 * their first entry.
 */
export function nearDuplicateGroups(entries: HashedEntry[], maxBits = NEAR_BITS): HashedEntry[][] {
  const parent = entries.map((_, i) => i);
  const find = (i: number): number => {
    while (parent[i] !== i) i = parent[i] = parent[parent[i]];
    return i;
  };
  const join = (a: number, b: number) => {
    const ra = find(a);
    const rb = find(b);
    if (ra !== rb) parent[Math.max(ra, rb)] = Math.min(ra, rb);
  };
  // Identical hashes first, as one member each: copies of one picture then
  // cost nothing in the bands below.
  const exact = new Map<string, number>();
  const distinct: number[] = [];
  entries.forEach((e, i) => {
    const key = e.hi + ":" + e.lo;
    const first = exact.get(key);
    if (first === undefined) {
      exact.set(key, i);
      distinct.push(i);
    } else join(first, i);
  });
  if (maxBits > 7) throw new Error("near duplicates are looked for within at most 7 bits");
  // Per band, the entries by band value as linked lists in two typed arrays:
  // far cheaper than a map for 65,536 possible values.
  const head = new Int32Array(1 << 16);
  const next = new Int32Array(entries.length);
  for (let k = 0; k < BANDS; k++) {
    head.fill(-1);
    for (const i of distinct) {
      const v = band(entries[i], k);
      next[i] = head[v];
      head[v] = i;
    }
    for (const i of distinct) {
      const v = band(entries[i], k);
      for (let bit = -1; bit < 16; bit++) {
        for (let j = head[bit < 0 ? v : v ^ (1 << bit)]; j >= 0; j = next[j]) {
          if (j > i && distance(entries[i], entries[j]) <= maxBits && find(i) !== find(j)) join(i, j);
        }
      }
    }
  }
  const groups = new Map<number, HashedEntry[]>();
  entries.forEach((e, i) => {
    const root = find(i);
    const group = groups.get(root);
    if (group) group.push(e);
    else groups.set(root, [e]);
  });
  return [...groups.values()].filter((g) => g.length > 1);
}
