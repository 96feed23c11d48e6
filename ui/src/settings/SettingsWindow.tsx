// The settings window: a tab strip that also moves the window, and two tabs
// whose controls act at once (no confirm or cancel).
import clsx from "clsx";
import { Cog, FolderSync, type LucideIcon } from "lucide-react";
import { useState, type MouseEvent } from "react";
import { getCurrent } from "../shell/window";
import { GeneralTab } from "./GeneralTab";
import { SyncTab } from "./SyncTab";
import { titleBarOverPage } from "./platform";

export enum SettingsTab {
  GENERAL = 0,
  SYNC = 1,
}

const TABS: ReadonlyArray<{ tab: SettingsTab; label: string; icon: LucideIcon }> = [
  { tab: SettingsTab.GENERAL, label: "General", icon: Cog },
  { tab: SettingsTab.SYNC, label: "Sync", icon: FolderSync },
];

function TabStrip({ current, onSelect }: { current: SettingsTab; onSelect: (tab: SettingsTab) => void }) {
  // Only a press on the strip itself drags; the tabs are buttons.
  const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as Element).closest("button")) return;
    getCurrent()
      .startDragging()
      .catch((err) => console.error(err));
  };
  return (
    <div
      role="tablist"
      aria-label="Settings"
      onMouseDown={onMouseDown}
      data-testid="tab-strip"
      className={clsx("flex w-full justify-center bg-muted pb-[2px]", titleBarOverPage() ? "pt-[28px]" : "pt-0")}
    >
      {TABS.map(({ tab, label, icon: Icon }) => (
        <button
          key={tab}
          type="button"
          role="tab"
          aria-selected={current === tab}
          onClick={() => onSelect(tab)}
          className={clsx(
            "m-1 flex min-w-[64px] flex-col items-center justify-center rounded-md p-1 text-muted-foreground",
            current === tab ? "bg-background" : "hover:bg-popover",
          )}
        >
          <Icon strokeWidth={1.5} className="h-6 w-6" aria-hidden />
          <span className="text-xs font-medium">{label}</span>
        </button>
      ))}
    </div>
  );
}

export function SettingsWindow() {
  const [tab, setTab] = useState(SettingsTab.GENERAL);
  return (
    <div className="flex h-screen w-full flex-col overflow-hidden bg-background text-foreground">
      <TabStrip current={tab} onSelect={setTab} />
      {/* Where the window keeps a menu bar of its own (Linux) the page is that
          much shorter, and the Library row's button would fall below the edge
          with the full space above the panel. The window does not grow:
          what does not fit scrolls under the tab strip. */}
      <div
        role="tabpanel"
        className={clsx("grid min-h-0 flex-1 grid-cols-4 content-start gap-x-4 gap-y-8 overflow-y-auto pb-6 pr-8", titleBarOverPage() ? "mt-8" : "mt-5")}
      >
        {tab === SettingsTab.GENERAL ? <GeneralTab /> : <SyncTab />}
      </div>
    </div>
  );
}
