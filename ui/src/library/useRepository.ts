import { useMemo } from "react";
import { useBus } from "../app/bus";
import { useAppDir, useDatabase } from "../app/contexts";
import { LibraryRepository } from "./repository";

/** The window's library repository; rebuilt only when its connection, folder or bus change. */
export function useRepository(): LibraryRepository {
  const db = useDatabase();
  const dataDir = useAppDir();
  const bus = useBus();
  return useMemo(() => new LibraryRepository(db, dataDir, bus), [db, dataDir, bus]);
}
