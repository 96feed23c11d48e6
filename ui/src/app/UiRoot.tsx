// Brings the window up in a fixed order: data directory (with the host told
// about it), then the database, then the settings, then the window's view.
// A step that fails shows the failure screen in place of the loader.
import { useEffect, useMemo, useState, type ComponentType } from "react";
import { Loader } from "../appearance/Loader";
import { LibraryWindow } from "../library-window/LibraryWindow";
import { SettingsStoreProvider } from "../settings/SettingsStoreProvider";
import { SettingsWindow } from "../settings/SettingsWindow";
import { currentWindowLabel } from "../shell/core";
import Database from "../shell/sql";
import { useBus } from "./bus";
import { AppDirContext, DatabaseContext, RepositoryContext, WindowFailureContext } from "./contexts";
import { changeDataDir, DataDirFailure, resolveDataDir } from "./data-dir";
import { ErrorBoundary } from "./ErrorBoundary";
import { CheckFailure, checkDatabase, errorText, type FailedStep, type WindowFailure } from "./failure";
import { FailureScreen } from "./FailureScreen";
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
  const [failure, setFailure] = useState<WindowFailure | null>(null);

  useEffect(() => {
    const sub = bus.subscribe((message) => {
      if (message.type !== "dataDir:changed") return;
      changeDataDir(message.dataDir).catch((e) => console.error(e));
    });
    return () => sub.unsubscribe();
  }, [bus]);

  useEffect(() => {
    let active = true;
    let step: FailedStep = "setup";
    let folder: string | null = null;
    (async () => {
      const dir = await resolveDataDir();
      folder = dir;
      if (!active) return;
      setDataDir(dir);
      // Waits out a lock held by another program, and names a database that
      // cannot open before the open spends the library's one run of upgrades.
      step = "check";
      await checkDatabase(dir);
      // The host has registered the schema upgrades under this very text;
      // opening applies them.
      step = "open";
      const conn = await Database.load(connectionText(dir));
      if (active) setDb(conn);
    })().catch((e: unknown) => {
      console.error(e);
      if (!active) return;
      if (e instanceof DataDirFailure) folder = e.folder;
      setFailure({ step, folder, error: errorText(e), kind: e instanceof CheckFailure ? e.kind : undefined });
    });
    return () => {
      active = false;
    };
  }, []);

  // The folder and the connection are fixed for the page's life, so this is made once.
  const repo = useMemo(() => (dataDir !== null && db !== null ? new LibraryRepository(db, dataDir, bus) : null), [db, dataDir, bus]);

  if (failure) return <FailureScreen failure={failure} />;
  if (dataDir === null || db === null || repo === null) return <Loader />;

  const View = VIEWS.get(windowLabel());
  return (
    <AppDirContext.Provider value={dataDir}>
      <DatabaseContext.Provider value={db}>
        <RepositoryContext.Provider value={repo}>
          <WindowFailureContext.Provider value={setFailure}>
            <ErrorBoundary folder={dataDir}>
              <SettingsStoreProvider>{View ? <View /> : null}</SettingsStoreProvider>
            </ErrorBoundary>
          </WindowFailureContext.Provider>
        </RepositoryContext.Provider>
      </DatabaseContext.Provider>
    </AppDirContext.Provider>
  );
}
