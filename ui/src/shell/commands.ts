// Every command a page may send, with its arguments and its answer: the one
// place the bridge's surface is written down on this side. invoke() is typed by
// it, so an unknown name, a missing argument or one the host does not read
// fails the typecheck instead of failing at run time with the host's error.
//
// Names are "plugin:<component>|<operation>" for the shell's components and
// bare for the application's own commands. Arguments marked optional have a
// default on the host. `void` answers are JSON null (or nothing).
import type { ClipboardContent } from "./clipboard";
import type { MenuItem } from "./context-menu";
import type { DirEntry, FileStat } from "./fs";
import type { ProgramOutput } from "./shell";
import type { Position, Size, WindowOptions } from "./window";

/** A command without arguments: only `{}` (or nothing) may be sent. */
type NoArgs = Record<string, never>;

/** The empty object type. */
type Empty = Record<never, never>;

/** Operations addressed to one window; without a label, the window the page is in. */
type WindowArgs<Extra = Empty> = { label?: string } & Extra;

/**
 * Where a select runs: "main" (the default) in order with every other
 * statement, or "background" for a long read that must hold nothing else up.
 */
export type SqlLane = "main" | "background";

export interface FileFilter {
  name: string;
  /** Without the dot: "gif". */
  extensions: string[];
}

/** What the "test" component's dialog answer saw of the dialog it answered. */
export interface AnsweredDialog {
  kind: "file" | "message";
  title: string;
  [detail: string]: unknown;
}

/** What keeps a library's database from opening, as check_database names it ("ok": nothing). */
export type DatabaseCheckKind = "ok" | "isFolder" | "notADatabase" | "damaged" | "locked" | "noBookkeeping" | "cannotOpen";

/** What finish_inbox_import did with an imported inbox file. */
export type InboxFinishState = "removed" | "gone" | "changed" | "held" | "unknown";

/** One record of the import journal: an inbox import under way, or a copy given up. */
/** A library file without a row, as the host's recovery found it. */
export interface RecoveredFile {
  uuid: string;
  extension: string;
  /** Whether its thumbnail is there already. */
  thumbnail: boolean;
}

/** What the host's start-up recovery did. */
export interface LibraryRecovery {
  /** False when an orderly exit's marker let it skip listing the folders. */
  listed: boolean;
  /** The library files without a row, for the page to give theirs. */
  orphans: RecoveredFile[];
  partialsRemoved: number;
  /** Given-up copies taken out. */
  discarded: string[];
  /** What could not be removed. */
  failures: string[];
}

export interface ImportJournalRecord {
  uuid: string;
  extension: string;
  /** The inbox file; absent for a given-up copy of another import. */
  source?: string;
  /** The copy's row could not be written and the copy not removed: never adopt it. */
  givenUp: boolean;
}

/** An entry as it leaves the library: its files' UUID and extension, and what the person calls it. */
export interface NamedEntry {
  uuid: string;
  extension: string;
  /** null or empty: no name known, the file keeps "<uuid>.<extension>". */
  name: string | null;
}

/** One entry's export: where its copy went, or why there is none. */
/**
 * An entry of a delete kept aside, as its record holds it: the host reads
 * uuid, extension and name (for the trash); the rest is the page's, given
 * back unchanged.
 */
export interface KeptAsideEntry {
  uuid: string;
  extension: string;
  name: string | null;
}

/** A delete whose files are kept aside: "deleting" until trashed, "restoring" once an undo began. */
export interface KeptAsideBatch<E extends KeptAsideEntry = KeptAsideEntry> {
  batch: string;
  state: "deleting" | "restoring";
  entries: E[];
}

export type ExportResult = { uuid: string; path: string } | { uuid: string; error: string };

/** Data a test drop offers beside its URLs, as another program would: text (UTF-16 when asked) or bytes. */
export type DropFormat = { type: string; text: string; utf16?: boolean } | { type: string; base64: string };

/** The window shell's report of a drop that names web addresses (a browser's), with an image's bytes as a file when it carried them. */
export interface AddressDropReport {
  urls: string[];
  file: string | null;
}

/** A file or folder the application was asked to open (its command line, a later start). */
export interface OpenedPath {
  path: string;
  folder: boolean;
}

