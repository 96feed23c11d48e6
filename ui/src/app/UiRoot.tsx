// Brings the window up in a fixed order: data directory (with the host told
// about it), then the database, then the settings, then the window's view.
import { useEffect, useState, type ComponentType } from "react";
import { Loader } from "../appearance/Loader";
import { LibraryWindow } from "../library-window/LibraryWindow";
import { SettingsStoreProvider } from "../settings/SettingsStoreProvider";
import { SettingsWindow } from "../settings/SettingsWindow";
import { currentWindowLabel } from "../shell/core";
import Database from "../shell/sql";
import { useBus } from "./bus";
import { AppDirContext, DatabaseContext } from "./contexts";
import { changeDataDir, resolveDataDir } from "./data-dir";

export const VIEWS: ReadonlyMap<string, ComponentType> = new Map<string, ComponentType>([
  ["main", LibraryWindow],
  ["settings", SettingsWindow],
]);

export function connectionText(dataDir: string): string {
  return "sqlite:" + dataDir + "kivara.db";
}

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

  if (dataDir === null || db === null) return <Loader />;

  const View = VIEWS.get(windowLabel());
  return (
    <AppDirContext.Provider value={dataDir}>
      <DatabaseContext.Provider value={db}>
        <SettingsStoreProvider>{View ? <View /> : null}</SettingsStoreProvider>
      </DatabaseContext.Provider>
    </AppDirContext.Provider>
  );
}
