// For component tests: renders a region of the library window beneath the
// contexts the UI root provides, over a real test library (SQLite through the
// real database bridge, files in a temporary data directory).
import type { ReactNode } from "react";
import { SubjectContext } from "../../app/bus";
import { AppDirContext, DatabaseContext, RepositoryContext } from "../../app/contexts";
import { SETTINGS_DEFAULTS, SettingsStoreContext, type SettingsStore, type SettingsValues } from "../../settings/SettingsStoreContext";
import type { TestLibrary } from "../../library/test-support/test-library";

export function settingsOf(values: Partial<SettingsValues> = {}): SettingsStore {
  const done = async () => {};
  return {
    ...SETTINGS_DEFAULTS,
    ...values,
    setGridSize: done,
    setSidebarOpen: done,
    setEnableInbox: done,
    setGroupTags: done,
    setImportDuplicates: done,
    setPlayOnHover: done,
  };
}

export function WithLibrary({ lib, settings = {}, children }: { lib: TestLibrary; settings?: Partial<SettingsValues>; children: ReactNode }) {
  return (
    <SubjectContext.Provider value={lib.repo.bus}>
      <AppDirContext.Provider value={lib.data.dir}>
        <DatabaseContext.Provider value={lib.db}>
          <RepositoryContext.Provider value={lib.repo}>
            <SettingsStoreContext.Provider value={settingsOf(settings)}>{children}</SettingsStoreContext.Provider>
          </RepositoryContext.Provider>
        </DatabaseContext.Provider>
      </AppDirContext.Provider>
    </SubjectContext.Provider>
  );
}
