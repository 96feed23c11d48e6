// The grid's list: pages by cursor, a count beside every load from the top,
// and a generation per load from the top so that an older answer never
// mixes into a newer list.
import type { EntryQuery, GridEntry, LibraryRepository, PageCursor } from "../../library/repository";
import { PAGE_SIZE } from "./query";
import { errorText } from "../../app/failure";

export type ListState = "loading" | "ready" | "failed";

/**
 * What made the list what it is: a first page (search, filters, or a library
 * change seen at the top), a page appended, or the loaded range read again
 * from the top while the user is scrolled down (the grid keeps their place).
 */
export type ListChange = "first" | "more" | "reload";

export interface PagedList {
  entries: GridEntry[];
  state: ListState;
  change: ListChange;
  /** Why the first page failed, in the database's words; only with state "failed". */
  error?: string;
}

/** The database's reason without the bridge's framing ("error returned from database: (code: 1) "). */
export function failureReason(e: unknown): string {
  return errorText(e).replace(/^error returned from database: (\(code: \d+\) )?/, "");
}

export type PageSource = Pick<LibraryRepository, "pageEntries" | "countEntries">;

/** Appends a page, leaving out UUIDs already listed (a row that moved between two reads must not show twice). */
function appendPage(list: GridEntry[], page: GridEntry[]): GridEntry[] {
  if (page.length === 0) return list;
  const seen = new Set(list.map((e) => e.uuid));
  const fresh = page.filter((e) => !seen.has(e.uuid));
  return fresh.length ? list.concat(fresh) : list;
}

export class GridPaging {
  private list: PagedList = { entries: [], state: "loading", change: "first" };
  private query: EntryQuery | null = null;
  private next: PageCursor | null = null;
  // Set from the start of a load to its success; a failed load leaves it set,
  // so no further page is asked for until a load from the top succeeds.
  private inFlight = false;
  private generation = 0;
  // A read of the loaded range under way, and whether the library changed again meanwhile: an
  // inbox that imports file after file then costs one read after the current one, not one each.
  private rereading = false;
  private changedMeanwhile = false;

  constructor(
    private readonly repo: PageSource,
    private readonly onList: (list: PagedList) => void,
    private readonly onTotal: (total: number) => void,
  ) {}

  get current(): PagedList {
    return this.list;
  }

  /** Starts over with the first page of `query`, whatever is under way. */
  first(query: EntryQuery): void {
    this.query = query;
    this.changedMeanwhile = false;
    this.fromTop(PAGE_SIZE, "first");
  }

  /**
   * The library changed. At the top the first page loads again; scrolled
   * down, every page loaded so far is read again in one go from the top, so
   * the list keeps its length and the cards around the user stay near their
   * cells (new entries come in before them, deleted ones leave).
   */
  libraryChanged(keepPlace: boolean): void {
    if (!this.query) return;
    if (!keepPlace) return this.first(this.query);
    if (this.rereading) {
      this.changedMeanwhile = true;
      return;
    }
    const loaded = Math.ceil(this.list.entries.length / PAGE_SIZE) * PAGE_SIZE;
    this.fromTop(Math.max(PAGE_SIZE, loaded), "reload");
  }

  /** The grid came near the end of what is loaded: the next page, unless one is loading or there is none. */
  more(): void {
    console.log("Intersecting...", this.inFlight);
    const query = this.query;
    if (this.inFlight || !query) return;
    const loaded = this.list.entries.length;
    console.log("Loading more...", loaded);
    if (this.next === null) return;
    this.inFlight = true;
    const gen = this.generation;
    this.repo.pageEntries(query, this.next, PAGE_SIZE).then(
      (page) => {
        if (gen !== this.generation) return;
        this.next = page.next;
        this.inFlight = false;
        this.publish({ entries: appendPage(this.list.entries, page.entries), state: this.list.state, change: "more" });
      },
      (e) => console.error("page load failed", loaded, e),
    );
  }

  private fromTop(limit: number, change: ListChange): void {
    const query = this.query!;
    const gen = ++this.generation;
    this.inFlight = true;
    this.rereading = change === "reload";
    const settled = () => {
      if (gen !== this.generation) return;
      this.rereading = false;
      if (!this.changedMeanwhile) return;
      this.changedMeanwhile = false;
      this.libraryChanged(true);
    };
    console.log("Loading more...", 0);
    // The page is asked first and the count after it: both read on one lane
    // in arrival order, and a count reads every match, so the page must not
    // wait behind it.
    const page = this.repo.pageEntries(query, null, limit);
    const count = this.repo.countEntries(query);
    count.catch(() => {});
    page.then(
      (page) => {
        if (gen !== this.generation) return;
        this.next = page.next;
        this.inFlight = false;
        this.publish({ entries: page.entries, state: "ready", change });
        settled();
        count.then(
          (total) => {
            if (gen === this.generation) this.onTotal(total);
          },
          (e) => console.error("count failed", e),
        );
      },
      (e) => {
        console.error("page load failed", 0, e);
        if (gen === this.generation) {
          if (change === "first") {
            // Nothing on screen may pass for the answer: the list empties
            // and says why, and the total claims no match.
            this.next = null;
            this.publish({ entries: [], state: "failed", change, error: failureReason(e) });
            this.onTotal(0);
          } else if (this.list.state === "loading") {
            // A read of the range already shown: those entries matched, and stay.
            this.publish({ ...this.list, state: "failed" });
          }
        }
        settled();
      },
    );
  }

  private publish(list: PagedList): void {
    this.list = list;
    this.onList(list);
  }
}
