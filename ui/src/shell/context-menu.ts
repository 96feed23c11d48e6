// Native context menus at the pointer.
import { invoke } from "./core";

export type MenuItem =
  | { is_separator: true }
  | {
      label: string;
      /** Emitted to this window when the entry is chosen. */
      event?: string;
      payload?: string;
      disabled?: boolean;
      checked?: boolean;
      /** A key sequence as Qt writes it, e.g. "Ctrl+I". */
      shortcut?: string;
      subitems?: MenuItem[];
    };

/** The event every menu emits to its window when it closes, chosen or not. */
export const MENU_CLOSED = "menu-did-close";

/**
 * Shows the menu at the pointer. Resolves once it shows; the entries' events
 * and then MENU_CLOSED follow. A menu still open closes first, and its
 * MENU_CLOSED arrives before this resolves.
 */
export const popupMenu = (items: MenuItem[]) => invoke("plugin:context_menu|popup", { items });
