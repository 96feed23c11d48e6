// What a library without entries shows: how files get in. Dropping, the same
// dialog as File › Import..., and the inbox folder other programs may save
// into (with the switch when the inbox is off).
import clsx from "clsx";
import type { ButtonHTMLAttributes } from "react";

export interface EmptyLibraryProps {
  inboxFolder: string;
  inboxOn: boolean;
  onImport: () => void;
  onEnableInbox: () => void;
}

function Action({ className, ...props }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      {...props}
      className={clsx(
        "inline-flex h-8 items-center justify-center rounded-md px-3 text-sm font-medium",
        "bg-foreground text-background hover:opacity-90 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-nord8",
        className,
      )}
    />
  );
}

export function EmptyLibrary({ inboxFolder, inboxOn, onImport, onEnableInbox }: EmptyLibraryProps) {
  return (
    <section role="status" aria-label="Empty library" data-testid="empty-library" className="flex max-w-md flex-col items-center gap-4 text-center">
      <h2 className="text-lg font-semibold text-foreground">Your library is empty</h2>
      <p className="text-sm text-foreground/70">Drop GIFs and images anywhere in this window to add them.</p>
      <Action onClick={onImport}>Import...</Action>
      <div className="mt-4 flex flex-col items-center gap-2 text-sm text-foreground/70">
        <p>
          {inboxOn ? "Files saved into the inbox folder are imported:" : "Other programs can save into the inbox folder:"}
        </p>
        <code data-testid="inbox-folder" className="select-text break-all rounded bg-muted px-2 py-1 font-mono text-xs text-foreground">
          {inboxFolder}
        </code>
        {!inboxOn && (
          <Action className="bg-transparent text-foreground ring-1 ring-foreground/30 hover:bg-muted" onClick={onEnableInbox}>
            Enable inbox
          </Action>
        )}
      </div>
    </section>
  );
}
