// How the inspector words an entry's facts. A fact not recorded yet (an
// older entry the backfill has not reached) reads as such, never as 0.
export const NOT_KNOWN = "Not known yet";

/** The kind of file, by the library file's extension ('' on rows older than extensions: GIF). */
export function typeLabel(extension: string): string {
  const ext = (extension || "gif").toLowerCase();
  if (ext === "jpg" || ext === "jpeg") return "JPEG";
  if (ext === "webp") return "WebP";
  return ext.toUpperCase();
}

/** Bytes in the units a file manager shows (powers of 1000). */
export function formatSize(bytes: number | null): string {
  if (bytes === null || !Number.isFinite(bytes) || bytes < 0) return NOT_KNOWN;
  if (bytes < 1000) return bytes === 1 ? "1 byte" : `${bytes} bytes`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 999.95 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

export function formatDimensions(width: number | null, height: number | null): string {
  return width && height ? `${width} × ${height}` : NOT_KNOWN;
}

/** An animation's length: milliseconds below a second, tenths below a minute, then minutes and seconds. */
export function formatDuration(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms) || ms <= 0) return NOT_KNOWN;
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60000) return `${(Math.round(ms / 100) / 10).toFixed(1)} s`;
  const seconds = Math.round(ms / 1000);
  return `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
}

/** The row's "created" (SQLite's CURRENT_TIMESTAMP: UTC, "YYYY-MM-DD HH:MM:SS") in local time. */
export function formatAdded(created: string | null | undefined, locale?: string): string {
  if (!created) return NOT_KNOWN;
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(created);
  if (!m) return created;
  const date = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
  return date.toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
}

/** "<uuid>.<ext>": what an entry without a name is called wherever files are seen. */
export function fallbackName(uuid: string, extension: string | null | undefined): string {
  return `${uuid}.${extension || "gif"}`;
}
