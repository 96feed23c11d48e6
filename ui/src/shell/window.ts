// Windows by label.
import { currentWindowLabel, invoke, listenWindow, type EventCallback, type UnlistenFn } from "./core";

export interface WindowOptions {
  url?: string;
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  maxWidth?: number;
  maxHeight?: number;
  x?: number;
  y?: number;
  center?: boolean;
  resizable?: boolean;
  fullscreen?: boolean;
  maximized?: boolean;
  visible?: boolean;
  decorations?: boolean;
  transparent?: boolean;
  focus?: boolean;
  hiddenTitle?: boolean;
  titleBarTransparent?: boolean;
  /** The label of the owning window: kept above it, opened centred on it, closed with it. */
  parent?: string;
}

export interface Size {
  width: number;
  height: number;
}
export interface Position {
  x: number;
  y: number;
}

export class ShellWindow {
  constructor(readonly label: string) {}

  /** Opens a new window; rejects when a window with that label exists. */
  static async create(label: string, options: WindowOptions = {}): Promise<ShellWindow> {
    await invoke("plugin:window|create", { options: { ...options, label } });
    return new ShellWindow(label);
  }

  static async getAll(): Promise<ShellWindow[]> {
    const labels = await invoke("plugin:window|labels");
    return labels.map((l) => new ShellWindow(l));
  }

  static async getByLabel(label: string): Promise<ShellWindow | null> {
    const labels = await invoke("plugin:window|labels");
    return labels.includes(label) ? new ShellWindow(label) : null;
  }

  // Every operation names this window: the host would otherwise act on the page's own.
  close = () => invoke("plugin:window|close", { label: this.label });
  show = () => invoke("plugin:window|show", { label: this.label });
  hide = () => invoke("plugin:window|hide", { label: this.label });
  setFocus = () => invoke("plugin:window|set_focus", { label: this.label });
  setTitle = (title: string) => invoke("plugin:window|set_title", { label: this.label, title });
  setSize = (size: Size) => invoke("plugin:window|set_size", { label: this.label, width: size.width, height: size.height });
  setMinSize = (size: Size | null) => invoke("plugin:window|set_min_size", { label: this.label, size });
  setPosition = (pos: Position) => invoke("plugin:window|set_position", { label: this.label, x: pos.x, y: pos.y });
  center = () => invoke("plugin:window|center", { label: this.label });
  maximize = () => invoke("plugin:window|maximize", { label: this.label });
  unmaximize = () => invoke("plugin:window|unmaximize", { label: this.label });
  toggleMaximize = () => invoke("plugin:window|toggle_maximize", { label: this.label });
  minimize = () => invoke("plugin:window|minimize", { label: this.label });
  setFullscreen = (fullscreen: boolean) => invoke("plugin:window|set_fullscreen", { label: this.label, fullscreen });
  startDragging = () => invoke("plugin:window|start_dragging", { label: this.label });
  isMaximized = () => invoke("plugin:window|is_maximized", { label: this.label });
  isMinimized = () => invoke("plugin:window|is_minimized", { label: this.label });
  isFullscreen = () => invoke("plugin:window|is_fullscreen", { label: this.label });
  isVisible = () => invoke("plugin:window|is_visible", { label: this.label });
  innerSize = () => invoke("plugin:window|inner_size", { label: this.label });
  outerSize = () => invoke("plugin:window|outer_size", { label: this.label });
  outerPosition = () => invoke("plugin:window|outer_position", { label: this.label });
  title = () => invoke("plugin:window|title", { label: this.label });

  /** Listens for events emitted on this window. */
  listen<T>(event: string, handler: EventCallback<T>): UnlistenFn {
    return listenWindow(event, handler, this.label);
  }
}

export function getCurrent(): ShellWindow {
  return new ShellWindow(currentWindowLabel());
}
