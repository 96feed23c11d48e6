// Where the library lives. The default is the per-user app data folder; the
// user may point at another folder through spec.json (kept in the per-user
// folder, never in the library itself), which takes effect on relaunch.
import { invoke } from "../shell/core";
import { exists, readTextFile, writeTextFile } from "../shell/fs";
import { appDataDir, joinSync } from "../shell/path";
import { relaunch } from "../shell/process";
import { errorText } from "./failure";

/** The address the page has when served by the development server. */
export const DEV_SERVER_ORIGIN = "http://localhost:5173";

/** The connection text and spec.json append names by concatenation, so the separator is part of the value. */
export function withTrailingSlash(dir: string): string {
  return dir.endsWith("/") ? dir : dir + "/";
}

async function setupDatabase(dir: string): Promise<void> {
  await invoke("setup_database", { appDirIncoming: dir });
}

function pageOrigin(): string {
  return typeof location !== "undefined" ? location.origin : "";
}

/**
 * Chooses this page's data directory and registers the library database for
 * it with the host; resolves once the host has answered, so the database may
 * be opened right after.
 */
export async function resolveDataDir(origin: string = pageOrigin()): Promise<string> {
  const defaultDir = withTrailingSlash(await appDataDir());

  let choice: unknown = undefined;
  let haveChoice = false;
  try {
    const choicePath = joinSync(defaultDir, "spec.json");
    if (await exists(choicePath)) {
      choice = JSON.parse((await readTextFile(choicePath)).trim());
      haveChoice = true;
    }
  } catch (e) {
    console.warn(e);
  }

  if (haveChoice) {
    try {
      if (origin === DEV_SERVER_ORIGIN) {
        console.log("Development server detected, using default app directory", defaultDir);
        await setupDatabase(defaultDir);
        return defaultDir;
      }
      const appDir = choice !== null && typeof choice === "object" ? (choice as { appDir?: unknown }).appDir : undefined;
      if (typeof appDir === "string" && appDir !== "" && (await exists(appDir))) {
        // An appDir written by hand may lack the separator; without it the
        // connection text would name a different file than the host's.
        const dir = withTrailingSlash(appDir);
        console.log("Using custom app directory", dir);
        await setupDatabase(dir);
        return dir;
      }
      console.warn("Custom App Directory Does Not Exist! Falling back to default...");
    } catch (e) {
      console.warn(e);
    }
  }

  console.log("Using default app directory", defaultDir);
  try {
    await setupDatabase(defaultDir);
  } catch (e) {
    // Nothing left to fall back to: the window says so, naming the folder.
    throw new DataDirFailure(defaultDir, e);
  }
  return defaultDir;
}

/** The host refused the data directory, or could not set its database up. */
export class DataDirFailure extends Error {
  constructor(
    readonly folder: string,
    readonly cause: unknown,
  ) {
    super(errorText(cause));
    this.name = "DataDirFailure";
  }
}

/** The folder dialog always starts in the per-user folder, whatever the library is now. */
export async function chooseDataDir(): Promise<string | null> {
  const start = await appDataDir();
  const answer = await invoke("plugin:dialog|open", {
    directory: true,
    multiple: false,
    recursive: true,
    defaultPath: start,
  });
  // One folder without `multiple`: the answer is its path or null.
  return typeof answer === "string" ? answer : null;
}

/** Why the host would refuse this folder as data directory, or null when it may be one. */
export const dataDirRefusal = (path: string) => invoke("check_data_dir", { path });

export type DataDirChoice = { chosen: string } | { refused: string } | null;

/**
 * Lets the user pick a new data directory; a folder the host would refuse
 * comes back with the reason, before anything is written or restarted.
 */
export async function chooseCheckedDataDir(): Promise<DataDirChoice> {
  const chosen = await chooseDataDir();
  if (!chosen) return null;
  const refusal = await dataDirRefusal(chosen);
  return refusal ? { refused: refusal } : { chosen };
}

/**
 * Records a new data directory and restarts the application into it. When the
 * file cannot be written nothing else happens.
 */
export async function changeDataDir(dataDir: string): Promise<void> {
  const choicePath = joinSync(await appDataDir(), "spec.json");
  await writeTextFile(choicePath, JSON.stringify({ appDir: dataDir + "/" }));
  await relaunch();
}
