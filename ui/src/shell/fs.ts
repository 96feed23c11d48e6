// File access through the shell. Every path is checked against the file scope
// on the host; a refused path rejects with the host's error text.
import { invoke } from "./core";

export interface DirEntry {
  name: string;
  path: string;
  isDirectory: boolean;
  isFile: boolean;
}

export const readTextFile = (path: string) => invoke("plugin:fs|read_text_file", { path });

export const writeTextFile = (path: string, contents: string) =>
  invoke("plugin:fs|write_text_file", { path, contents });

export const exists = (path: string) => invoke("plugin:fs|exists", { path });

export const readDir = (path: string) => invoke("plugin:fs|read_dir", { path });

export const copyFile = (source: string, destination: string) =>
  invoke("plugin:fs|copy_file", { source, destination });

export const createDir = (path: string, options: { recursive?: boolean } = {}) =>
  invoke("plugin:fs|create_dir", { path, recursive: !!options.recursive });

export const removeDir = (path: string, options: { recursive?: boolean } = {}) =>
  invoke("plugin:fs|remove_dir", { path, recursive: !!options.recursive });

export const removeFile = (path: string) => invoke("plugin:fs|remove_file", { path });

/**
 * Moves a file to the desktop's trash. Resolves true once it is there, false
 * when there is no trash to take it (the file is then left in place).
 */
export const moveToTrash = (path: string) => invoke("plugin:fs|move_to_trash", { path });

export const renameFile = (oldPath: string, newPath: string) =>
  invoke("plugin:fs|rename_file", { oldPath, newPath });

function toBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export const writeFile = (path: string, contents: Uint8Array) =>
  invoke("plugin:fs|write_file", { path, contents: toBase64(contents) });

/** URL under which the host streams a file's bytes (scope-checked there too). */
export function fileUrl(path: string): string {
  return "shellfs://localhost" + path.split("/").map(encodeURIComponent).join("/");
}

/**
 * Reads a whole file as bytes. Bytes travel through the shell's file scheme
 * rather than as JSON, which keeps large files fast.
 */
export function readFile(path: string): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("GET", fileUrl(path));
    xhr.responseType = "arraybuffer";
    xhr.onload = () => {
      if (xhr.status === 200) resolve(new Uint8Array(xhr.response as ArrayBuffer));
      else reject(new TextDecoder().decode(new Uint8Array((xhr.response as ArrayBuffer) ?? new ArrayBuffer(0))) || `read failed: ${path}`);
    };
    xhr.onerror = () => reject(`read failed: ${path}`);
    xhr.send();
  });
}

export interface FileStat {
  size: number;
  /** Last modification, in milliseconds since the epoch. */
  mtimeMs: number;
  isFile: boolean;
  isDirectory: boolean;
}

/** Size, modification time and kind of what is at path (a symbolic link is followed). */
export const stat = (path: string) => invoke("plugin:fs|stat", { path });

/**
 * Like stat, but null when nothing is at path. The host's failure text is not
 * parsed: only when the path is really absent does the failure count as
 * "missing"; any other (a refused path, an unreadable folder) stands.
 */
export async function statIfPresent(path: string): Promise<FileStat | null> {
  try {
    return await stat(path);
  } catch (e) {
    if (!(await exists(path))) return null;
    throw e;
  }
}
