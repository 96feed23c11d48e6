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

  private call<T>(operation: string, extra: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:store|${operation}`, { path: this.path, ...extra });
  }

  /** The stored value, or null when the key is absent. */
  get<T>(key: string): Promise<T | null> {
    return this.call<T | null>("get", { key });
  }

  /** Changes the in-memory store only; call save() to write the file. */
  async set(key: string, value: unknown): Promise<void> {
    await this.call("set", { key, value });
  }

  has(key: string): Promise<boolean> {
    return this.call<boolean>("has", { key });
  }

  /** Whether the key was there. */
  delete(key: string): Promise<boolean> {
    return this.call<boolean>("delete", { key });
  }

  async clear(): Promise<void> {
    await this.call("clear");
  }

  /** Back to the store's defaults; none are declared, so this empties it. */
  async reset(): Promise<void> {
    await this.call("reset");
  }

  keys(): Promise<string[]> {
    return this.call<string[]>("keys");
  }

  values<T = unknown>(): Promise<T[]> {
    return this.call<T[]>("values");
  }

  entries<T = unknown>(): Promise<Array<[key: string, value: T]>> {
    return this.call<Array<[string, T]>>("entries");
  }

  length(): Promise<number> {
    return this.call<number>("length");
  }

  /** Replaces the in-memory store with the file's content. */
  async load(): Promise<void> {
    await this.call("load");
  }

  /** Writes the whole store to its file. */
  async save(): Promise<void> {
    await this.call("save");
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
