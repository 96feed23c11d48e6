import { createContext, useContext } from "react";
import type Database from "../shell/sql";

/** The window's data directory, ending with "/"; fixed for the life of the page. */
export const AppDirContext = createContext<string>("");

/** The window's library database connection; null until it is open. */
export const DatabaseContext = createContext<Database | null>(null);

export function useAppDir(): string {
  return useContext(AppDirContext);
}

export function useDatabase(): Database | null {
  return useContext(DatabaseContext);
}
