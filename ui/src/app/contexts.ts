import { createContext, useContext } from "react";
import type { LibraryRepository } from "../library/repository";
import type Database from "../shell/sql";
import type { WindowFailure } from "./failure";

/** The window's data directory, ending with "/"; fixed for the life of the page. Provided by the UI root. */
export const AppDirContext = createContext<string | null>(null);

/** The window's open library database connection. Provided by the UI root once the open succeeded. */
export const DatabaseContext = createContext<Database | null>(null);

/**
 * The window's one library repository over that connection, folder and bus.
 * One per window, not one per component: its tag writes queue per entry, and
 * a queue only orders what goes through it. Provided by the UI root.
 */
export const RepositoryContext = createContext<LibraryRepository | null>(null);

// All three are provided before any view renders, so a component that finds
// nothing was rendered outside the UI root: a wiring fault, reported at once
// rather than hidden behind an empty directory or a missing connection.
export function useAppDir(): string {
  const dir = useContext(AppDirContext);
  if (dir === null) throw new Error("useAppDir() needs the UI root above it");
  return dir;
}

export function useDatabase(): Database {
  const db = useContext(DatabaseContext);
  if (!db) throw new Error("useDatabase() needs the UI root above it");
  return db;
}

/**
 * Reports a failure that keeps the window's view from working (the library
 * window's folders): the UI root then shows the failure screen in its place.
 */
export const WindowFailureContext = createContext<(failure: WindowFailure) => void>((failure) =>
  console.error("a failure with no UI root to show it:", failure),
);

export const useReportFailure = () => useContext(WindowFailureContext);
