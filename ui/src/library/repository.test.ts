import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { SEARCH_TEXT_LIMIT, TAG_BATCH, capSearchText, type LibraryRepository, type PageCursor, type ListOptions, type TagQueryOptions } from "./repository";
import { openTestLibrary, type TestLibrary } from "./test-support/test-library";
import { existsSync } from "node:fs";
import { join } from "node:path";

let lib: TestLibrary;
beforeEach(async () => {
  lib = await openTestLibrary();
});
afterEach(async () => {
  await lib.close();
});

const page = (entries: string[], total = entries.length) => ({ entries, total });

describe("listing", () => {
  it.each([
    { offset: 0, slice: [0, 10] },
    { offset: 10, slice: [10, 20] },
    { offset: 20, slice: [20, 25] },
    { offset: 25, slice: [25, 25] },
    { offset: 30, slice: [30, 30] },
  ])("25 entries, limit 10 offset $offset: newest first with the windowed total", async ({ offset, slice }) => {
    const uuids = await lib.seed(Array.from({ length: 25 }, () => ({})));
    const entries = uuids.slice(slice[0], slice[1]);
    // An empty page counts 0 even though rows exist before the offset.
    expect(await lib.repo.listEntries({ limit: 10, offset })).toEqual(page(entries, entries.length ? 25 : 0));
  });

  it("counts an empty library as 0 and a filled one by its rows", async () => {
    expect(await lib.repo.getLibraryTotal()).toBe(0);
    await lib.seed([{}, {}, {}]);
    expect(await lib.repo.getLibraryTotal()).toBe(3);
  });

  describe("type filter", () => {
    // A WebP's type comes from its frame count in the facts; one without facts yet is a still image.
    const kinds = ["gif", "GIF", "", "jpg", "jpeg", "png", "webp", "webp, 3 frames", "webp, 1 frame"];
    const frames: Record<string, number> = { "webp, 3 frames": 3, "webp, 1 frame": 1 };
    const expected: Record<string, string[]> = {
      none: kinds,
      animated: ["gif", "webp, 3 frames"],
      image: ["jpg", "jpeg", "png", "webp", "webp, 1 frame"],
    };
    const listings: Array<[string, (repo: LibraryRepository, o: ListOptions) => Promise<{ entries: string[]; total: number }>]> = [
      ["listEntries", (repo, o) => repo.listEntries(o)],
      ["listEntriesTagQuery", (repo, o) => repo.listEntriesTagQuery(o)],
      ["listEntriesNoTags", (repo, o) => repo.listEntriesNoTags(o)],
      ["listEntriesNoDescription", (repo, o) => repo.listEntriesNoDescription(o)],
    ];
    const cases = listings.flatMap(([name, list]) =>
      Object.keys(expected).map((filter) => ({ name, list, filter })),
    );

    it.each(cases)("$name with $filter admits exactly the matching extensions", async ({ list, filter }) => {
      const uuids = await lib.seed(kinds.map((kind) => ({ extension: kind.split(",")[0] })));
      for (const [i, kind] of kinds.entries()) {
        if (frames[kind]) await lib.db.execute("INSERT INTO entry_facts (uuid, frames) VALUES ($1, $2)", [uuids[i], frames[kind]]);
      }
      const typeFilter = filter === "none" ? undefined : (filter as ListOptions["typeFilter"]);
      const want = kinds.flatMap((kind, i) => (expected[filter].includes(kind) ? [uuids[i]] : []));
      expect(await list(lib.repo, { limit: 50, offset: 0, typeFilter })).toEqual(page(want));
    });
  });

  it("sends the statement texts exactly, type clause and all", async () => {
    const o = { limit: 10, offset: 0 };
    await lib.repo.listEntries(o);
    await lib.repo.listEntries({ ...o, typeFilter: "animated" });
    await lib.repo.listEntriesNoTags({ ...o, typeFilter: "image" });
    await lib.repo.listEntriesNoDescription(o);
    await lib.repo.listEntriesTagQuery({ ...o, include: ["cat"], exclude: ["dog"], typeFilter: "animated" });
    await lib.repo.listEntriesTagQuery({ ...o, exclude: ["dog"] });
    // A plain page, then a count of the same rows when the page is not
    // empty: no windowed count makes SQLite read every match for each page.
    const list = (where: string) => [
      "SELECT uuid FROM library " + where + "ORDER BY created DESC, rowid DESC LIMIT $1 OFFSET $2",
      ("SELECT COUNT(*) AS total FROM library " + where).trimEnd(),
    ];
    const webpAnimated = "EXISTS (SELECT 1 FROM entry_facts f WHERE f.uuid = library.uuid AND f.frames > 1)";
    const animated = `((extension = 'gif') OR (extension = 'webp' AND ${webpAnimated}))`;
    const image = `((extension = 'jpg') OR (extension = 'jpeg') OR (extension = 'png') OR (extension = 'webp' AND NOT ${webpAnimated}))`;
    expect(lib.statements()).toEqual([
      list("")[0],
      list(`WHERE ${animated} `)[0],
      list(`WHERE tags = '' AND ${image} `)[0],
      list("WHERE description = '' ")[0],
      list(`WHERE tags LIKE $3 AND tags NOT LIKE $4 AND ${animated} `)[0],
      list("WHERE tags NOT LIKE $3 ")[0],
    ]);
    expect(lib.shell.commands("plugin:sql|select").slice(4).map((c) => c.args.values)).toEqual([
      [10, 0, "%cat%", "%dog%"],
      [10, 0, "%dog%"],
    ]);
    await lib.seed([{ tags: ["cat"] }]);
    await lib.repo.listEntriesTagQuery({ ...o, include: ["cat"], exclude: ["dog"], typeFilter: "animated" });
    expect(lib.statements()).toEqual(list(`WHERE tags LIKE $3 AND tags NOT LIKE $4 AND ${animated} `));
  });

  describe("tag query", () => {
    const seedTagged = () =>
      lib.seed([
        { tags: ["cat", "it's"] },
        { tags: ['say "hi"', "Cats"] },
        { tags: ["dog"] },
        {},
        { tags: ["cat"], extension: "png" },
      ]);

    it.each<{ name: string; options: Partial<TagQueryOptions>; want: number[] }>([
      { name: "no tags selects like listEntries", options: {}, want: [0, 1, 2, 3, 4] },
      { name: "include matches substrings without regard to case", options: { include: ["CAT"] }, want: [0, 1, 4] },
      { name: "include and exclude", options: { include: ["cat"], exclude: ["it's"] }, want: [1, 4] },
      { name: "a tag with quotation marks", options: { include: ['"hi"'] }, want: [1] },
      { name: "an apostrophe in an excluded tag", options: { exclude: ["it's"] }, want: [1, 2, 3, 4] },
      { name: "several includes must all match", options: { include: ["cat", "dog"] }, want: [] },
      { name: "exclude keeps untagged entries", options: { exclude: ["cat"] }, want: [2, 3] },
      { name: "with a type filter", options: { include: ["cat"], typeFilter: "image" }, want: [4] },
      { name: "text that would break a statement is only text", options: { include: ["') OR 1=1 --"] }, want: [] },
    ])("$name", async ({ options, want }) => {
      const uuids = await seedTagged();
      const result = await lib.repo.listEntriesTagQuery({ limit: 50, offset: 0, ...options });
      expect(result).toEqual(page(want.map((i) => uuids[i])));
      for (const tag of [...(options.include ?? []), ...(options.exclude ?? [])]) {
        expect(lib.statements().join("\n")).not.toContain(tag);
      }
    });

    it("pages with limit and offset after the patterns", async () => {
      const uuids = await lib.seed(Array.from({ length: 5 }, () => ({ tags: ["cat"] })));
      expect(await lib.repo.listEntriesTagQuery({ limit: 2, offset: 2, include: ["cat"] })).toEqual(page(uuids.slice(2, 4), 5));
    });
  });

  it("lists entries without tags and without description", async () => {
    const [tagged, described, bare] = await lib.seed([{ tags: ["cat"] }, { description: "a dancing cat" }, {}]);
    const o = { limit: 10, offset: 0 };
    expect(await lib.repo.listEntriesNoTags(o)).toEqual(page([described, bare]));
    expect(await lib.repo.listEntriesNoDescription(o)).toEqual(page([tagged, bare]));
  });
});

