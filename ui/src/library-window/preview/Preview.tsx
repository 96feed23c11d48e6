// The preview: one entry large over the whole window, its animation playing,
// its name and tags under it. Left and Right walk the grid's own list (loading
// the next page past the last loaded entry), Space or Escape closes it, and
// the keyboard focus then goes back to the card of the entry shown last.
import { AnimatePresence, motion, useIsPresent } from "framer-motion";
import { X } from "lucide-react";
import { useCallback, useContext, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { useAppDir } from "../../app/contexts";
import { useBoxSize } from "../../appearance/useBoxSize";
import { libraryFilePath, thumbnailPath } from "../../library/layout";
import { useRepository } from "../../library/useRepository";
import { fileUrl, readFile } from "../../shell/fs";
import { fallbackName } from "../regions/entry-facts";
import { useWindowAction, useWindowActions, type EntryRef } from "../window-actions";
import { GridListContext } from "./grid-list";
import { useReducedMotion } from "./hover-play";

const fade = { duration: 0.2, ease: [0.25, 0.1, 0.35, 1] };

// Shown at most this many times its own size, as the inspector does: small
// GIFs grow to be seen without turning into a blur of pixels.
const MAX_ENLARGEMENT = 2;

interface Described {
  uuid: string;
  name: string | null;
  tags: string[];
  width: number | null;
  height: number | null;
}

/**
 * The first frame of the library file, for when less motion is asked for: a
 * still at the file's own resolution (the thumbnail, under it, stays when the
 * file cannot be read or decoded).
 */
function StillFrame({ path, label, onSize }: { path: string; label: string; onSize: (width: number, height: number) => void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [drawn, setDrawn] = useState(false);
  const sized = useRef(onSize);
  sized.current = onSize;
  useEffect(() => {
    let active = true;
    setDrawn(false);
    (async () => {
      const bytes = await readFile(path);
      const frame = await createImageBitmap(new Blob([bytes]));
      const el = canvas.current;
      if (!active || !el) return frame.close();
      el.width = frame.width;
      el.height = frame.height;
      el.getContext("2d")?.drawImage(frame, 0, 0);
      sized.current(frame.width, frame.height);
      frame.close();
      setDrawn(true);
    })().catch((e: unknown) => console.warn("the preview keeps the thumbnail:", path, e));
    return () => {
      active = false;
    };
  }, [path]);
  return (
    <canvas
      ref={canvas}
      role="img"
      aria-label={label}
      data-testid="preview-still"
      className="absolute inset-0 h-full w-full"
      style={{ visibility: drawn ? "visible" : "hidden" }}
    />
  );
}

/** What the preview shows beside the picture, read once per entry; a failed read leaves the picture alone. */
function useDescribed(uuid: string): Described | null {
  const repo = useRepository();
  const [described, setDescribed] = useState<Described | null>(null);
  useEffect(() => {
    let active = true;
    (async () => {
      const [facts, tags] = await Promise.all([
        repo.getEntryFacts(uuid).catch((e: unknown) => {
          console.error("the entry's facts could not be read", uuid, e);
          return null;
        }),
        repo.getTagsForEntry(uuid),
      ]);
      if (active) setDescribed({ uuid, name: facts?.name || null, tags, width: facts?.width ?? null, height: facts?.height ?? null });
    })().catch((e: unknown) => console.error("the preview could not read the entry", uuid, e));
    return () => {
      active = false;
    };
  }, [repo, uuid]);
  return described?.uuid === uuid ? described : null;
}

function Preview({ entry, onStep, onClose }: { entry: EntryRef; onStep: (by: 1 | -1) => void; onClose: () => void }) {
  const dataDir = useAppDir();
  const reduced = useReducedMotion();
  const described = useDescribed(entry.uuid);
  const root = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const region = useRef<HTMLDivElement>(null);
  const box = useBoxSize(region);

  // With less motion asked for, the first frame stands for the animation.
  const path = libraryFilePath(dataDir, entry.uuid, entry.extension);
  const file = reduced ? null : fileUrl(path);
  const thumbnail = fileUrl(thumbnailPath(dataDir, entry.uuid));
  const [natural, setNatural] = useState<{ src: string; width: number; height: number } | null>(null);
  const [loaded, setLoaded] = useState<string | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const shownFile = file !== null && failed !== file ? file : null;

  // The recorded size first, so the picture does not jump when the file replaces the thumbnail.
  const own = natural && (natural.src === file || natural.src === path || natural.src === thumbnail) ? natural : null;
  const size = described?.width && described.height ? { width: described.width, height: described.height } : own;
  let style: React.CSSProperties = { width: "100%", height: "100%" };
  if (size && box.width > 0 && box.height > 0) {
    const scale = Math.min(box.width / size.width, box.height / size.height, MAX_ENLARGEMENT);
    style = { width: Math.max(1, Math.floor(size.width * scale)), height: Math.max(1, Math.floor(size.height * scale)) };
  }

  // The keyboard stays in the preview while it is open (not while it fades out: the card has it back then).
  const present = useIsPresent();
  // Closing hands the focus to the card at once, before this effect's cleanup could run.
  const released = useRef(false);
  const close = () => {
    released.current = true;
    onClose();
  };
  useEffect(() => {
    if (!present) return;
    root.current?.focus({ preventScroll: true });
    const keep = (e: FocusEvent) => {
      if (released.current || !root.current || !(e.target instanceof Node) || root.current.contains(e.target)) return;
      root.current.focus({ preventScroll: true });
    };
    document.addEventListener("focusin", keep);
    return () => document.removeEventListener("focusin", keep);
  }, [present]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") onStep(e.key === "ArrowRight" ? 1 : -1);
    else if (e.key === "Escape" || e.key === " ") close();
    else if (e.key === "Tab") closeButton.current?.focus();
    else return;
    // Taken here: neither the window's keys nor the page scroll see it.
    e.preventDefault();
    e.stopPropagation();
  };

  // A click anywhere but on the picture and its caption closes, as a click beside a sheet of paper would.
  const onClick = (e: MouseEvent) => {
    if (!(e.target as Element).closest("[data-preview-content]")) close();
  };

  const name = described ? (described.name ?? fallbackName(entry.uuid, entry.extension)) : "";

  return (
    <div
      ref={root}
      role="dialog"
      aria-modal="true"
      aria-label="Preview"
      aria-describedby="preview-caption"
      data-uuid={entry.uuid}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onClick={onClick}
      className="flex h-full w-full flex-col items-center bg-background/95 px-8 pb-6 pt-10 text-foreground outline-none"
      style={{ pointerEvents: present ? undefined : "none" }}
    >
      <button
        ref={closeButton}
        type="button"
        aria-label="Close"
        onClick={close}
        className="absolute right-3 top-3 rounded-sm p-1 outline-none hover:bg-accent focus-visible:ring-1 focus-visible:ring-ring"
      >
        <X aria-hidden size={20} strokeWidth={1} />
      </button>
      <div ref={region} className="flex min-h-0 w-full flex-1 items-center justify-center">
        <div data-preview-content="" className="relative" style={style}>
          <img
            src={thumbnail}
            alt=""
            draggable={false}
            onLoad={(e) => {
              const seen = { src: thumbnail, width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight };
              setNatural((n) => (n?.src === file || n?.src === path ? n : seen));
            }}
            className="absolute inset-0 h-full w-full object-contain"
          />
          {reduced && (
            <StillFrame
              key={path}
              path={path}
              label={name || entry.uuid}
              onSize={(width, height) => setNatural({ src: path, width, height })}
            />
          )}
          {shownFile && (
            <img
              key={shownFile}
              src={shownFile}
              alt={name || entry.uuid}
              data-testid="preview-image"
              draggable={false}
              onLoad={(e) => {
                setLoaded(shownFile);
                setNatural({ src: shownFile, width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight });
              }}
              onError={() => setFailed(shownFile)}
              className="absolute inset-0 h-full w-full object-contain"
              style={{ visibility: loaded === shownFile ? "visible" : "hidden" }}
            />
          )}
        </div>
      </div>
      <div id="preview-caption" data-preview-content="" className="mt-4 flex max-w-full flex-col items-center gap-2">
        <div className="max-w-full truncate text-[15px] font-medium" title={name}>
          {name}
        </div>
        {described && (described.tags.length > 0 ? (
          <ul aria-label="Tags" className="flex max-w-full flex-wrap justify-center gap-1">
            {described.tags.map((tag) => (
              <li key={tag} className="rounded-[3px] bg-accent px-2 py-1 text-[14px] leading-none text-accent-foreground">
                {tag}
              </li>
            ))}
          </ul>
        ) : (
          <div className="text-[13px] text-muted-foreground">No tags</div>
        ))}
      </div>
    </div>
  );
}

/**
 * The preview's place over the window and its "preview" action: the entry
 * named (a card's menu), else the focused card's. Left and Right follow the
 * grid's list; past the last loaded entry the next page is asked for, and the
 * preview moves on once it is in (at the very end it stays).
 */
export function PreviewLayer({ disabled = false }: { disabled?: boolean }) {
  const actions = useWindowActions();
  const list = useContext(GridListContext);
  const [shown, setShown] = useState<EntryRef | null>(null);
  // The entry whose next one is awaited from a page under way.
  const awaiting = useRef<string | null>(null);

  useWindowAction("preview", (targets) => {
    // Not over the inspector: it covers the grid the preview walks.
    if (disabled) return false;
    const first = targets?.[0] ?? actions.focused() ?? list?.focusedEntry() ?? null;
    if (!first) return false;
    awaiting.current = null;
    setShown(first);
  });

  useEffect(() => {
    if (!list) return;
    return list.subscribe(() => {
      const from = awaiting.current;
      if (from === null) return;
      const i = list.indexOf(from);
      if (i >= 0 && i + 1 < list.entries.length) {
        awaiting.current = null;
        setShown(list.entries[i + 1]);
      }
    });
  }, [list]);

  const onStep = useCallback(
    (by: 1 | -1) => {
      if (!list || !shown) return;
      const i = list.indexOf(shown.uuid);
      if (i < 0) return;
      const j = i + by;
      if (j < 0) return;
      if (j < list.entries.length) {
        awaiting.current = null;
        setShown(list.entries[j]);
      } else if (by === 1) {
        awaiting.current = shown.uuid;
        list.more();
      }
    },
    [list, shown],
  );

  const onClose = useCallback(() => {
    awaiting.current = null;
    setShown(null);
    if (shown) list?.focusCard(shown.uuid);
  }, [list, shown]);

  return (
    <AnimatePresence>
      {shown !== null && (
        <motion.div key="preview" className="fixed inset-0 z-40" initial={{ opacity: 0 }} animate={{ opacity: 1 }} exit={{ opacity: 0 }} transition={fade}>
          <Preview entry={shown} onStep={onStep} onClose={onClose} />
        </motion.div>
      )}
    </AnimatePresence>
  );
}
