// Wires inbox automation into the library window: the real folder, the shared
// import step, the window's bus and its notification area.
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { useBus } from "../app/bus";
import { discardImport, finishInboxImport, importFromInbox, importJournal, takeBackImport } from "../library/import-step";
import { inboxFolder } from "../library/layout";
import type { ImportAnswer } from "../library/repository";
import { useRepository } from "../library/useRepository";
import { readDir, statIfPresent } from "../shell/fs";
import { watchDebounced } from "../shell/watch";
import { useSettings } from "../settings/SettingsStoreContext";
import { INBOX_DELAY_MS, InboxAutomation, type InboxDeps } from "./inbox";

// Failures stay up long enough to be read; the user may close them earlier.
const FAILURE_DURATION_MS = 10000;

/** Runs inbox automation while the window is ready, following the enableInbox setting. */
export function useInbox(ready: boolean): void {
  const repo = useRepository();
  const bus = useBus();
  const { enableInbox } = useSettings();
  const [automation, setAutomation] = useState<InboxAutomation<ImportAnswer> | null>(null);

  useEffect(() => {
    if (!ready) return;
    const inbox = inboxFolder(repo.dataDir);
    const deps: InboxDeps<ImportAnswer> = {
      delayMs: INBOX_DELAY_MS,
      list: () => readDir(inbox),
      stat: statIfPresent,
      importFile: (path) => importFromInbox(repo, path),
      finish: (uuid) => finishInboxImport(repo.dataDir, uuid),
      discard: (answer) => takeBackImport(repo, answer),
      journal: () => importJournal(repo.dataDir),
      knownEntries: (uuids) => repo.knownEntries(uuids),
      forget: (record) => discardImport(repo.dataDir, record),
      watch: (onReport) => watchDebounced(inbox, onReport, { recursive: true, delayMs: INBOX_DELAY_MS }),
      post: (type) => bus.post({ type }),
      notify: (key, text) => {
        toast.error(text, { id: `inbox:${key}`, dismissible: true, duration: FAILURE_DURATION_MS });
      },
      // One at a time: a later batch's count replaces an earlier one still showing.
      announce: (text) => {
        toast(text, { id: "inbox:imported", dismissible: true });
      },
      log: console,
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      now: () => Date.now(),
    };
    const next = new InboxAutomation(deps);
    const sub = bus.subscribe((m) => {
      if (m.type === "inbox:work") next.drain().catch((e) => console.error(e));
    });
    setAutomation(next);
    return () => {
      sub.unsubscribe();
      next.dispose();
      setAutomation(null);
    };
  }, [ready, repo, bus]);

  useEffect(() => {
    automation?.setEnabled(enableInbox).catch((e) => console.error(e));
  }, [automation, enableInbox]);
}