describe("search", () => {
  it.each([
    { query: "ca", want: [0, 1] },
    { query: "DANCING", want: [0] },
    { query: "cat", want: [0, 1] },
  ])("$query", async ({ query, want }) => {
    const uuids = await lib.seed([{ description: "a dancing cat" }, { tags: ["catnap"] }, { description: "dog" }]);
    const result = await lib.repo.searchLibrary(query, 10, 0);
    expect(new Set(result.entries)).toEqual(new Set(want.map((i) => uuids[i])));
    expect(result.total).toBe(want.length);
  });

  it("answers the best match first, though it was inserted last", async () => {
    // Inserted in this order; rowid order alone would list the weakest first.
    const uuids = await lib.seed([
      { description: "a long story about a sleepy garden cat that naps all afternoon in the sun" },
      { description: "cat meets cat" },
      { description: "cat cat cat" },
    ]);
    expect(await lib.repo.searchLibrary("cat", 10, 0)).toEqual(page([uuids[2], uuids[1], uuids[0]]));
  });

  it("finds an entry by the first eight characters of its UUID", async () => {
    const uuids = await lib.seed([{}, {}, {}]);
    expect(await lib.repo.searchLibrary(uuids[1].slice(0, 8), 10, 0)).toEqual(page([uuids[1]]));
  });

  // The entry's text is exactly what survives the cut: a search that matched
  // more than the cut keeps would find nothing.
  const q = "q".repeat(SEARCH_TEXT_LIMIT - 1);
  it.each([
    { what: "longer than the limit", description: q + "r", search: q + "r" + "z".repeat(100_000) },
    { what: "a character of two UTF-16 units at the cut", description: q + "😀", search: q + "😀zz" },
  ])("uses only the first SEARCH_TEXT_LIMIT characters of a text $what", async ({ description, search }) => {
    const [entry] = await lib.seed([{ description }, { description: "other" }]);
    expect(await lib.repo.searchLibrary(search, 10, 0)).toEqual(page([entry]));
  });

  it.each([
    { text: "", want: "" },
    { text: "cat", want: "cat" },
    { text: "x".repeat(SEARCH_TEXT_LIMIT), want: "x".repeat(SEARCH_TEXT_LIMIT) },
    { text: "x".repeat(SEARCH_TEXT_LIMIT + 1), want: "x".repeat(SEARCH_TEXT_LIMIT) },
    { text: "😀".repeat(SEARCH_TEXT_LIMIT + 1), want: "😀".repeat(SEARCH_TEXT_LIMIT) },
    { text: "x".repeat(SEARCH_TEXT_LIMIT - 1) + "😀😀", want: "x".repeat(SEARCH_TEXT_LIMIT - 1) + "😀" },
  ])("capSearchText keeps $want.length units of a text of $text.length", ({ text, want }) => {
    expect(capSearchText(text)).toBe(want);
  });

  // Trigram matching over long texts can run for seconds; on the background
  // lane it holds up no other statement. Everything else reads on the main
  // connection, in order with the writes.
  it("runs the search on the background lane and every other read on the main one", async () => {
    const [entry] = await lib.seed([{ description: "a dancing cat" }]);
    const o = { limit: 10, offset: 0 };
    expect(await lib.repo.searchLibrary("dancing", 10, 0)).toEqual(page([entry]));
    await lib.repo.listEntries(o);
    await lib.repo.getLibraryTotal();
    await lib.repo.updateEntry(entry, "a sleeping cat");
    // A write whose answer came back is seen there.
    expect(await lib.repo.searchLibrary("sleeping", 10, 0)).toEqual(page([entry]));
    expect(lib.shell.commands("plugin:sql|select").map((c) => [c.args.query, c.args.lane])).toEqual([
      [expect.stringContaining("GROUP BY rid) s INNER JOIN library l ON l.rowid = s.rid AND l.uuid = s.u ORDER BY"), "background"],
      [expect.stringMatching(/^SELECT COUNT\(DISTINCT rid\) AS total FROM .* MATCH \$1/), "background"],
      [expect.stringContaining("ORDER BY created DESC"), undefined],
      ["SELECT COUNT(*) AS total FROM library", undefined],
      ["SELECT COUNT(*) as total FROM library", undefined],
      [expect.stringContaining("MATCH"), "background"],
      [expect.stringContaining("MATCH"), "background"],
    ]);
  });

  it("searches a text FTS5 cannot read again as literal words, and rejects what fails for another reason", async () => {
    const [quoted] = await lib.seed([{ description: 'an "unbalanced quote' }, {}]);
    expect(await lib.repo.searchLibrary('"unbalanced', 10, 0)).toEqual(page([quoted]));
    await lib.db.execute("DROP TABLE entry_names_fts");
    await expect(lib.repo.searchLibrary("quote", 10, 0)).rejects.toMatch(/no such table/);
  });
});

