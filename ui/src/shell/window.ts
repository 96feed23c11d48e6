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
    const labels = await invoke<string[]>("plugin:window|labels");
    return labels.map((l) => new ShellWindow(l));
  }

  static async getByLabel(label: string): Promise<ShellWindow | null> {
    const labels = await invoke<string[]>("plugin:window|labels");
    return labels.includes(label) ? new ShellWindow(label) : null;
  }

  private op<T = void>(operation: string, extra: Record<string, unknown> = {}) {
    return invoke<T>(`plugin:window|${operation}`, { label: this.label, ...extra });
  }

  close = () => this.op("close");
  show = () => this.op("show");
  hide = () => this.op("hide");
  setFocus = () => this.op("set_focus");
  setTitle = (title: string) => this.op("set_title", { title });
  setSize = (size: Size) => this.op("set_size", size as unknown as Record<string, unknown>);
  setMinSize = (size: Size | null) => this.op("set_min_size", { size });
  setPosition = (pos: Position) => this.op("set_position", pos as unknown as Record<string, unknown>);
  center = () => this.op("center");
  maximize = () => this.op("maximize");
  unmaximize = () => this.op("unmaximize");
  toggleMaximize = () => this.op("toggle_maximize");
  minimize = () => this.op("minimize");
  setFullscreen = (fullscreen: boolean) => this.op("set_fullscreen", { fullscreen });
  startDragging = () => this.op("start_dragging");
  isMaximized = () => this.op<boolean>("is_maximized");
  isMinimized = () => this.op<boolean>("is_minimized");
  isFullscreen = () => this.op<boolean>("is_fullscreen");
  isVisible = () => this.op<boolean>("is_visible");
  innerSize = () => this.op<Size>("inner_size");
  outerSize = () => this.op<Size>("outer_size");
  outerPosition = () => this.op<Position>("outer_position");
  title = () => this.op<string>("title");

  /** Listens for events emitted on this window. */
  listen<T>(event: string, handler: EventCallback<T>): UnlistenFn {
    return listenWindow(event, handler, this.label);
  }
}

export function getCurrent(): ShellWindow {
  return new ShellWindow(currentWindowLabel());
}
