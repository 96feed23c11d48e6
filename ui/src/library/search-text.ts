// How a typed search text is put to the database. Most texts go to FTS5 as
// they are, so its query syntax keeps working; what FTS5 cannot do with a
// text is decided here, before and after it tries.

/**
 * `match`: the text as an FTS5 query over the full-text index (trigrams).
 * `substring`: entries whose name, tags or description contain every word,
 * without regard to ASCII case; no words matches nothing.
 */
export type SearchPlan = { kind: "match"; text: string } | { kind: "substring"; words: string[] };

/** The shortest word the trigram index can find. */
const TRIGRAM = 3;

const words = (text: string) => text.split(/\s+/u).filter((w) => w !== "");
const length = (word: string) => [...word].length;

// A word FTS5 reads as a plain term: ASCII letters, digits and "_", or any
// character beyond ASCII. AND, OR and NOT (in capitals) are its operators.
const BAREWORD = /^(?:[A-Za-z0-9_]|\P{ASCII})+$/u;
const OPERATORS = new Set(["AND", "OR", "NOT"]);

/**
 * The plan for a text as typed. A text of plain words only, one of them
 * shorter than three characters, is one FTS5 would answer with nothing (a
 * term too short for a trigram matches no row, and plain words must all
 * match): it looks for every word as a substring instead. Any other text goes
 * to FTS5 unchanged, so a valid query keeps its meaning.
 */
export function searchPlan(text: string): SearchPlan {
  const all = words(text);
  const plain = all.length > 0 && all.every((w) => BAREWORD.test(w) && !OPERATORS.has(w));
  if (plain && all.some((w) => length(w) < TRIGRAM)) return { kind: "substring", words: all };
  return { kind: "match", text };
}

/**
 * The plan for a text FTS5 could not read: every whitespace-separated word
 * taken literally, as a quoted phrase (inner quotes doubled), all of them
 * required; when a word is too short for the index, all are looked for as
 * substrings instead.
 */
export function literalPlan(text: string): SearchPlan {
  const all = words(text);
  if (all.length === 0 || all.some((w) => length(w) < TRIGRAM)) return { kind: "substring", words: all };
  return { kind: "match", text: all.map((w) => '"' + w.split('"').join('""') + '"').join(" ") };
}

/**
 * Whether a failure is FTS5 refusing the query text (its syntax errors, an
 * unterminated string, an unknown column or special query), as opposed to the database failing.
 */
export function unreadableQuery(error: unknown): boolean {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  return /fts5|no such column|unknown special query|unterminated string/i.test(text);
}
