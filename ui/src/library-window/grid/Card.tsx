// One cell of the grid. Cheap on purpose: memoised, no bus subscription, no
// read of its own row (the page brings the extension), the thumbnail straight
// from the file scheme. The grid mounts only the cards near the viewport, so a
// card that scrolls far away takes its DOM and its decoded image with it.
import clsx from "clsx";
import { motion, useIsPresent } from "framer-motion";
import { memo, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { thumbnailPath } from "../../library/layout";
import { fileUrl } from "../../shell/fs";

export interface CardActions {
  onDragStart?(uuid: string, extension: string, e: DragEvent): void;
  onContextMenu?(uuid: string, extension: string, e: MouseEvent): void;
}

export interface CardProps {
  uuid: string;
  extension: string;
  /** The cell's row and column, from 1 (the grid's rows are not all in the document). */
  row: number;
  col: number;
  /** The cell's top-left corner in the grid, and its side. */
  x: number;
  y: number;
  size: number;
  /** The entry is new to the list: the card fades in when it first mounts. A card mounted again by scrolling does not. */
  fresh: boolean;
  tabbable: boolean;
  dataDir: string;
  actions?: CardActions;
  onSelect(uuid: string): void;
}

const FADE = { duration: 0.3, ease: [0.25, 0.1, 0.35, 1] } as const;
const GLIDE = { duration: 0.45, ease: [0.4, 0, 0.1, 1] } as const;

type Thumb = "loading" | "shown" | "missing";

/**
 * How a card leaves, given the entries still listed (handed to every leaving
 * card by the grid): one whose entry left the list fades out in its cell; one
 * that only scrolled out of reach goes at once.
 */
const leaving = (uuid: string) => ({
  gone: (listed: ReadonlyMap<string, number> | undefined) =>
    listed?.has(uuid) ? { opacity: 0, transition: { duration: 0 } } : { opacity: 0, transition: FADE },
});

const sameCard = (a: CardProps, b: CardProps) =>
  a.uuid === b.uuid &&
  a.extension === b.extension &&
  a.row === b.row &&
  a.col === b.col &&
  a.x === b.x &&
  a.y === b.y &&
  a.size === b.size &&
  a.tabbable === b.tabbable &&
  a.dataDir === b.dataDir &&
  a.actions === b.actions &&
  a.onSelect === b.onSelect;

export const Card = memo(function Card({ uuid, extension: ext, row, col, x, y, size, fresh, tabbable, dataDir, actions, onSelect }: CardProps) {
  const [thumb, setThumb] = useState<Thumb>("loading");
  // A card fading out is no longer one of the list's cells.
  const present = useIsPresent();

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onSelect(uuid);
    }
  };

  return (
    <motion.div
      className="absolute"
      style={{ width: size, height: size }}
      // Placed without motion when it mounts; it glides only when its cell changes while it is mounted.
      // By left and top, not a transform: the engine snaps laid-out boxes to whole pixels, so cells
      // of a fractional width meet without a seam.
      initial={fresh ? { opacity: 0, left: x, top: y } : false}
      // Follows presence, so a card that comes back while it is fading out
      // (a reload that drops it and brings it back) fades in again.
      animate={{ opacity: present ? 1 : 0, left: x, top: y }}
      exit="gone"
      variants={leaving(uuid)}
      transition={{ opacity: FADE, left: GLIDE, top: GLIDE }}
    >
      <div
        role={present ? "gridcell" : undefined}
        data-uuid={present ? uuid : undefined}
        aria-hidden={present ? undefined : true}
        aria-rowindex={row}
        aria-colindex={col}
        aria-label={ext ? `${ext.toUpperCase()} ${uuid}` : uuid}
        tabIndex={present ? (tabbable ? 0 : -1) : undefined}
        className="relative h-full w-full overflow-hidden outline-none focus-visible:z-10 focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-nord8"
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
}, sameCard);
