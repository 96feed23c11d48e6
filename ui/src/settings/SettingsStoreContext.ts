import { createContext, useContext } from "react";

export interface SettingsValues {
  gridSize: number;
  sidebarOpen: boolean;
  enableInbox: boolean;
  groupTags: boolean;
}

export interface SettingsStore extends SettingsValues {
  setGridSize(value: number): Promise<void>;
  setSidebarOpen(value: boolean): Promise<void>;
  setEnableInbox(value: boolean): Promise<void>;
  setGroupTags(value: boolean): Promise<void>;
}

export const SETTINGS_DEFAULTS: Readonly<SettingsValues> = Object.freeze({
  gridSize: 2,
  sidebarOpen: true,
  enableInbox: false,
  groupTags: false,
});

const noop = async () => {};

/** Outside a provider everything reads the defaults and setting does nothing. */
export const SettingsStoreContext = createContext<SettingsStore>({
  ...SETTINGS_DEFAULTS,
  setGridSize: noop,
  setSidebarOpen: noop,
  setEnableInbox: noop,
  setGroupTags: noop,
});

export function useSettings(): SettingsStore {
  return useContext(SettingsStoreContext);
}