export interface Commands {
  // ---- the application's own (native/host/) ----
  /** Registers the library database of a data directory; answered once the library may be opened. */
  setup_database: { args: { appDirIncoming: string }; answer: string };
  /** Whether the registered library's database can be opened, waiting out another program's lock first. */
  check_database: { args: { appDirIncoming: string }; answer: { kind: DatabaseCheckKind; error: string } };
  /** Why the host would refuse the folder as data directory, or null when it may be one. */
  check_data_dir: { args: { path: string }; answer: string | null };
  /**
   * Copies a file into the library; answers the JSON text `{ uuid, extension, noThumbnail? }`.
   * With `inbox`, the file must lie in the inbox and the import is journaled; the answer is
   * `{ "heldOpen": true }` (nothing copied) while another program has the file open for writing.
   */
  handle_file_drop_event: { args: { path: string; appDirIncoming: string; inbox?: boolean }; answer: string };
  /** Takes an import's copy (library file and thumbnail) back out and drops its journal record. */
  discard_import: { args: { appDirIncoming: string; uuid: string; extension: string }; answer: void };
  /** Removes an imported inbox file when it is still the file copied and nobody writes to it. */
  finish_inbox_import: { args: { appDirIncoming: string; uuid: string }; answer: InboxFinishState };
  /** The import journal's records. */
  import_journal: { args: { appDirIncoming: string }; answer: ImportJournalRecord[] };
  /**
   * The start-up recovery, natively: removes leftover partials and given-up
   * copies and answers the library files that have no row.
   */
  recover_library: { args: { appDirIncoming: string }; answer: LibraryRecovery };
  /**
   * The facts of a few library files (at most 64), read by the host; answers
   * the JSON text of one { uuid, facts } or { uuid, error } per entry.
   */
  entry_facts: { args: { appDirIncoming: string; entries: { uuid: string; extension: string }[] }; answer: string };
  /** Writes an entry's thumbnail from its library file. */
  /** Answers which thumbnailer made the thumbnail (its generation). */
  create_thumbnail: { args: { uuid: string; extension: string; appDirIncoming: string }; answer: number };
  /**
   * The entries' library files under their names, for other programs (drags, the clipboard):
   * one path each, in a private folder the host empties at exit.
   */
  outgoing_files: { args: { appDirIncoming: string; entries: NamedEntry[] }; answer: string[] };
  /** Copies the entries' library files into the folder under their names, never replacing a file. */
  export_files: { args: { appDirIncoming: string; folder: string; entries: NamedEntry[] }; answer: ExportResult[] };
  /** Moves an entry's library file to the trash under its name; false (file left) where there is no trash. */
  trash_entry_file: { args: { appDirIncoming: string } & NamedEntry; answer: boolean };
  /**
   * Downloads an image by its https address (at most 100 MiB, 30 s) into a folder of its own in
   * a private place; answers the file, named after the address with the extension its bytes call
   * for. Rejects with the reason in plain words.
   */
  download_image: { args: { url: string }; answer: { path: string; name: string } };

  // ---- deleted entries kept aside for their undo time (.deleted/<batch>/) ----
  /** Makes the batch's folder and writes its record ("deleting"); before the rows go. */
  set_aside_begin: { args: { appDirIncoming: string; batch: string; entries: KeptAsideEntry[] }; answer: void };
  /**
   * "aside": the entries' files (only those named) into the batch's folder, once their rows are gone.
   * "back": marks the record "restoring", then moves them back, never replacing a file.
   */
  set_aside_move: {
    args: { appDirIncoming: string; batch: string; direction: "aside" | "back"; only?: string[] };
    answer: void;
  };
  /** The batch's library files to the trash under their names, its thumbnails deleted, its folder removed; answers how many were trashed. */
  set_aside_trash: { args: { appDirIncoming: string; batch: string }; answer: number };
  /** Removes the folder of a batch whose files are all back. */
  set_aside_drop: { args: { appDirIncoming: string; batch: string }; answer: void };
  /** Every batch left, for the start to finish. */
  set_aside_list: { args: { appDirIncoming: string }; answer: KeptAsideBatch[] };

  // ---- app ----
  "plugin:app|name": { args: NoArgs; answer: string };
  "plugin:app|version": { args: NoArgs; answer: string };
  "plugin:app|shell_version": { args: NoArgs; answer: string };
  /** What the application was asked to open since the last call, each handed out once (already in the file scope). */
  "plugin:app|take_opened_paths": { args: NoArgs; answer: OpenedPath[] };
  "plugin:app|hide": { args: NoArgs; answer: void };
  "plugin:app|show": { args: NoArgs; answer: void };

  // ---- event ----
  "plugin:event|emit": { args: { event: string; payload: unknown }; answer: void };
  "plugin:event|emit_to": { args: { target: string; event: string; payload: unknown }; answer: void };

