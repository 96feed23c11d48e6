import { createContext, useContext } from "react";

export interface SettingsValues {
  gridSize: number;
  sidebarOpen: boolean;
  enableInbox: boolean;
  groupTags: boolean;
  /** Import a file even when the library already holds the same content. */
  importDuplicates: boolean;
  /** The card under the pointer or with the keyboard focus plays its animation. */
  playOnHover: boolean;
}

export interface SettingsStore extends SettingsValues {
  setGridSize(value: number): Promise<void>;
  setSidebarOpen(value: boolean): Promise<void>;
  setEnableInbox(value: boolean): Promise<void>;
  setGroupTags(value: boolean): Promise<void>;
  setImportDuplicates(value: boolean): Promise<void>;
  setPlayOnHover(value: boolean): Promise<void>;
}

export const SETTINGS_DEFAULTS: Readonly<SettingsValues> = Object.freeze({
  gridSize: 2,
  sidebarOpen: true,
  enableInbox: false,
  groupTags: false,
  importDuplicates: false,
  playOnHover: true,
});

/** Provided by SettingsStoreProvider, which holds the defaults until the stored values arrive. */
export const SettingsStoreContext = createContext<SettingsStore | null>(null);

/** The window's settings; a component rendered outside the provider is a wiring fault and throws. */
export function useSettings(): SettingsStore {
  const settings = useContext(SettingsStoreContext);
  if (!settings) throw new Error("useSettings() needs a SettingsStoreProvider above it");
  return settings;
}
