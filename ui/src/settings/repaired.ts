// A repair runs in the settings window, on that window's bus, where nothing
// shows the grid. When it changed anything it tells the library window, which
// turns the news into its own bus messages so the grid, the total and the tag
// list reload.
import { useEffect } from "react";
import type { EventBus } from "../app/bus";
import { emitTo, listen } from "../shell/core";
import type { RepairSummary } from "../library/repair";

export const LIBRARY_REPAIRED_EVENT = "library:repaired";

export async function announceRepair(summary: RepairSummary): Promise<void> {
  if (summary.removed === 0 && summary.remade === 0) return;
  await emitTo("main", LIBRARY_REPAIRED_EVENT, { removed: summary.removed, remade: summary.remade });
}

/** In the library window: a repair elsewhere reloads what it changed. */
export function useReloadAfterRepair(bus: EventBus): void {
  useEffect(
    () =>
      listen<{ removed?: number; remade?: number } | null>(LIBRARY_REPAIRED_EVENT, ({ payload }) => {
        if ((payload?.removed ?? 0) > 0) {
          bus.post({ type: "gif:removed" });
          bus.post({ type: "tags:changed" });
        }
        // New thumbnails show once the grid has loaded its cards again.
        if ((payload?.remade ?? 0) > 0) bus.post({ type: "gif:added" });
      }),
    [bus],
  );
}