  // ---- fs (every path is checked against the file scope) ----
  "plugin:fs|read_text_file": { args: { path: string }; answer: string };
  /** The bytes as Base64. */
  "plugin:fs|read_file": { args: { path: string }; answer: string };
  "plugin:fs|write_text_file": { args: { path: string; contents: string }; answer: void };
  /** `contents` as Base64. */
  "plugin:fs|write_file": { args: { path: string; contents: string }; answer: void };
  "plugin:fs|exists": { args: { path: string }; answer: boolean };
  "plugin:fs|stat": { args: { path: string }; answer: FileStat };
  "plugin:fs|read_dir": { args: { path: string }; answer: DirEntry[] };
  "plugin:fs|copy_file": { args: { source: string; destination: string }; answer: void };
  "plugin:fs|create_dir": { args: { path: string; recursive?: boolean }; answer: void };
  "plugin:fs|remove_dir": { args: { path: string; recursive?: boolean }; answer: void };
  "plugin:fs|remove_file": { args: { path: string }; answer: void };
  /** true once the file is in the trash; false when there is none (the file stays). */
  "plugin:fs|move_to_trash": { args: { path: string }; answer: boolean };
  "plugin:fs|rename_file": { args: { oldPath: string; newPath: string }; answer: void };

  // ---- path (folders end with "/") ----
  "plugin:path|app_data_dir": { args: NoArgs; answer: string };
  "plugin:path|app_config_dir": { args: NoArgs; answer: string };
  "plugin:path|download_dir": { args: NoArgs; answer: string };
  "plugin:path|home_dir": { args: NoArgs; answer: string };
  "plugin:path|resolve": { args: { segments: string[] }; answer: string };

  // ---- process ----
  "plugin:process|relaunch": { args: NoArgs; answer: void };
  "plugin:process|exit": { args: { code?: number }; answer: void };

  // ---- dialog (what the user picks is granted to the file scope) ----
  /** null when cancelled; an array when `multiple`. */
  "plugin:dialog|open": {
    args: {
      directory?: boolean;
      multiple?: boolean;
      recursive?: boolean;
      title?: string;
      defaultPath?: string;
      filters?: FileFilter[];
    };
    answer: string | string[] | null;
  };
  /** Yes: true. */
  "plugin:dialog|ask": { args: { message: string; title?: string }; answer: boolean };

  // ---- shell (registered programs only) ----
  "plugin:shell|execute": { args: { program: string; args: string[] }; answer: ProgramOutput };

  // ---- drag and context menus ----
  /** `event` is emitted to this window with `{ result }` when the drag ends. */
  "plugin:drag|start_drag": { args: { items: string[]; icon: string; event: string }; answer: void };
  "plugin:context_menu|popup": { args: { items: MenuItem[] }; answer: void };
  // ---- clipboard ----
  /** Answers the formats offered. */
  "plugin:clipboard|write_files": { args: { paths: string[] }; answer: string[] };
  /** `name` is the stem of a pasted image's file ("image" by default). */
  "plugin:clipboard|read": { args: { name?: string }; answer: ClipboardContent };
  /** Removes a pasted image's file that `read` answered. */
  "plugin:clipboard|discard": { args: { path: string }; answer: void };

  // ---- window ----
  "plugin:window|create": { args: { options: WindowOptions & { label: string } }; answer: void };
  "plugin:window|labels": { args: NoArgs; answer: string[] };
  "plugin:window|close": { args: WindowArgs; answer: void };
  "plugin:window|show": { args: WindowArgs; answer: void };
  "plugin:window|hide": { args: WindowArgs; answer: void };
  "plugin:window|set_focus": { args: WindowArgs; answer: void };
  "plugin:window|center": { args: WindowArgs; answer: void };
  "plugin:window|maximize": { args: WindowArgs; answer: void };
  "plugin:window|unmaximize": { args: WindowArgs; answer: void };
  "plugin:window|toggle_maximize": { args: WindowArgs; answer: void };
  "plugin:window|minimize": { args: WindowArgs; answer: void };
  "plugin:window|start_dragging": { args: WindowArgs; answer: void };
  "plugin:window|set_title": { args: WindowArgs<{ title: string }>; answer: void };
  "plugin:window|set_size": { args: WindowArgs<Size>; answer: void };
  /** null lifts the minimum. */
  "plugin:window|set_min_size": { args: WindowArgs<{ size: Size | null }>; answer: void };
  "plugin:window|set_position": { args: WindowArgs<Position>; answer: void };
  "plugin:window|set_fullscreen": { args: WindowArgs<{ fullscreen?: boolean }>; answer: void };
  "plugin:window|is_maximized": { args: WindowArgs; answer: boolean };
  "plugin:window|is_minimized": { args: WindowArgs; answer: boolean };
  "plugin:window|is_fullscreen": { args: WindowArgs; answer: boolean };
  "plugin:window|is_visible": { args: WindowArgs; answer: boolean };
  "plugin:window|inner_size": { args: WindowArgs; answer: Size };
  "plugin:window|outer_size": { args: WindowArgs; answer: Size };
  "plugin:window|outer_position": { args: WindowArgs; answer: Position };
  "plugin:window|title": { args: WindowArgs; answer: string };
  /** The web view's own editing command (a text field's Cut, Copy, Paste, Select All, Undo, Redo). */
  "plugin:window|edit": { args: WindowArgs<{ action: "cut" | "copy" | "paste" | "select-all" | "undo" | "redo" }>; answer: void };
  /** Checks or clears a checkable menu bar item in every window. */
  "plugin:window|set_menu_item_checked": { args: { id: string; checked: boolean }; answer: void };

