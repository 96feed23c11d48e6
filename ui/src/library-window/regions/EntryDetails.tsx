// The inspector: one entry over the whole content area, with its image as
// large as the space allows, its name (editable), what is known of its file,
// its identifier, tags and description (both editable).
import { AnimatePresence, motion, useIsPresent } from "framer-motion";
import { X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { useAppDir } from "../../app/contexts";
import { useBoxSize } from "../../appearance/useBoxSize";
import { useBus } from "../../app/bus";
import { useRepository } from "../../library/useRepository";
import { dragEntryOut } from "../card-actions";
import type { RecordedFacts } from "../../library/repository";
import { NOT_KNOWN, fallbackName, formatAdded, formatDimensions, formatDuration, formatSize, typeLabel } from "./entry-facts";
import { TagInput, type TagOption } from "./TagInput";
import { useEntryDetails } from "./useEntryDetails";

export interface InspectorProps {
  uuid: string;
  onClose: () => void;
}

const fade = { duration: 0.3, ease: [0.25, 0.1, 0.35, 1] };

/** An object URL for bytes, revoked when they change or the view goes. */
function useObjectUrl(bytes: Uint8Array | null, type: string): string | null {
  const url = useMemo(() => (bytes ? URL.createObjectURL(new Blob([bytes], { type })) : null), [bytes, type]);
  useEffect(
    () => () => {
      if (url) URL.revokeObjectURL(url);
    },
    [url],
  );
  return url;
}

// An image is shown at most this many times its own size: small GIFs grow to
// be seen, without turning into a blur of pixels.
const MAX_ENLARGEMENT = 2;

/**
 * The library file where it could be read (animating), else the thumbnail,
 * else nothing: fitted to the region, never more than twice its own size.
 * Until the file is in, the thumbnail takes the file's recorded dimensions,
 * so the picture does not jump when the file replaces it.
 */
function EntryImage({ uuid, file, extension, thumbnail, facts, onDragStart }: { uuid: string; file: Uint8Array | null; extension: string | null; thumbnail: Uint8Array | null; facts: RecordedFacts | null; onDragStart: (e: DragEvent) => void }) {
  // Rows from before extensions were recorded hold GIFs, as their files' names say.
  const fileUrl = useObjectUrl(extension !== null ? file : null, "image/" + (extension || "gif"));
  const thumbnailUrl = useObjectUrl(thumbnail, "image/jpeg");
  const src = fileUrl ?? thumbnailUrl;
  const region = useRef<HTMLDivElement>(null);
  const box = useBoxSize(region);
  const [natural, setNatural] = useState<{ src: string; width: number; height: number } | null>(null);
  const known = facts?.width && facts.height ? { width: facts.width, height: facts.height } : null;
  const own = natural && natural.src === src ? natural : null;
  const size = (src === fileUrl ? own : null) ?? known ?? own;
  // Unmeasured (no layout yet), the picture keeps its own size within the region.
  let style: React.CSSProperties = { maxWidth: "100%", maxHeight: "100%" };
  if (size && box.width > 0 && box.height > 0) {
    const scale = Math.min(box.width / size.width, box.height / size.height, MAX_ENLARGEMENT);
    style = { width: Math.max(1, Math.floor(size.width * scale)), height: Math.max(1, Math.floor(size.height * scale)) };
  }
  return (
    <div ref={region} data-testid="inspector-image" className="flex min-h-[max(240px,55vh)] w-full flex-1 items-center justify-center overflow-hidden">
      {src && (
        <img
          src={src}
          alt={uuid}
          onDragStart={onDragStart}
          style={style}
          className="block max-w-none"
          onLoad={(e) => setNatural({ src, width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
        />
      )}
    </div>
  );
}

/**
 * The entry's name, edited in place: Enter or leaving the field saves, Escape
 * puts the stored name back (and only then closes the inspector). An empty
 * name is refused and the stored one stays.
 */
function NameField({ uuid, stored, extension, loaded, onRenamed }: { uuid: string; stored: string | null; extension: string | null; loaded: boolean; onRenamed: (name: string) => void }) {
  const repo = useRepository();
  const shown = stored ?? fallbackName(uuid, extension);
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const value = text ?? (loaded ? shown : "");
  const save = () => {
    if (text === null) return;
    if (text.trim() === "") {
      setError("A name cannot be empty.");
      setText(null);
      return;
    }
    if (text.trim() === shown) {
      setText(null);
      return;
    }
    repo
      .renameEntry(uuid, text)
      .then((name) => {
        onRenamed(name);
        setText(null);
      })
      .catch((e: unknown) => {
        console.error("rename failed", uuid, e);
        setError(`The name could not be saved: ${String(e)}`);
      });
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      save();
    } else if (e.key === "Escape" && text !== null && text !== shown) {
      // Only the edit goes; a second Escape closes the inspector.
      e.stopPropagation();
      setText(null);
      setError(null);
    }
  };
  return (
    <>
      <input
        id="inspector-name"
        value={value}
        disabled={!loaded}
        spellCheck={false}
        aria-invalid={error !== null}
        aria-describedby={error ? "inspector-name-error" : undefined}
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
        }}
        onBlur={save}
        onKeyDown={onKey}
        className="w-full rounded-md border border-input bg-transparent px-2 py-1 text-[15px] font-medium outline-none focus-visible:ring-1 focus-visible:ring-ring"
      />
      {error && (
        <div id="inspector-name-error" role="alert" className="mt-1 text-[12px] text-red-700 dark:text-red-300">
          {error}
        </div>
      )}
    </>
  );
}

/** What is known of the file, in one wrapped line of labelled values. */
function FactList({ row, facts }: { row: { extension: string; created: string } | null; facts: RecordedFacts | null }) {
  if (!row) return null;
  const items: [string, string][] = [
    ["Type", typeLabel(row.extension)],
    ["Dimensions", formatDimensions(facts?.width ?? null, facts?.height ?? null)],
    ["Size", formatSize(facts?.size ?? null)],
  ];
  // Frames and duration belong to animations; a GIF whose frames are not
  // counted yet may be one.
  const frames = facts?.frames ?? null;
  const maybeAnimated = frames === null ? (row.extension || "gif").toLowerCase() === "gif" : frames > 1;
  if (maybeAnimated) {
    items.push(["Frames", frames === null ? NOT_KNOWN : String(frames)]);
    items.push(["Duration", frames === null ? NOT_KNOWN : formatDuration(facts?.durationMs ?? null)]);
  }
  items.push(["Added", formatAdded(row.created)]);
  return (
    <dl aria-label="Facts" className="flex flex-wrap gap-x-6 gap-y-1 text-[13px]">
      {items.map(([label, value]) => (
        <div key={label} className="flex gap-1.5">
          <dt className="text-muted-foreground">{label}</dt>
          <dd className={value === NOT_KNOWN ? "italic text-muted-foreground" : undefined}>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

const label = "text-right text-[14px] font-medium";

export function Inspector({ uuid, onClose }: InspectorProps) {
  const repo = useRepository();
  const bus = useBus();
  const dataDir = useAppDir();
  const [details, edit] = useEntryDetails(uuid);
  const present = useIsPresent();
  const root = useRef<HTMLDivElement>(null);

  // Escape closes from anywhere, the search field included. Heard on the
  // window after the fields have had the key, so the description is saved
  // before the inspector closes and the tag input still closes its list.
  useEffect(() => {
    if (!present) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [present, onClose]);

  // Keyboard users land in the inspector rather than on the hidden grid.
  useEffect(() => {
    root.current?.focus({ preventScroll: true });
  }, []);

  const description = details.description;
  // Saved whether changed or not, but never before the stored text is in:
  // an empty field then would wipe a description the user never saw.
  const rowLoaded = details.row !== null;
  const saveDescription = useCallback(() => {
    if (rowLoaded) repo.updateEntry(uuid, description).catch((e) => console.error(e));
  }, [repo, uuid, description, rowLoaded]);
  const onDescriptionKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Escape") saveDescription();
  };

  const onTagsChange = useCallback(
    (selected: TagOption[]) => {
      edit({ selected });
      // Not awaited: the repository runs one entry's tag writes in call order, so the last list stands.
      repo.setTagsForEntry(uuid, selected.map((t) => t.value)).catch((e) => console.error(e));
    },
    [edit, repo, uuid],
  );

  // The image leaves the window as the entry's file, like a card, whether the
  // file or only the thumbnail is on show.
  const extension = details.row?.extension ?? "";
  const onImageDrag = useCallback(
    (e: DragEvent) => {
      e.preventDefault();
      e.stopPropagation();
      dragEntryOut(bus, repo, dataDir, uuid, extension).catch((err) => console.error("drag out failed", uuid, err));
    },
    [bus, repo, dataDir, uuid, extension],
  );

  return (
    <div
      ref={root}
      tabIndex={-1}
      aria-label="Inspector"
      data-uuid={uuid}
      className="flex min-h-full flex-col p-4 pb-[96px] outline-none"
      style={{ pointerEvents: present ? undefined : "none" }}
    >
      <div className="flex justify-end">
        <button type="button" aria-label="Close" onClick={onClose} className="rounded-sm p-1 hover:bg-accent">
          <X aria-hidden size={20} strokeWidth={1} />
        </button>
      </div>
      <EntryImage uuid={uuid} file={details.file} extension={details.row?.extension ?? null} thumbnail={details.thumbnail} facts={details.facts} onDragStart={onImageDrag} />
      <div className="mt-4 grid grid-cols-8 grid-rows-[auto_auto_auto_auto_auto_auto_auto] gap-x-4 gap-y-2">
        <label htmlFor="inspector-name" className={label + " col-start-1 row-start-1 self-center"}>
          Name
        </label>
        <div className="col-span-7 col-start-2 row-start-1">
          <NameField
            uuid={uuid}
            stored={details.name}
            extension={details.row?.extension ?? null}
            loaded={details.row !== null}
            onRenamed={(name) => edit({ name })}
          />
        </div>
        <div className="col-span-7 col-start-2 row-start-2">
          <FactList row={details.row} facts={details.facts} />
        </div>
        <div className={label + " col-start-1 row-start-3 self-center"}>Identifier</div>
        <div className="col-span-7 col-start-2 row-start-3 select-text self-center font-mono text-[12px]" style={{ userSelect: "text", cursor: "text" }}>
          {uuid}
        </div>
        <div className={label + " col-start-1 row-span-2 row-start-4 pt-3"}>Tags</div>
        <div className="col-span-7 col-start-2 row-span-2 row-start-4">
          <TagInput selected={details.selected} suggestions={details.suggestions} known={details.known} onChange={onTagsChange} />
        </div>
        <label htmlFor="inspector-description" className={label + " col-start-1 row-span-2 row-start-6 pt-3"}>
          Description
        </label>
        <textarea
          id="inspector-description"
          rows={2}
          value={description}
          onChange={(e) => edit({ description: e.target.value })}
          onBlur={saveDescription}
          onKeyDown={onDescriptionKey}
          className="col-span-7 col-start-2 row-span-2 row-start-6 min-h-[80px] resize-none rounded-md border border-input bg-transparent px-3 py-2 text-[14px] outline-none focus-visible:ring-1 focus-visible:ring-ring"
        />
      </div>
    </div>
  );
}

/** The inspector's place over the content area, fading in and out. */
export function InspectorLayer({ uuid, onClose }: { uuid: string | null; onClose: () => void }) {
  return (
    <AnimatePresence>
      {uuid !== null && (
        <motion.div
          key={uuid}
          className="absolute inset-0 z-20 overflow-y-auto"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={fade}
        >
          <Inspector uuid={uuid} onClose={onClose} />
        </motion.div>
      )}
    </AnimatePresence>
  );
}
