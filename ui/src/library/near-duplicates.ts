// Groups of entries whose first frames look alike: difference hashes that
// differ in at most NEAR_BITS of their 64 bits. A resized or recompressed
// copy lands within 2 or 3 bits of its original; unrelated pictures differ in
// about half the bits, and pictures that merely share a layout (a dark band
// at the top, say) rarely come closer than 10. Six leaves room for a copy
// with a caption or a changed border without pulling those in.
//
// Not a comparison of every pair: the 64 bits are cut into NEAR_BITS + 1
// bands, and two hashes within NEAR_BITS bits agree exactly on at least one
// band (there are more bands than differing bits). Only entries sharing a
// band value are compared, so a library of tens of thousands costs a few
// hash-map passes, not a billion comparisons.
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

// Band k of a hash: bits [start, start + width) of the 64, as a number.
function bandsOf(e: HashedEntry, bands: number): number[] {
  const out: number[] = [];
  const width = Math.floor(64 / bands);
  for (let k = 0; k < bands; k++) {
    const start = k * width;
    const end = k === bands - 1 ? 64 : start + width;
    let v = 0;
    for (let bit = start; bit < end; bit++) {
      const word = bit < 32 ? e.lo : e.hi;
      v = v * 2 + ((word >>> bit % 32) & 1);
    }
    out.push(v);
  }
  return out;
}

/**
 * The groups (two entries or more) of entries within `maxBits` of another
 * member, each group in the order the entries came, groups in the order of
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
  const bands = maxBits + 1;
  const banded = distinct.map((i) => bandsOf(entries[i], bands));
  for (let k = 0; k < bands; k++) {
    const buckets = new Map<number, number[]>();
    distinct.forEach((i, n) => {
      const v = banded[n][k];
      const bucket = buckets.get(v);
      if (bucket) bucket.push(i);
      else buckets.set(v, [i]);
    });
    for (const bucket of buckets.values()) {
      for (let x = 0; x < bucket.length; x++) {
        for (let y = x + 1; y < bucket.length; y++) {
          if (find(bucket[x]) !== find(bucket[y]) && distance(entries[bucket[x]], entries[bucket[y]]) <= maxBits) join(bucket[x], bucket[y]);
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
