// The settings window's view. Its controls (grid size, tag grouping, inbox,
// data directory, repair) are added with the settings window work.
export function SettingsWindow() {
  return (
    <div className="flex h-screen flex-col gap-4 px-6 pb-6 pt-10">
      <h1 className="text-lg font-semibold">Settings</h1>
      <section aria-label="Settings" className="flex-1 rounded-[8px] border bg-[hsl(var(--card))]/60" />
    </div>
  );
}
