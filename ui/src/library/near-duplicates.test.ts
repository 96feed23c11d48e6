import { describe, expect, it } from "vitest";
import { distance, nearDuplicateGroups } from "./near-duplicates";
import type { HashedEntry } from "./repository";

// A hash from a 64-bit BigInt, split as the repository answers it.
const entry = (uuid: string, hash: bigint): HashedEntry => ({
  uuid,
  extension: "png",
  hi: Number((hash >> 32n) & 0xffffffffn),
  lo: Number(hash & 0xffffffffn),
});
const flip = (hash: bigint, ...bits: number[]) => bits.reduce((h, b) => h ^ (1n << BigInt(b)), hash);

const A = 0x9f3a_55c1_0e7d_b248n;
const B = 0x1234_8765_fedc_ba98n;

describe("near-duplicate groups", () => {
  it("counts differing bits across both halves", () => {
    expect(distance(entry("a", A), entry("b", flip(A, 0, 31, 32, 63)))).toBe(4);
    expect(distance(entry("a", 0n), entry("b", 0xffff_ffff_ffff_ffffn))).toBe(64);
  });

  it.each([
    { name: "identical hashes", hashes: [A, A, B], groups: [["0", "1"]] },
    { name: "six bits apart, spread over every band", hashes: [A, flip(A, 1, 11, 21, 41, 51, 62), B], groups: [["0", "1"]] },
    { name: "seven bits apart", hashes: [A, flip(A, 1, 11, 21, 31, 41, 51, 62)], groups: [] },
    { name: "a chain joins one group", hashes: [A, flip(A, 0, 1, 2, 3), flip(A, 0, 1, 2, 3, 4, 5, 6, 7), B], groups: [["0", "1", "2"]] },
    { name: "two groups", hashes: [A, B, flip(B, 9), flip(A, 40)], groups: [["0", "3"], ["1", "2"]] },
  ])("$name", ({ hashes, groups }) => {
    const found = nearDuplicateGroups(hashes.map((h, i) => entry(String(i), h)));
    expect(found.map((g) => g.map((e) => e.uuid))).toEqual(groups);
  });
});
