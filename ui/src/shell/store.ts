// Key-value stores kept by the host as JSON files. Every window that names the
// same path works on the same in-memory store; the file changes only on save()
// (and when the application exits).
import { invoke, listen, type UnlistenFn } from "./core";

/** Announced application-wide whenever a key of any store changes. */
export const STORE_CHANGE_EVENT = "store://change";

interface ChangePayload<T> {
  path: string;
  key: string;
  /** null when the key was removed. */
  value: T | null;
}

export class Store {
  /** A plain file name (no folder) in the per-user application data folder. */
  constructor(readonly path: string) {}

  /** The stored value, or null when the key is absent. */
  async get<T>(key: string): Promise<T | null> {
    // The value is what was stored under the key; the caller names its type.
    return (await invoke("plugin:store|get", { path: this.path, key })) as T | null;
  }

  /** Changes the in-memory store only; call save() to write the file. */
  async set(key: string, value: unknown): Promise<void> {
    await invoke("plugin:store|set", { path: this.path, key, value });
  }

  has(key: string): Promise<boolean> {
    return invoke("plugin:store|has", { path: this.path, key });
  }

  /** Whether the key was there. */
  delete(key: string): Promise<boolean> {
    return invoke("plugin:store|delete", { path: this.path, key });
  }

  async clear(): Promise<void> {
    await invoke("plugin:store|clear", { path: this.path });
  }

  /** Back to the store's defaults; none are declared, so this empties it. */
  async reset(): Promise<void> {
    await invoke("plugin:store|reset", { path: this.path });
  }

  keys(): Promise<string[]> {
    return invoke("plugin:store|keys", { path: this.path });
  }

  async values<T = unknown>(): Promise<T[]> {
    return (await invoke("plugin:store|values", { path: this.path })) as T[];
  }

  async entries<T = unknown>(): Promise<Array<[key: string, value: T]>> {
    return (await invoke("plugin:store|entries", { path: this.path })) as Array<[string, T]>;
  }

  length(): Promise<number> {
    return invoke("plugin:store|length", { path: this.path });
  }

  /** Replaces the in-memory store with the file's content. */
  async load(): Promise<void> {
    await invoke("plugin:store|load", { path: this.path });
  }

  /** Writes the whole store to its file. */
  async save(): Promise<void> {
    await invoke("plugin:store|save", { path: this.path });
  }

  /** Calls back on changes to one key of this store, from any window. */
  onKeyChange<T>(key: string, cb: (value: T | null) => void): UnlistenFn {
    return listen<ChangePayload<T>>(STORE_CHANGE_EVENT, (event) => {
      if (event.payload?.path === this.path && event.payload.key === key) cb(event.payload.value);
    });
  }

  /** Calls back on changes to any key of this store, from any window. */
  onChange<T>(cb: (key: string, value: T | null) => void): UnlistenFn {
    return listen<ChangePayload<T>>(STORE_CHANGE_EVENT, (event) => {
      if (event.payload?.path === this.path) cb(event.payload.key, event.payload.value);
    });
  }
}