// Every way a query is read, through both the grid's pages by key and its
// count: FTS5 syntax, literal words after a query FTS5 refused, substrings
// for words too short for the trigram index, and names beside tags and
// descriptions.
describe("search that never lies", () => {
  const ENTRIES = [
    { tags: ["cat", "Typing"], description: "cat-typing at night" },
    { tags: ["catnap"], description: 'she said "hello" to me' },
    { description: "sunglasses", name: "deal-with-it.gif" },
    { tags: ["ox"], description: "an ox in a field" },
    { description: "dog 50% off", name: "Dog_Walk.png" },
  ];
  async function seedNamed(): Promise<string[]> {
    const uuids = await lib.seed(ENTRIES);
    for (const [i, e] of ENTRIES.entries()) {
      if (e.name) await lib.db.execute("INSERT INTO entry_facts (uuid, name) VALUES ($1, $2)", [uuids[i], e.name]);
    }
    return uuids;
  }
  async function found(text: string): Promise<{ paged: string[]; total: number; byPosition: string[] }> {
    const paged: string[] = [];
    let after: PageCursor | null = null;
    do {
      const p = await lib.repo.pageEntries({ kind: "search", text }, after, 2);
      paged.push(...p.entries.map((e) => e.uuid));
      after = p.next;
    } while (after);
    const total = await lib.repo.countEntries({ kind: "search", text });
    return { paged, total, byPosition: (await lib.repo.searchLibrary(text, 10, 0)).entries };
  }

  it.each([
    { text: "cat", want: [0, 1] },
    { text: "cat-typing", want: [0] },
    { text: '"', want: [1] },
    { text: '"hello', want: [1] },
    { text: "cat AND typing", want: [0] },
    { text: "catnap OR sunglasses", want: [1, 2] },
    { text: "NEAR(cat typing)", want: [0] },
    { text: "tags: catnap", want: [1] },
    { text: "ca", want: [0, 1] },
    { text: "X", want: [3] },
    { text: "ox field", want: [3] },
    { text: "50%", want: [4] },
    { text: "_w", want: [4] },
    { text: "deal", want: [2] },
    { text: "deal-with-it", want: [2] },
    { text: "it.gif", want: [2] },
    { text: "walk", want: [4] },
    { text: "dancing", want: [] },
    { text: "((", want: [] },
  ])("$text finds $want", async ({ text, want }) => {
    const uuids = await seedNamed();
    const expected = want.map((i) => uuids[i]).sort();
    const { paged, total, byPosition } = await found(text);
    expect(paged.slice().sort()).toEqual(expected);
    expect(paged.length).toBe(new Set(paged).size);
    expect(total).toBe(want.length);
    expect(byPosition.slice().sort()).toEqual(expected);
  });

  // Without names the merged search is the plain full-text query, rows and order.
  it.each(["cat", "cat AND typing", "catnap OR sunglasses", "NEAR(cat typing)", "tags: cat", '"cat"', "cat NOT night", "{description}: night"])(
    "%s gives the rows of the plain full-text query, in its order",
    async (text) => {
      await lib.seed(ENTRIES.map(({ tags, description }) => ({ tags, description })));
      const plain = await lib.db.select<{ uuid: string }[]>(
        "SELECT uuid FROM library_fts WHERE library_fts MATCH $1 ORDER BY rank, rowid",
        [text],
      );
      expect(plain.length).toBeGreaterThan(0);
      expect((await found(text)).paged).toEqual(plain.map((r) => r.uuid));
    },
  );

  it("keeps names in step: renamed, cleared and deleted with their entry", async () => {
    const uuids = await seedNamed();
    await lib.db.execute("UPDATE entry_facts SET name = 'party-parrot.gif' WHERE uuid = $1", [uuids[2]]);
    expect((await found("deal")).paged).toEqual([]);
    expect((await found("parrot")).paged).toEqual([uuids[2]]);
    await lib.db.execute("UPDATE entry_facts SET name = NULL WHERE uuid = $1", [uuids[4]]);
    expect((await found("walk")).paged).toEqual([]);
    await lib.repo.removeEntry(uuids[2]);
    expect((await found("parrot")).paged).toEqual([]);
    const [{ n }] = await lib.db.select<{ n: number }[]>(
      "SELECT (SELECT COUNT(*) FROM entry_names) + (SELECT COUNT(*) FROM entry_names_fts) AS n",
    );
    expect(n).toBe(0);
  });
});

