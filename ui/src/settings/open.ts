// Opening the settings window from the library window. The shell refuses a
// second window with the label, and that refusal is the whole guard: a
// request while the window is open does nothing, not even raise it.
import { useEffect } from "react";
import { listen } from "../shell/core";
import { ShellWindow, getCurrent } from "../shell/window";

export const SETTINGS_LABEL = "settings";
export const OPEN_SETTINGS_EVENT = "open-settings";

export async function openSettingsWindow(): Promise<void> {
  try {
    await ShellWindow.create(SETTINGS_LABEL, {
      url: "index.html",
      title: "Settings",
      width: 780,
      height: 400,
      resizable: false,
      // Overlay where the window system has one (macOS); elsewhere the
      // ordinary decorations stay, titled "Settings".
      titleBarTransparent: true,
      // Owned by the window that asked: above it, centred on it, closed with it.
      parent: getCurrent().label,
    });
  } catch {
    // Already open.
  }
}

/** The library window opens the settings on the menu's request. */
export function useOpenSettingsOnRequest(): void {
  useEffect(() => listen(OPEN_SETTINGS_EVENT, () => void openSettingsWindow()), []);
}
