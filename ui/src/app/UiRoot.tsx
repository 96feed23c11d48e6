// Brings the window up in a fixed order: data directory (with the host told
// about it), then the database, then the settings, then the window's view.
import { useEffect, useMemo, useState, type ComponentType } from "react";
import { Loader } from "../appearance/Loader";
import { LibraryWindow } from "../library-window/LibraryWindow";
import { SettingsStoreProvider } from "../settings/SettingsStoreProvider";
import { SettingsWindow } from "../settings/SettingsWindow";
import { currentWindowLabel } from "../shell/core";
import Database from "../shell/sql";
import { useBus } from "./bus";
import { AppDirContext, DatabaseContext, RepositoryContext } from "./contexts";
import { changeDataDir, resolveDataDir } from "./data-dir";
import { connectionText } from "../library/layout";
import { LibraryRepository } from "../library/repository";

export const VIEWS: ReadonlyMap<string, ComponentType> = new Map<string, ComponentType>([
  ["main", LibraryWindow],
  ["settings", SettingsWindow],
]);

function windowLabel(): string {
  try {
    return currentWindowLabel();
  } catch {
    return "";
  }
}

export function UiRoot() {
  const bus = useBus();
  const [dataDir, setDataDir] = useState<string | null>(null);
  const [db, setDb] = useState<Database | null>(null);

  useEffect(() => {
    const sub = bus.subscribe((message) => {
      if (message.type !== "dataDir:changed") return;
      changeDataDir(message.dataDir).catch((e) => console.error(e));
    });
    return () => sub.unsubscribe();
  }, [bus]);

  useEffect(() => {
    let active = true;
    (async () => {
      const dir = await resolveDataDir();
      if (!active) return;
      setDataDir(dir);
      // The host has registered the schema upgrades under this very text;
      // opening applies them.
      const conn = await Database.load(connectionText(dir));
      if (active) setDb(conn);
    })().catch((e) => console.error(e));
    return () => {
      active = false;
    };
  }, []);

  // The folder and the connection are fixed for the page's life, so this is made once.
  const repo = useMemo(() => (dataDir !== null && db !== null ? new LibraryRepository(db, dataDir, bus) : null), [db, dataDir, bus]);

  if (dataDir === null || db === null || repo === null) return <Loader />;

  const View = VIEWS.get(windowLabel());
  return (
    <AppDirContext.Provider value={dataDir}>
      <DatabaseContext.Provider value={db}>
        <RepositoryContext.Provider value={repo}>
          <SettingsStoreProvider>{View ? <View /> : null}</SettingsStoreProvider>
        </RepositoryContext.Provider>
      </DatabaseContext.Provider>
    </AppDirContext.Provider>
  );
}