describe("entries and tags", () => {
  it("adds, reads and describes an entry", async () => {
    await lib.repo.addEntry({ uuid: "0b9c7a8e-1111-4222-8333-944455556666", extension: "png" });
    await lib.repo.updateEntry("0b9c7a8e-1111-4222-8333-944455556666", "a sunset");
    expect(await lib.repo.getEntry("0b9c7a8e-1111-4222-8333-944455556666")).toMatchObject({
      uuid: "0b9c7a8e-1111-4222-8333-944455556666",
      extension: "png",
      description: "a sunset",
      tags: "",
      provenance: "",
    });
    expect(await lib.repo.getEntry("nope")).toBeUndefined();
    await expect(lib.repo.addEntry({ uuid: "0b9c7a8e-1111-4222-8333-944455556666", extension: "gif" })).rejects.toMatch(/UNIQUE/);
    expect(lib.posted).toEqual([]);
  });

  it("sets tags in list order, duplicates included, and posts one tags:changed per call", async () => {
    const [a, other] = await lib.seed([{}, { tags: ["shared"] }]);

    await lib.repo.setTagsForEntry(a, ["b", "a", "B", "b", "shared"]);
    expect((await lib.repo.getEntry(a))?.tags).toBe("b a B b shared");
    expect(await lib.repo.getTagsForEntry(a)).toEqual(["b", "a", "B", "b", "shared"]);
    expect(await lib.repo.listTags()).toEqual(["B", "a", "b", "shared"]);
    expect(lib.posted).toEqual(["tags:changed"]);

    await lib.repo.setTagsForEntry(a, []);
    expect((await lib.repo.getEntry(a))?.tags).toBe("");
    expect(await lib.repo.getTagsForEntry(a)).toEqual([]);
    // Tags nobody uses any more go; one still used elsewhere stays.
    expect(await lib.repo.listTags()).toEqual(["shared"]);
    expect(await lib.repo.getTagsForEntry(other)).toEqual(["shared"]);
    expect((await lib.repo.listEntriesNoTags({ limit: 10, offset: 0 })).entries).toEqual([a]);
    expect(lib.posted).toEqual(["tags:changed", "tags:changed"]);
  });

  it("runs tag writes for one entry one after another: the last call wins", async () => {
    const [a, b] = await lib.seed([{}, {}]);
    await Promise.all([
      lib.repo.setTagsForEntry(a, ["one", "two", "three"]),
      lib.repo.setTagsForEntry(b, ["other"]),
      lib.repo.setTagsForEntry(a, ["four"]),
      lib.repo.setTagsForEntry(a, ["five", "six"]),
    ]);
    expect(await lib.repo.getTagsForEntry(a)).toEqual(["five", "six"]);
    expect((await lib.repo.getEntry(a))?.tags).toBe("five six");
    expect(await lib.repo.getTagsForEntry(b)).toEqual(["other"]);
    expect(await lib.repo.listTags()).toEqual(["five", "other", "six"]);
  });

  it("goes on with the next tag write for an entry after one fails", async () => {
    const [a] = await lib.seed([{ tags: ["before"] }]);
    // A null tag passes the tags table but breaks the link's NOT NULL.
    const failing = lib.repo.setTagsForEntry(a, ["early", null as unknown as string]);
    const next = lib.repo.setTagsForEntry(a, ["late"]);
    await expect(failing).rejects.toMatch(/NOT NULL/);
    await next;
    expect(await lib.repo.getTagsForEntry(a)).toEqual(["late"]);
    expect(await lib.repo.listTags()).toEqual(["late"]);
  });
});

