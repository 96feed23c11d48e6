// One cell of the grid. Cheap on purpose: memoised, no bus subscription, the
// thumbnail straight from the file scheme (the engine decodes it and drops
// the decoded pixels again when the card is far off screen).
import clsx from "clsx";
import { motion, useIsPresent } from "framer-motion";
import { memo, useEffect, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { thumbnailPath } from "../../library/layout";
import type { LibraryRepository } from "../../library/repository";
import { fileUrl } from "../../shell/fs";

export interface CardActions {
  onDragStart?(uuid: string, extension: string, e: DragEvent): void;
  onContextMenu?(uuid: string, extension: string, e: MouseEvent): void;
}

export interface CardProps {
  uuid: string;
  /** Changes when the card may have moved to another cell; only then is its position measured for the glide. */
  placement: string;
  tabbable: boolean;
  repo: LibraryRepository;
  dataDir: string;
  actions?: CardActions;
  onSelect(uuid: string): void;
}

const FADE = { duration: 0.3, ease: [0.25, 0.1, 0.35, 1] } as const;
const GLIDE = { duration: 0.45, ease: [0.4, 0, 0.1, 1] } as const;

type Thumb = "loading" | "shown" | "missing";

export const Card = memo(function Card({ uuid, placement, tabbable, repo, dataDir, actions, onSelect }: CardProps) {
  const [extension, setExtension] = useState<string | null>(null);
  const [thumb, setThumb] = useState<Thumb>("loading");
  // A card fading out is no longer one of the list's cells.
  const present = useIsPresent();

  useEffect(() => {
    let live = true;
    repo.getEntry(uuid).then(
      (row) => {
        if (!live) return;
        if (row) setExtension(row.extension ?? "");
        else setThumb("missing");
      },
      (e) => {
        console.error("entry read failed", uuid, e);
        if (live) setThumb("missing");
      },
    );
    return () => {
      live = false;
    };
  }, [repo, uuid]);

  const ext = extension ?? "";
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onSelect(uuid);
    }
  };

  return (
    <motion.div
      className="min-w-0"
      initial={{ opacity: 0 }}
      // Follows presence, so a card that comes back while it is fading out
      // (a reload that drops it and brings it back) fades in again; with a
      // constant target it stayed at the exit's opacity 0, a blank cell.
      animate={{ opacity: present ? 1 : 0 }}
      exit={{ opacity: 0 }}
      transition={{ opacity: FADE, layout: GLIDE }}
      layout="position"
      layoutDependency={placement}
    >
      <div
        role={present ? "gridcell" : undefined}
        data-uuid={present ? uuid : undefined}
        aria-hidden={present ? undefined : true}
        aria-label={ext ? `${ext.toUpperCase()} ${uuid}` : uuid}
        tabIndex={present ? (tabbable ? 0 : -1) : undefined}
        className={clsx(
          "relative overflow-hidden outline-none focus-visible:z-10 focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-nord8",
          thumb === "loading" ? "h-0" : "aspect-square",
        )}
        onClick={() => onSelect(uuid)}
        onKeyDown={onKeyDown}
        draggable={actions?.onDragStart ? true : undefined}
        onDragStart={actions?.onDragStart ? (e) => actions.onDragStart!(uuid, ext, e) : undefined}
        onContextMenu={actions?.onContextMenu ? (e) => actions.onContextMenu!(uuid, ext, e) : undefined}
      >
        {thumb !== "missing" ? (
          <img
            src={fileUrl(thumbnailPath(dataDir, uuid))}
            alt="placeholder alt"
            decoding="async"
            draggable={false}
            onLoad={() => setThumb("shown")}
            onError={() => setThumb("missing")}
            className={clsx(
              "h-full w-full object-cover object-center transition-opacity duration-150 ease-in-out hover:opacity-[0.55]",
              thumb === "loading" && "invisible",
            )}
          />
        ) : (
          // The thumbnail is gone or unreadable: a neutral tile that still says what the entry is.
          <div className="flex h-full w-full items-center justify-center bg-muted text-sm font-medium tracking-wide text-muted-foreground/70">
            {ext.toUpperCase()}
          </div>
        )}
      </div>
    </motion.div>
  );
});
