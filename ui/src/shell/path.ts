// Paths. Folder lookups and resolve ask the host; the text operations follow
// POSIX rules locally.
import { invoke } from "./core";

export const sep = "/";

/** Per-user application data folder, with a trailing "/". */
export const appDataDir = () => invoke("plugin:path|app_data_dir");
/** Per-user configuration folder, with a trailing "/". */
export const appConfigDir = () => invoke("plugin:path|app_config_dir");
export const downloadDir = () => invoke("plugin:path|download_dir");
export const homeDir = () => invoke("plugin:path|home_dir");

/** Resolves segments from the process's current folder; normalised, no trailing "/". */
export const resolve = (...segments: string[]) => invoke("plugin:path|resolve", { segments });

export function normalizeSync(p: string): string {
  if (p === "") return ".";
  const abs = p.startsWith("/");
  const out: string[] = [];
  for (const part of p.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (out.length && out[out.length - 1] !== "..") out.pop();
      else if (!abs) out.push("..");
    } else out.push(part);
  }
  const body = out.join("/");
  return abs ? "/" + body : body || ".";
}

export function joinSync(...segments: string[]): string {
  const parts = segments.filter((s) => s !== "");
  return parts.length ? normalizeSync(parts.join("/")) : ".";
}

export function dirnameSync(p: string): string {
  const trimmed = p.replace(/\/+$/, "");
  if (trimmed === "") return p.startsWith("/") ? "/" : ".";
  const i = trimmed.lastIndexOf("/");
  if (i < 0) return ".";
  return i === 0 ? "/" : trimmed.slice(0, i);
}

export function basenameSync(p: string, ext?: string): string {
  const trimmed = p.replace(/\/+$/, "");
  let base = trimmed.slice(trimmed.lastIndexOf("/") + 1);
  if (ext && base.endsWith(ext) && base !== ext) base = base.slice(0, -ext.length);
  return base;
}

/** The extension without its dot; "" when there is none (".gif" has none). */
export function extnameSync(p: string): string {
  const base = basenameSync(p);
  const i = base.lastIndexOf(".");
  return i <= 0 ? "" : base.slice(i + 1);
}

export const isAbsoluteSync = (p: string) => p.startsWith("/");
