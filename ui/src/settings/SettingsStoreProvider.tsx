// Holds the user settings for this window. Values start at their
// defaults so the window never waits for the store; changes are announced to
// every window so the library window follows the settings window at once.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { emit, listen } from "../shell/core";
import { Store } from "../shell/store";
import { SETTINGS_DEFAULTS, SettingsStoreContext, type SettingsStore, type SettingsValues } from "./SettingsStoreContext";

export const SETTINGS_STORE_PATH = ".settings";

type Key = keyof SettingsValues;

const STORE_KEYS: Record<Key, string> = {
  gridSize: "grid-size",
  sidebarOpen: "sidebar-open",
  enableInbox: "enable-inbox",
  groupTags: "group-tags",
  importDuplicates: "import-duplicates",
  playOnHover: "play-on-hover",
};

const changeEvent = (key: Key) => `settings:${key}:changed`;

// Nobody acts on the sidebar's announcement, so no window listens for it.
const FOLLOWED: Key[] = ["gridSize", "enableInbox", "groupTags", "importDuplicates", "playOnHover"];
const READ_ORDER: Key[] = ["gridSize", "sidebarOpen", "enableInbox", "groupTags", "importDuplicates", "playOnHover"];

export function SettingsStoreProvider({ children }: { children: ReactNode }) {
  const store = useMemo(() => new Store(SETTINGS_STORE_PATH), []);
  const [values, setValues] = useState<SettingsValues>({ ...SETTINGS_DEFAULTS });
  const put = useCallback(<K extends Key>(key: K, value: SettingsValues[K]) => {
    setValues((v) => (v[key] === value ? v : { ...v, [key]: value }));
  }, []);

  useEffect(() => {
    let active = true;
    const unlisteners = FOLLOWED.map((key) =>
      listen<{ value?: unknown } | null>(changeEvent(key), (e) => {
        const value = e.payload?.value;
        put(key, (value === undefined || value === null ? SETTINGS_DEFAULTS[key] : value) as never);
      }),
    );

    (async () => {
      for (const key of READ_ORDER) {
        if (!active) return;
        const stored = await store.get<SettingsValues[typeof key]>(STORE_KEYS[key]);
        if (active) put(key, (stored ?? SETTINGS_DEFAULTS[key]) as never);
      }
    })().catch((e) => console.error(e));

    return () => {
      active = false;
      for (const unlisten of unlisteners) unlisten();
    };
  }, [store, put]);

  const setter = useCallback(
    <K extends Key>(key: K) =>
      async (value: SettingsValues[K]) => {
        put(key, value);
        await store.set(STORE_KEYS[key], value);
        await store.save();
        await emit(changeEvent(key), { value });
      },
    [store, put],
  );

  const setters = useMemo(
    () => ({
      setGridSize: setter("gridSize"),
      setSidebarOpen: setter("sidebarOpen"),
      setEnableInbox: setter("enableInbox"),
      setGroupTags: setter("groupTags"),
      setImportDuplicates: setter("importDuplicates"),
      setPlayOnHover: setter("playOnHover"),
    }),
    [setter],
  );

  const view = useMemo<SettingsStore>(() => ({ ...values, ...setters }), [values, setters]);

  return <SettingsStoreContext.Provider value={view}>{children}</SettingsStoreContext.Provider>;
}
