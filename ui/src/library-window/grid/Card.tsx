// One cell of the grid. Cheap on purpose: memoised, no bus subscription, no
// read of its own row (the page brings the extension), the thumbnail straight
// from the file scheme, and motion by the Web Animations API on a plain box
// (a card mounts whenever its row scrolls into reach, so mounting must cost
// little). The grid mounts only the cards near the viewport, so a card that
// scrolls far away takes its DOM and its decoded image with it.
import clsx from "clsx";
import { PresenceContext, usePresence } from "framer-motion";
import { Check } from "lucide-react";
import { memo, useContext, useEffect, useLayoutEffect, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { thumbnailPath } from "../../library/layout";
import { useThumbnailVersion } from "../../library/thumbnails";
import { fileUrl } from "../../shell/fs";
import type { ClickKind } from "./selection";
import { useHoverPlay } from "../preview/hover-play";
import { PlayingImage } from "../preview/PlayingImage";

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
  /** Whether to fetch the thumbnail yet: not while the grid flies past (the card asks once this turns true, and keeps it). */
  load: boolean;
  tabbable: boolean;
  /** In the window's selection: marked with a ring and a check. */
  selected?: boolean;
  dataDir: string;
  actions?: CardActions;
  /** A click (with the modifiers held, if any) or Enter. */
  onSelect(uuid: string, how?: ClickKind): void;
}

const FADE: KeyframeAnimationOptions = { duration: 300, easing: "cubic-bezier(0.25, 0.1, 0.35, 1)" };
const GLIDE: KeyframeAnimationOptions = { duration: 450, easing: "cubic-bezier(0.4, 0, 0.1, 1)" };

type Thumb = "loading" | "shown" | "missing";

const sameCard = (a: CardProps, b: CardProps) =>
  a.uuid === b.uuid &&
  a.extension === b.extension &&
  a.row === b.row &&
  a.col === b.col &&
  a.x === b.x &&
  a.y === b.y &&
  a.size === b.size &&
  a.load === b.load &&
  a.tabbable === b.tabbable &&
  a.selected === b.selected &&
  a.dataDir === b.dataDir &&
  a.actions === b.actions &&
  a.onSelect === b.onSelect;

export const Card = memo(function Card({ uuid, extension: ext, row, col, x, y, size, fresh, load, tabbable, selected = false, dataDir, actions, onSelect }: CardProps) {
  const [thumb, setThumb] = useState<Thumb>("loading");
  // A thumbnail made again while the card is shown is loaded again; one that
  // was missing gets its chance too.
  const version = useThumbnailVersion(uuid);
  const [shownVersion, setShownVersion] = useState(version);
  if (version !== shownVersion) {
    setShownVersion(version);
    if (thumb === "missing") setThumb("loading");
  }
  const [fetching, setFetching] = useState(load);
  if (load && !fetching) setFetching(true);
  // A card leaving is no longer one of the list's cells.
  const [present, safeToRemove] = usePresence();
  const presence = useContext(PresenceContext);
  const box = useRef<HTMLDivElement>(null);
  const play = useHoverPlay(uuid, ext, dataDir);

  // Fades in once, when its entry is new to the list (before the first paint, so it never flashes).
  useLayoutEffect(() => {
    if (fresh) box.current?.animate([{ opacity: 0 }, { opacity: 1 }], FADE);
    // Only at mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Glides from where it is seen to its new cell when the cell changes while it is mounted.
  const placed = useRef({ x, y });
  const glide = useRef<Animation | null>(null);
  useLayoutEffect(() => {
    const el = box.current;
    const was = placed.current;
    placed.current = { x, y };
    if (!el || (was.x === x && was.y === y)) return;
    let dx = was.x - x;
    let dy = was.y - y;
    if (glide.current?.playState === "running") {
      const seen = new DOMMatrixReadOnly(getComputedStyle(el).transform);
      dx += seen.m41;
      dy += seen.m42;
      glide.current.cancel();
    }
    glide.current = el.animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: "translate(0, 0)" }], GLIDE);
  }, [x, y]);

  // Leaving: a card whose entry left the list fades out in its cell; one that only scrolled out of
  // reach (its entry still listed, as the grid tells every leaving card) goes at once. One that
  // comes back while it fades fades in again from where it was.
  useEffect(() => {
    const el = box.current;
    if (present || !el) return;
    const listed = presence?.custom as ReadonlyMap<string, number> | undefined;
    if (listed?.has(uuid)) return void safeToRemove?.();
    const out = el.animate([{ opacity: getComputedStyle(el).opacity }, { opacity: 0 }], { ...FADE, fill: "forwards" });
    out.onfinish = () => safeToRemove?.();
    return () => {
      // Also once the fade has finished: its end state holds until it is cancelled.
      const opacity = el.isConnected ? getComputedStyle(el).opacity : "1";
      out.cancel();
      if (opacity !== "1") el.animate([{ opacity }, { opacity: 1 }], FADE);
    };
    // The grid's list at the moment of leaving is what counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [present]);

  // Space is the window's (the preview); Enter opens the inspector, as a click does.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      onSelect(uuid);
    }
  };

  return (
    // Placed by left and top, not a transform: the engine snaps laid-out boxes to whole pixels,
    // so cells of a fractional width meet without a seam.
    // Not contained: containment isolates the card, which rounds its origin to a whole pixel on its
    // own, and neighbours at fractional edges then left a hairline between them.
    <div ref={box} className="absolute" style={{ left: x, top: y, width: size, height: size }}>
      <div
        role={present ? "gridcell" : undefined}
        data-uuid={present ? uuid : undefined}
        aria-hidden={present ? undefined : true}
        aria-rowindex={row}
        aria-colindex={col}
        aria-label={ext ? `${ext.toUpperCase()} ${uuid}` : uuid}
        aria-selected={present ? selected : undefined}
        tabIndex={present ? (tabbable ? 0 : -1) : undefined}
        className="kv-card group relative h-full w-full overflow-hidden outline-none focus-visible:z-10"
        onClick={(e) => onSelect(uuid, { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey })}
        onKeyDown={onKeyDown}
        draggable={actions?.onDragStart ? true : undefined}
        onDragStart={actions?.onDragStart ? (e) => actions.onDragStart!(uuid, ext, e) : undefined}
        onContextMenu={actions?.onContextMenu ? (e) => actions.onContextMenu!(uuid, ext, e) : undefined}
        onPointerEnter={play.onPointerEnter}
        onPointerLeave={play.onPointerLeave}
        onFocus={play.onFocus}
        onBlur={play.onBlur}
      >
        {thumb !== "missing" ? (
          <img
            src={fetching ? fileUrl(thumbnailPath(dataDir, uuid)) + (version ? `?v=${version}` : "") : undefined}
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
        {play.src && <PlayingImage src={play.src} onError={play.failed} />}
        {selected && (
          <span className="kv-card-check" aria-hidden>
            <Check size={14} strokeWidth={3} />
          </span>
        )}
      </div>
    </div>
  );
}, sameCard);
