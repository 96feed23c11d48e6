// The Duplicates view: entries whose first frames look alike, a group per
// picture, each card with "Keep this one", which keeps that entry with the
// tags and descriptions of the whole group and moves the others to the trash.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { useBus } from "../../app/bus";
import { errorText } from "../../app/failure";
import { thumbnailPath } from "../../library/layout";
import { nearDuplicateGroups } from "../../library/near-duplicates";
import type { HashedEntry, RecordedFacts } from "../../library/repository";
import { useRepository } from "../../library/useRepository";
import { fileUrl } from "../../shell/fs";
import { fallbackName, formatDimensions, formatSize } from "./entry-facts";

type Groups = HashedEntry[][] | null;

function useDuplicateGroups(): Groups {
  const repo = useRepository();
  const bus = useBus();
  const [groups, setGroups] = useState<Groups>(null);
  const requested = useRef(0);

  useEffect(() => {
    let active = true;
    const load = () => {
      const id = ++requested.current;
      repo.hashedEntries().then(
        (entries) => {
          // The later of two reloads wins, whichever answers first.
          if (active && id === requested.current) setGroups(nearDuplicateGroups(entries));
        },
        (e) => console.error(e),
      );
    };
    load();
    const sub = bus.subscribe((m) => {
      if (m.type === "gif:added" || m.type === "gif:removed") load();
    });
    return () => {
      active = false;
      sub.unsubscribe();
    };
  }, [repo, bus]);

  return groups;
}

export function Duplicates() {
  const repo = useRepository();
  const groups = useDuplicateGroups();
  const [busy, setBusy] = useState(false);

  const keep = useCallback(
    (uuid: string, group: HashedEntry[]) => {
      setBusy(true);
      repo
        .keepOne(
          uuid,
          group.map((e) => e.uuid),
        )
        .catch((e: unknown) => {
          console.error("keeping", uuid, "failed", e);
          toast.error(`Could not keep this one: ${errorText(e)}`, { dismissible: true });
        })
        .finally(() => setBusy(false));
    },
    [repo],
  );

  return (
    <section aria-label="Duplicates" data-testid="duplicates" className="p-4">
      <h2 className="text-[16px] font-semibold">Duplicates</h2>
      <p className="mb-4 text-[13px] text-muted-foreground">
        Entries that look alike. Keep one of a group: it takes the tags and descriptions of the others, which go to the trash.
      </p>
      {groups === null ? null : groups.length === 0 ? (
        <p className="text-[14px]" data-testid="no-duplicates">
          No duplicates found.
        </p>
      ) : (
        groups.map((group) => (
          <div key={group[0].uuid} data-testid="duplicate-group" className="mb-6 flex flex-wrap gap-4 border-b border-border pb-4">
            {group.map((e) => (
              <figure key={e.uuid} data-uuid={e.uuid} className="flex w-[180px] flex-col items-center gap-2">
                <div className="h-[160px] w-[160px] rounded-sm bg-accent">
                  <img
                    src={fileUrl(thumbnailPath(repo.dataDir, e.uuid))}
                    alt=""
                    draggable={false}
                    // An entry without a thumbnail shows the empty frame, not a broken image.
                    onError={(ev) => (ev.currentTarget.style.visibility = "hidden")}
                    className="h-full w-full object-contain"
                  />
                </div>
                <Caption entry={e} />
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => keep(e.uuid, group)}
                  className="inline-flex h-7 items-center rounded-md border border-border px-3 text-[13px] font-medium hover:bg-accent disabled:opacity-50"
                >
                  Keep this one
                </button>
              </figure>
            ))}
          </div>
        ))
      )}
    </section>
  );
}

/**
 * What tells the copies of a group apart when choosing the one to keep: the
 * name, the dimensions and the size.
 */
function Caption({ entry }: { entry: HashedEntry }) {
  const repo = useRepository();
  const [facts, setFacts] = useState<RecordedFacts | null>(null);
  useEffect(() => {
    let active = true;
    repo.getEntryFacts(entry.uuid).then(
      (f) => active && setFacts(f),
      (e) => console.error(e),
    );
    return () => {
      active = false;
    };
  }, [repo, entry.uuid]);
  return (
    <figcaption className="w-full text-center text-[12px] leading-tight">
      <span className="block truncate" title={facts?.name ?? undefined}>
        {facts?.name || fallbackName(entry.uuid, entry.extension)}
      </span>
      <span className="block text-foreground/75">
        {formatDimensions(facts?.width ?? null, facts?.height ?? null)} · {formatSize(facts?.size ?? null)}
      </span>
    </figcaption>
  );
}