  // ---- window-state (flags: StateFlags combined) ----
  "plugin:window-state|save_window_state": { args: { flags: number }; answer: void };
  "plugin:window-state|restore_state": { args: { label: string; flags: number }; answer: void };

  // ---- sql (db: the connection text, "sqlite:" + path) ----
  /** Answers the connection text it opened. */
  "plugin:sql|load": { args: { db: string }; answer: string };
  /** Answers [rowsAffected, lastInsertId]. */
  "plugin:sql|execute": { args: { db: string; query: string; values: unknown[] }; answer: [number, number] };
  /**
   * One object per row, keyed by column name. lane "background" runs it on the
   * database's read-only second connection, beside the main one (only
   * statements that read; ordered among background reads alone).
   */
  "plugin:sql|select": {
    args: { db: string; query: string; values: unknown[]; lane?: SqlLane };
    answer: Record<string, unknown>[];
  };
  /** Without db: every open database. */
  "plugin:sql|close": { args: { db?: string }; answer: boolean };

  // ---- store (path: a plain file name in the per-user application data folder) ----
  "plugin:store|get": { args: { path: string; key: string }; answer: unknown };
  "plugin:store|set": { args: { path: string; key: string; value: unknown }; answer: void };
  "plugin:store|has": { args: { path: string; key: string }; answer: boolean };
  "plugin:store|delete": { args: { path: string; key: string }; answer: boolean };
  "plugin:store|clear": { args: { path: string }; answer: void };
  "plugin:store|reset": { args: { path: string }; answer: void };
  "plugin:store|keys": { args: { path: string }; answer: string[] };
  "plugin:store|values": { args: { path: string }; answer: unknown[] };
  "plugin:store|entries": { args: { path: string }; answer: Array<[string, unknown]> };
  "plugin:store|length": { args: { path: string }; answer: number };
  "plugin:store|load": { args: { path: string }; answer: void };
  "plugin:store|save": { args: { path: string }; answer: void };

  // ---- fs-watch (reports arrive as the event "fs-watch://<id>") ----
  "plugin:fs-watch|watch": { args: { id: string; path: string; recursive: boolean; delayMs: number }; answer: void };
  "plugin:fs-watch|unwatch": { args: { id: string }; answer: void };

  // ---- test: present only while the host runs with its test hooks (end-to-end tests) ----
  /** Answers the open file dialog or message box as a person would; resolves with what it showed. */
  "plugin:test|answer_dialog": {
    args: { accept?: boolean; files?: string[]; folder?: string; button?: string; timeoutMs?: number };
    answer: AnsweredDialog;
  };
  /** Drops the file URLs onto a window through the window system's road. */
  "plugin:test|drop": {
    args: { urls: string[]; label?: string; formats?: DropFormat[] };
    answer: { accepted: boolean };
  };
  "plugin:test|trigger_menu": { args: { id: string; label?: string }; answer: void };
  /** The drag offered last: formats, URLs, sizes and digests of its data, the pixmap. */
  "plugin:test|last_drag": { args: NoArgs; answer: Record<string, unknown> };
  /** The open popup menu's entries, or null when none is open. */
  "plugin:test|menu_items": {
    args: NoArgs;
    answer: Array<{ separator: true } | { text: string; enabled: boolean }> | null;
  };
  "plugin:test|menu_choose": { args: { text: string }; answer: void };
  "plugin:test|menu_dismiss": { args: NoArgs; answer: void };
  /** The menu bar of a window: each submenu with its items' ids, texts, keys and check marks. */
  "plugin:test|menu_bar": { args: { label?: string }; answer: MenuBarMenu[] };
  /** Opens the menu bar's submenu with that title, as a click on it would. */
  "plugin:test|open_menu_bar_menu": { args: { title: string; label?: string }; answer: void };
  /** The whole screen as a base64 PNG, native menus and dialogs included. */
  "plugin:test|grab_screen": { args: NoArgs; answer: string };
}

export interface MenuBarMenu {
  title: string;
  items: Array<{ separator: true } | { id: string; text: string; keys: string[]; enabled: boolean; checkable: boolean; checked: boolean }>;
}

export type Command = keyof Commands;
export type ArgsOf<C extends Command> = Commands[C]["args"];
export type AnswerOf<C extends Command> = Commands[C]["answer"];

/** The arguments may be left out exactly when none is required. */
export type ArgsParam<C extends Command> = Empty extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];