describe("removeEntry", () => {
  async function removalCase(files: Array<"thumbnail" | "library">, extension = "gif") {
    const [uuid, neighbour] = await lib.seed([
      { files, extension, tags: ["mine", "shared"] },
      { tags: ["shared"] },
    ]);
    return { uuid, neighbour, thumb: `thumbs/${uuid}.jpg`, file: `lib/${uuid}.${extension || "gif"}` };
  }

  it.each<{ name: string; files: Array<"thumbnail" | "library">; extension?: string }>([
    { name: "with both files", files: ["thumbnail", "library"] },
    { name: "with a png library file", files: ["thumbnail", "library"], extension: "png" },
    { name: "whose row predates extensions", files: ["thumbnail", "library"], extension: "" },
    { name: "whose thumbnail is already gone", files: ["library"] },
    { name: "whose library file is already gone", files: ["thumbnail"] },
    { name: "with neither file", files: [] },
  ])("removes an entry $name completely and announces it", async ({ files, extension }) => {
    const { uuid, neighbour, thumb, file } = await removalCase(files, extension);
    await lib.repo.removeEntry(uuid);

    expect(await lib.repo.getEntry(uuid)).toBeUndefined();
    expect(await lib.repo.getTagsForEntry(uuid)).toEqual([]);
    expect(await lib.repo.listTags()).toEqual(["shared"]);
    expect(await lib.repo.getTagsForEntry(neighbour)).toEqual(["shared"]);
    expect(await lib.repo.searchLibrary(uuid.slice(0, 8), 10, 0)).toEqual(page([]));
    expect([lib.data.has(thumb), lib.data.has(file)]).toEqual([false, false]);
    expect(lib.data.has(`thumbs/${neighbour}.jpg`)).toBe(true);
    expect(lib.posted).toEqual(["gif:removed", "tags:changed"]);
  });

  it.each<{ name: string; trashAvailable: boolean; files: Array<"thumbnail" | "library">; named?: string }>([
    { name: "moves the library file to the trash", trashAvailable: true, files: ["thumbnail", "library"] },
    { name: "moves the library file to the trash under the entry's name", trashAvailable: true, files: ["thumbnail", "library"], named: "deal-with-it" },
    { name: "deletes the library file where there is no trash", trashAvailable: false, files: ["thumbnail", "library"] },
    { name: "counts a library file already gone as removed", trashAvailable: true, files: ["thumbnail"] },
  ])("with trash, $name and deletes the thumbnail", async ({ trashAvailable, files, named }) => {
    const { uuid, thumb, file } = await removalCase(files);
    if (named) await lib.repo.renameEntry(uuid, named);
    lib.data.trashAvailable = trashAvailable;
    await lib.repo.removeEntry(uuid, { trash: true });

    expect(await lib.repo.getEntry(uuid)).toBeUndefined();
    expect([lib.data.has(thumb), lib.data.has(file)]).toEqual([false, false]);
    const trashed = existsSync(join(lib.data.trash, `${named ?? uuid}.gif`));
    expect(trashed).toBe(trashAvailable && files.includes("library"));
    expect(existsSync(join(lib.data.trash, `${uuid}.jpg`))).toBe(false);
    expect(lib.posted).toEqual(["gif:removed", "tags:changed"]);
  });

  it("fails on a file that cannot be deleted, announcing nothing", async () => {
    const { uuid, file } = await removalCase(["library"]);
    // A folder where the thumbnail should be: present, yet not removable as a file.
    lib.data.routes["plugin:fs|create_dir"]({ path: `${lib.data.dir}thumbs/${uuid}.jpg` });
    await expect(lib.repo.removeEntry(uuid)).rejects.toBeTruthy();
    expect(await lib.repo.getEntry(uuid)).toBeUndefined();
    expect(lib.data.has(file)).toBe(true);
    expect(lib.posted).toEqual([]);
  });

  it("rejects an unknown UUID without touching anything", async () => {
    const [uuid] = await lib.seed([{ tags: ["cat"] }]);
    await expect(lib.repo.removeEntry("00000000-0000-4000-8000-000000000000")).rejects.toThrow(/no library entry/);
    expect(await lib.repo.getTagsForEntry(uuid)).toEqual(["cat"]);
    expect(lib.data.has(`thumbs/${uuid}.jpg`)).toBe(true);
    expect(lib.posted).toEqual([]);
  });
});

