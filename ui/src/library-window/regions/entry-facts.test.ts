import { describe, expect, it } from "vitest";
import { NOT_KNOWN, formatAdded, formatDimensions, formatDuration, formatSize, typeLabel } from "./entry-facts";

describe("the inspector's facts", () => {
  it.each([
    [formatSize(null), NOT_KNOWN],
    [formatSize(0), "0 bytes"],
    [formatSize(1), "1 byte"],
    [formatSize(999), "999 bytes"],
    [formatSize(1000), "1.0 KB"],
    [formatSize(15_400), "15 KB"],
    [formatSize(999_999), "1.0 MB"],
    [formatSize(2_345_678), "2.3 MB"],
    [formatSize(5_000_000_000), "5.0 GB"],
    [formatDimensions(null, 10), NOT_KNOWN],
    [formatDimensions(0, 0), NOT_KNOWN],
    [formatDimensions(480, 270), "480 × 270"],
    [formatDuration(null), NOT_KNOWN],
    [formatDuration(0), NOT_KNOWN],
    [formatDuration(40), "40 ms"],
    [formatDuration(1000), "1.0 s"],
    [formatDuration(2440), "2.4 s"],
    [formatDuration(59_940), "59.9 s"],
    [formatDuration(125_000), "2 min 5 s"],
    [typeLabel(""), "GIF"],
    [typeLabel("gif"), "GIF"],
    [typeLabel("jpg"), "JPEG"],
    [typeLabel("JPEG"), "JPEG"],
    [typeLabel("png"), "PNG"],
    [typeLabel("webp"), "WebP"],
    [formatAdded(null), NOT_KNOWN],
  ])("%s is %s", (got, want) => expect(got).toBe(want));

  it("reads the stored time as UTC", () => {
    const shown = formatAdded("2026-12-18 01:02:03", "en-GB");
    const expected = new Date(Date.UTC(2026, 11, 18, 1, 2, 3)).toLocaleString("en-GB", { dateStyle: "medium", timeStyle: "short" });
    expect(shown).toBe(expected);
  });
});
