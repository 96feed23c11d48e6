import { useContext } from "react";
import { RepositoryContext } from "../app/contexts";
import type { LibraryRepository } from "./repository";

/** The window's library repository, the same object for every component of the window. */
export function useRepository(): LibraryRepository {
  const repo = useContext(RepositoryContext);
  // Provided with the database, so a component without it is outside the UI root: a wiring fault.
  if (!repo) throw new Error("useRepository() needs the UI root above it");
  return repo;
}