describe("entry names", () => {
  it("renames in the facts alone, trimmed, keeping the other facts and refusing an empty name", async () => {
    const [fresh, known, other] = await lib.seed([{}, {}, {}]);
    // A row the import wrote: the rename must not touch its other columns.
    await lib.db.execute("INSERT INTO entry_facts (uuid, name, size, width, height, frames) VALUES ($1, 'cat.gif', 10, 2, 3, 4)", [known]);
    expect(await lib.repo.getEntryName(fresh)).toBeNull();
    expect(await lib.repo.getEntryFacts(fresh)).toBeNull();

    expect(await lib.repo.renameEntry(fresh, "  deal-with-it  ")).toBe("deal-with-it");
    await lib.repo.renameEntry(known, "cat typing");
    for (const bad of ["", "   "]) await expect(lib.repo.renameEntry(other, bad)).rejects.toThrow("cannot be empty");
    await expect(lib.repo.renameEntry(known, "")).rejects.toThrow();

    expect(await lib.repo.getEntryName(fresh)).toBe("deal-with-it");
    expect(await lib.repo.getEntryFacts(known)).toEqual({ name: "cat typing", size: 10, width: 2, height: 3, frames: 4, durationMs: null });
    expect(await lib.repo.getEntryName(other)).toBeNull();
    // The row itself is untouched: its file keeps its UUID name.
    expect((await lib.repo.getEntry(fresh))?.uuid).toBe(fresh);
  });
});

describe("facts and duplicates", () => {
  const facts = (sha256: string, name: string) => ({ name, size: 10, width: 4, height: 3, frames: 1, durationMs: null, sha256, dhash: "-2" });
  const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
  const rows = async () => (await lib.repo.db.select<{ uuid: string; extension: string }[]>("SELECT uuid, extension FROM library ORDER BY uuid")).map((r) => r.uuid + "." + r.extension);

  it.each([
    { refuse: true, added: [uuid(1) + ".png"], answers: [null, { uuid: uuid(1), extension: "png", name: "a.png" }] },
    { refuse: false, added: [uuid(1) + ".png", uuid(2) + ".gif"], answers: [null, null] },
  ])("the same content twice, refusing: $refuse", async ({ refuse, added, answers }) => {
    const first = await lib.repo.addEntry({ uuid: uuid(1), extension: "png" }, facts("ab", "a.png"), { refuseDuplicate: refuse });
    const second = await lib.repo.addEntry({ uuid: uuid(2), extension: "gif" }, facts("ab", "b.gif"), { refuseDuplicate: refuse });
    expect([first, second]).toEqual(answers);
    expect(await rows()).toEqual(added);
    // Facts only beside a row; the hash kept exact.
    const getFacts = async (u: string) =>
      (
        await lib.db.select<Record<string, unknown>[]>(
          "SELECT uuid, name, size, width, height, frames, duration_ms AS durationMs, sha256, CAST(dhash AS TEXT) AS dhash FROM entry_facts WHERE uuid = $1",
          [u],
        )
      )[0];
    const kept = await getFacts(uuid(1));
    expect(kept).toMatchObject({ name: "a.png", size: 10, width: 4, sha256: "ab", dhash: "-2" });
    expect(await getFacts(uuid(2))).toEqual(refuse ? undefined : expect.objectContaining({ name: "b.gif" }));
  });

  it("two imports of the same content at once give one entry", async () => {
    const answers = await Promise.all(
      [1, 2, 3].map((n) => lib.repo.addEntry({ uuid: uuid(n), extension: "png" }, facts("cd", `${n}.png`), { refuseDuplicate: true })),
    );
    expect(answers.filter((a) => a === null)).toHaveLength(1);
    expect(await rows()).toHaveLength(1);
  });

  it("Keep this one merges tags and distinct descriptions into the kept entry and deletes the others", async () => {
    const [keep, other, third] = await lib.seed([{}, {}, {}]);
    await lib.repo.setTagsForEntry(keep, ["cat"]);
    await lib.repo.setTagsForEntry(other, ["typing", "cat"]);
    await lib.repo.updateEntry(keep, "a cat");
    await lib.repo.updateEntry(other, "a cat");
    await lib.repo.updateEntry(third, "at a keyboard");
    lib.posted.length = 0;
    await lib.repo.keepOne(keep, [keep, other, third]);
    expect((await lib.repo.listEntries({ limit: 10, offset: 0 })).entries).toEqual([keep]);
    expect((await lib.repo.getTagsForEntry(keep)).sort()).toEqual(["cat", "typing"]);
    expect(await lib.repo.getEntry(keep)).toMatchObject({ tags: "cat typing", description: "a cat\n\nat a keyboard" });
    expect(await lib.repo.listTags()).toEqual(["cat", "typing"]);
    expect(lib.posted).toEqual(["gif:removed", "tags:changed"]);
  });
});

