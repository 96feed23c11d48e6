// The host's window-state component: windows reopen where they were left. The
// host saves and restores on its own; these requests are for a page that wants
// it sooner (before a risky operation) or wants a window put back.
import { currentWindowLabel, invoke } from "./core";

/** Which parts of a window's state a request covers; combine with `|`. */
export const StateFlags = {
  SIZE: 1,
  POSITION: 2,
  MAXIMIZED: 4,
  VISIBLE: 8,
  DECORATIONS: 16,
  FULLSCREEN: 32,
  ALL: 63,
} as const;

/**
 * Takes the state of every open window and writes the file now. Rejects with
 * "Invalid state flags bits: <flags>" when flags holds bits beyond ALL.
 */
export const saveWindowState = (flags: number = StateFlags.ALL) => invoke("plugin:window-state|save_window_state", { flags });

/**
 * Applies the saved state of one window again. Rejects with "Couldn't find
 * window with label: <label>" when no such window is open.
 */
export const restoreState = (label: string, flags: number = StateFlags.ALL) =>
  invoke("plugin:window-state|restore_state", { label, flags });

/** restoreState for the window this page is in. */
export const restoreStateCurrent = (flags: number = StateFlags.ALL) => restoreState(currentWindowLabel(), flags);
