// The context menus of the library window's areas beside the cards: the
// grid's empty space and the inspector. Each offers what is registered, like
// the card's; a right-click in a text field is left to the field's own edit
// menu, and anywhere else the window shows no menu at all.
import { useMemo, type MouseEvent } from "react";
import { useAppDir } from "../app/contexts";
import { libraryFilePath } from "../library/layout";
import { reveal, revealLabel } from "../library/reveal";
import { useRepository } from "../library/useRepository";
import { isTextField } from "./action-keys";
import { showActionMenu, tidyMenu, type MenuEntry } from "./card-actions";
import type { EntryRef, WindowAction, WindowActions } from "./window-actions";

export interface AreaMenus {
  onGridAreaMenu: (e: MouseEvent) => void;
  onInspectorMenu: (e: MouseEvent) => void;
}

function entryFor(actions: WindowActions, name: WindowAction, label: string, targets?: EntryRef[], then?: () => void): MenuEntry[] {
  if (!actions.has(name)) return [];
  return [
    {
      label,
      action: () => {
        if (actions.run(name, targets)) then?.();
      },
    },
  ];
}

export function useAreaMenus(
  actions: WindowActions,
  { onImport, onImportFolder, inspected, onCloseInspector }: { onImport: () => void; onImportFolder: () => void; inspected: string | null; onCloseInspector: () => void },
): AreaMenus {
  const repo = useRepository();
  const dataDir = useAppDir();
  return useMemo<AreaMenus>(
    () => ({
      onGridAreaMenu(e) {
        // A card shows its own menu and stops the event before it gets here.
        if (isTextField(e.target as Element)) return;
        e.preventDefault();
        const entries: MenuEntry[] = [
          { label: "Import...", action: onImport },
          { label: "Import Folder...", action: onImportFolder },
          "separator",
          ...entryFor(actions, "paste", "Paste"),
          ...entryFor(actions, "select-all", "Select All"),
        ];
        showActionMenu(tidyMenu(entries)).catch((err) => console.error("grid menu failed", err));
      },
      onInspectorMenu(e) {
        if (isTextField(e.target as Element) || inspected === null) return;
        e.preventDefault();
        const uuid = inspected;
        (async () => {
          const extension = (await repo.getEntry(uuid))?.extension ?? "";
          const entry: EntryRef[] = [{ uuid, extension }];
          const entries: MenuEntry[] = [
            ...entryFor(actions, "copy", "Copy", entry),
            ...entryFor(actions, "export", "Export...", entry),
            {
              label: revealLabel(),
              action: () => void reveal(libraryFilePath(dataDir, uuid, extension)).catch((err) => console.error("reveal failed", uuid, err)),
            },
            "separator",
            // The entry is gone from the library (or kept aside): nothing is left to inspect.
            ...entryFor(actions, "delete", "Delete", entry, onCloseInspector),
          ];
          await showActionMenu(tidyMenu(entries));
        })().catch((err) => console.error("inspector menu failed", uuid, err));
      },
    }),
    [actions, repo, dataDir, onImport, onImportFolder, inspected, onCloseInspector],
  );
}
