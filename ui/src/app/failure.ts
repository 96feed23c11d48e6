// What the window tells the user when its library cannot open, or the page
// itself failed: which step failed, the folder, and the reason in words. The
// raw error text goes along as a detail for whoever has to look further.
import { DATABASE_FILE, INBOX_FOLDER, LIBRARY_FOLDER, LIBRARY_FOLDERS, THUMBNAIL_FOLDER } from "../library/layout";
import type { DatabaseCheckKind } from "../shell/commands";
import { invoke } from "../shell/core";

export type FailedStep = "setup" | "check" | "open" | "prepare" | "render";

/** What check_database names when the database cannot open. */
export type DatabaseCheckFailure = Exclude<DatabaseCheckKind, "ok">;

export interface WindowFailure {
  step: FailedStep;
  /** The data directory, when it is known. */
  folder: string | null;
  /** The host's, the database's or the page's own text. */
  error: string;
  /** The host's name for what keeps the database from opening (check step). */
  kind?: DatabaseCheckFailure;
}

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

const TITLES: Record<FailedStep, string> = {
  setup: "The library folder cannot be used",
  check: "The library cannot be opened",
  open: "The library cannot be opened",
  prepare: "The library's folders cannot be prepared",
  render: "Something went wrong in this window",
};

const FOLDERS = LIBRARY_FOLDERS.join(", ");

const BY_KIND: Record<DatabaseCheckFailure, string> = {
  locked:
    `Another program keeps the library's database (${DATABASE_FILE}) locked. kivara waited for it in vain; quit that program, then try again.`,
  notADatabase: `${DATABASE_FILE} is not a database: it may have been replaced by another file or cut short.`,
  damaged: `The library's database (${DATABASE_FILE}) is damaged.`,
  isFolder: `There is a folder named ${DATABASE_FILE} where the library's database belongs.`,
  noBookkeeping:
    "The library's database has lost its record of upgrades (the _migrations table), so kivara cannot tell which version of the library it holds.",
  cannotOpen: `The library's database (${DATABASE_FILE}) cannot be read.`,
};

// Texts of the host and of the database, most telling first.
const BY_TEXT: ReadonlyArray<readonly [RegExp, string]> = [
  [/not allowed on the configured scope/, "kivara is not allowed to use this folder."],
  [/lies inside the (\w+) folder of the library in/, `The folder lies inside the ${INBOX_FOLDER}, ${LIBRARY_FOLDER} or ${THUMBNAIL_FOLDER} folder of a library; a library cannot be kept there.`],
  [/is open on another machine/, "The library is open on another machine."],
  [/database is locked|\(code: 5\)/, BY_KIND.locked],
  [/file is not a database|\(code: 26\)/, BY_KIND.notADatabase],
  [/malformed|\(code: 11\)/, BY_KIND.damaged],
  [/while executing migrations|migration \d+ /, "The library's database could not be brought up to date."],
  [/unable to open database file|\(code: 14\)/, BY_KIND.cannotOpen],
  [/ is a file, not a folder/, `A file stands where one of the library's folders (${FOLDERS}) belongs.`],
  [/failed to create directory|create directory/, `One of the library's folders (${FOLDERS}) could not be created.`],
];

/** The headline and the reason in words. */
export function describeFailure(f: WindowFailure): { title: string; reason: string } {
  const title = TITLES[f.step];
  if (f.step === "render") return { title, reason: "A part of this window failed to show. Nothing in the library was changed." };
  // A kind this page does not know (a newer host's) falls through to the text.
  const byKind: string | undefined = f.kind ? BY_KIND[f.kind] : undefined;
  if (byKind) return { title, reason: byKind };
  for (const [pattern, reason] of BY_TEXT) if (pattern.test(f.error)) return { title, reason };
  return { title, reason: "An unexpected error stopped it." };
}

/** What the host found when it looked at the library's database; throws it as a failure unless it opens. */
export async function checkDatabase(dir: string): Promise<void> {
  const answer = await invoke("check_database", { appDirIncoming: dir });
  if (answer.kind !== "ok") throw new CheckFailure(answer.kind, answer.error);
}

export class CheckFailure extends Error {
  constructor(
    readonly kind: DatabaseCheckFailure,
    detail: string,
  ) {
    super(detail);
    this.name = "CheckFailure";
  }
}
