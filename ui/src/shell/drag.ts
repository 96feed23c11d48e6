// Native file drags out of the window.
import { invoke, listenWindow } from "./core";

export type DragResult = "Dropped" | "Cancel";

export interface DragRequest {
  /** Absolute paths of the files handed over (inside the file scope). */
  items: string[];
  /** Absolute path of the picture shown under the pointer. */
  icon: string;
}

let nextDrag = 1;

/**
 * Starts a native drag of the files, offered for copying only. Resolves once
 * the drag is under way; `onEnd` is called exactly once, when it ends. When
 * the drag cannot start this rejects and `onEnd` is never called.
 */
export async function startDrag(request: DragRequest, onEnd: (result: DragResult) => void): Promise<void> {
  const event = `drag-did-end-${nextDrag++}-${Math.random().toString(36).slice(2)}`;
  const unlisten = listenWindow<{ result?: DragResult }>(event, (e) => {
    unlisten();
    onEnd(e.payload?.result === "Dropped" ? "Dropped" : "Cancel");
  });
  try {
    await invoke("plugin:drag|start_drag", { items: request.items, icon: request.icon, event });
  } catch (e) {
    unlisten();
    throw e;
  }
}