// A tag changed across the library: its row, its links and every entry's
// tags text agree afterwards, and the change is announced once.
describe("tags across the library", () => {
  async function state(uuids: string[]) {
    const texts = await Promise.all(uuids.map(async (u) => (await lib.repo.getEntry(u))!.tags));
    const links = await Promise.all(uuids.map((u) => lib.repo.getTagsForEntry(u)));
    return { texts, links, counts: await lib.repo.listTagCounts() };
  }

  it.each([
    {
      what: "renames in every entry",
      op: (r: LibraryRepository) => r.renameTag("cat", "kitty"),
      answer: "kitty",
      texts: ["kitty dog", "kitty", "Dog bird"],
      counts: [["Dog", 1], ["bird", 1], ["dog", 1], ["kitty", 2]],
    },
    {
      what: "merges into the tag of that text in any case, one link per entry",
      op: (r: LibraryRepository) => r.renameTag("cat", "BIRD"),
      answer: "bird",
      texts: ["bird dog", "bird", "Dog bird"],
      counts: [["Dog", 1], ["bird", 3], ["dog", 1]],
    },
    {
      what: "merges into the exact text first",
      op: (r: LibraryRepository) => r.renameTag("cat", "dog"),
      answer: "dog",
      texts: ["dog", "dog", "Dog bird"],
      counts: [["Dog", 1], ["bird", 1], ["dog", 2]],
    },
    {
      what: "changes only the letter case",
      op: (r: LibraryRepository) => r.renameTag("cat", "Cat"),
      answer: "Cat",
      texts: ["Cat dog", "Cat", "Dog bird"],
      counts: [["Cat", 2], ["Dog", 1], ["bird", 1], ["dog", 1]],
    },
    {
      what: "deletes from every entry",
      op: (r: LibraryRepository) => r.deleteTag("cat"),
      answer: undefined,
      texts: ["dog", "", "Dog bird"],
      counts: [["Dog", 1], ["bird", 1], ["dog", 1]],
    },
  ])("$what", async ({ op, answer, texts, counts }) => {
    const uuids = await lib.seed([{ tags: ["cat", "dog"] }, { tags: ["cat"] }, { tags: ["Dog", "bird"] }]);
    expect((await state(uuids)).counts).toEqual([
      { tag: "Dog", count: 1 },
      { tag: "bird", count: 1 },
      { tag: "cat", count: 2 },
      { tag: "dog", count: 1 },
    ]);
    lib.posted.length = 0;
    expect(await op(lib.repo)).toBe(answer);
    expect(lib.posted).toEqual(["tags:changed"]);
    const after = await state(uuids);
    expect(after.texts).toEqual(texts);
    expect(after.links.map((l) => l.join(" "))).toEqual(texts);
    expect(after.counts).toEqual(counts.map(([tag, count]) => ({ tag, count })));
    // The full-text index follows the tags text.
    const word = texts[1] === "" ? "cat" : texts[1];
    expect((await lib.repo.searchLibrary(word, 10, 0)).entries.includes(uuids[1])).toBe(texts[1] !== "");
  });
});


describe("tags of many entries at once", () => {
  async function state(uuids: string[]) {
    const texts = await Promise.all(uuids.map(async (u) => (await lib.repo.getEntry(u))!.tags));
    const links = await Promise.all(uuids.map(async (u) => (await lib.repo.getTagsForEntry(u)).join(" ")));
    return { texts, links, tags: await lib.repo.listTags() };
  }

  it.each([
    {
      what: "adds after each entry's own tags, once each, in the order given",
      op: (r: LibraryRepository, u: string[]) => r.addTagsToEntries([u[0], u[1], u[2]], ["new", "cat", "new"]),
      texts: ["cat dog new", "new cat", "Dog bird new cat", "cat"],
      tags: ["Dog", "bird", "cat", "dog", "new"],
    },
    {
      what: "removes from every entry that carries them, and drops a tag no entry keeps",
      op: (r: LibraryRepository, u: string[]) => r.removeTagsFromEntries([u[0], u[1], u[2]], ["cat", "dog", "absent"]),
      texts: ["", "", "Dog bird", "cat"],
      tags: ["Dog", "bird", "cat"],
    },
    {
      what: "takes a tag only in its exact case",
      op: (r: LibraryRepository, u: string[]) => r.removeTagsFromEntries(u, ["DOG"]),
      texts: ["cat dog", "", "Dog bird", "cat"],
      tags: ["Dog", "bird", "cat", "dog"],
    },
    {
      what: "passes over entries without a row and leaves no tag without an entry",
      op: (r: LibraryRepository) => r.addTagsToEntries(["no-such-entry"], ["orphan"]),
      texts: ["cat dog", "", "Dog bird", "cat"],
      tags: ["Dog", "bird", "cat", "dog"],
    },
  ])("$what, in one transaction that posts tags:changed once", async ({ op, texts, tags }) => {
    const uuids = await lib.seed([{ tags: ["cat", "dog"] }, {}, { tags: ["Dog", "bird"] }, { tags: ["cat"] }]);
    lib.posted.length = 0;
    const before = lib.statements().length;
    await op(lib.repo, uuids);
    const sent = lib.statements().slice(before);
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatch(/^BEGIN IMMEDIATE;[^]*COMMIT;$/);
    expect(lib.posted).toEqual(["tags:changed"]);
    const after = await state(uuids);
    expect(after.texts).toEqual(texts);
    expect(after.links).toEqual(texts);
    expect(after.tags).toEqual(tags);
    // The full-text rows follow the tags text.
    for (const [i, text] of texts.entries()) {
      for (const word of ["new", "bird", "dog"]) {
        const found = (await lib.repo.searchLibrary(word, 10, 0)).entries.includes(uuids[i]);
        expect(found, `${word} in entry ${i}`).toBe(text.toLowerCase().split(" ").includes(word));
      }
    }
  });

  it("takes a selection larger than a batch in one transaction per batch, every entry whole, tags:changed once", async () => {
    const n = TAG_BATCH + 5;
    await lib.db.execute(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < CAST($1 AS INTEGER)) " +
        "INSERT INTO library (uuid, extension) SELECT printf('e%05d', i), 'gif' FROM k",
      [n],
    );
    const uuids = Array.from({ length: n }, (_, i) => `e${String(i + 1).padStart(5, "0")}`);
    lib.posted.length = 0;
    const before = lib.statements().length;
    await lib.repo.addTagsToEntries(uuids, ["alpha", "beta"]);
    expect(lib.statements().slice(before)).toHaveLength(2);
    expect(lib.posted).toEqual(["tags:changed"]);
    const wrong = "SELECT COUNT(*) AS n FROM library WHERE tags <> $1";
    expect(await lib.db.select(wrong, ["alpha beta"])).toEqual([{ n: 0 }]);
    expect(await lib.db.select("SELECT COUNT(*) AS n FROM library_tags", [])).toEqual([{ n: 2 * n }]);
    await lib.repo.removeTagsFromEntries(uuids, ["alpha"]);
    expect(await lib.db.select(wrong, ["beta"])).toEqual([{ n: 0 }]);
    expect(await lib.db.select("SELECT COUNT(*) AS n FROM library_tags", [])).toEqual([{ n }]);
    // Every full-text row follows.
    expect(await lib.repo.countEntries({ kind: "search", text: "tags: beta" })).toBe(n);
  });

  it("waits for an entry's tag write under way, and one started after it waits for it", async () => {
    const [a, b] = await lib.seed([{ tags: ["old"] }, {}]);
    const first = lib.repo.setTagsForEntry(a, ["x", "y"]);
    const bulk = lib.repo.addTagsToEntries([a, b], ["z"]);
    const last = lib.repo.setTagsForEntry(b, ["w"]);
    await Promise.all([first, bulk, last]);
    const after = await state([a, b]);
    expect(after.texts).toEqual(["x y z", "w"]);
    expect(after.links).toEqual(after.texts);
  });

  it("reads the tags of many entries and every entry a query matches, in the grid's order", async () => {
    const uuids = await lib.seed(Array.from({ length: 130 }, (_, i) => ({ tags: i % 2 ? ["odd"] : ["even"], extension: i % 3 ? "gif" : "png" })));
    expect(await lib.repo.tagsOfEntries(uuids.slice(0, 1))).toEqual(["even"]);
    expect(await lib.repo.tagsOfEntries(uuids)).toEqual(["even", "odd"]);
    const all = await lib.repo.matchingEntries({ kind: "all", typeFilter: null });
    expect(all.map((e) => e.uuid)).toEqual(uuids);
    const odd = await lib.repo.matchingEntries({ kind: "tags", include: ["odd"], exclude: [], typeFilter: "animated" });
    expect(odd).toEqual(uuids.flatMap((uuid, i) => (i % 2 && i % 3 ? [{ uuid, extension: "gif" }] : [])));
    const searched = await lib.repo.matchingEntries({ kind: "search", text: "odd" });
    expect(new Set(searched.map((e) => e.uuid))).toEqual(new Set(uuids.filter((_, i) => i % 2)));
  });
});
