// The inspector: one entry over the whole content area, with its image,
// identifier, tags and description, the last two editable.
import { AnimatePresence, motion, useIsPresent } from "framer-motion";
import { X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, type KeyboardEvent } from "react";
import { useRepository } from "../../library/useRepository";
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

/** The library file where it could be read (animating), else the thumbnail, else nothing. */
function EntryImage({ uuid, file, extension, thumbnail }: { uuid: string; file: Uint8Array | null; extension: string | null; thumbnail: Uint8Array | null }) {
  // Rows from before extensions were recorded hold GIFs, as their files' names say.
  const fileUrl = useObjectUrl(extension !== null ? file : null, "image/" + (extension || "gif"));
  const thumbnailUrl = useObjectUrl(thumbnail, "image/jpeg");
  const src = fileUrl ?? thumbnailUrl;
  return (
    <div className="flex max-h-[400px] w-full items-center justify-center p-4">
      {src && <img src={src} alt={uuid} className="block h-auto max-h-[250px] w-auto max-w-[400px]" />}
    </div>
  );
}

const label = "text-right text-[14px] font-medium";

export function Inspector({ uuid, onClose }: InspectorProps) {
  const repo = useRepository();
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

  return (
    <div
      ref={root}
      tabIndex={-1}
      aria-label="Inspector"
      data-uuid={uuid}
      className="flex flex-col p-4 pb-[96px] outline-none"
      style={{ pointerEvents: present ? undefined : "none" }}
    >
      <div className="flex justify-end">
        <button type="button" aria-label="Close" onClick={onClose} className="rounded-sm p-1 hover:bg-accent">
          <X aria-hidden size={20} strokeWidth={1} />
        </button>
      </div>
      <EntryImage uuid={uuid} file={details.file} extension={details.row?.extension ?? null} thumbnail={details.thumbnail} />
      <div className="grid grid-cols-8 grid-rows-[auto_auto_auto_auto_auto] gap-x-4 gap-y-2">
        <div className={label + " col-start-1 row-start-1 self-center"}>Identifier</div>
        <div className="col-span-7 col-start-2 row-start-1 select-text self-center font-mono text-[12px]" style={{ userSelect: "text", cursor: "text" }}>
          {uuid}
        </div>
        <div className={label + " col-start-1 row-span-2 row-start-2 pt-3"}>Tags</div>
        <div className="col-span-7 col-start-2 row-span-2 row-start-2">
          <TagInput selected={details.selected} suggestions={details.suggestions} known={details.known} onChange={onTagsChange} />
        </div>
        <label htmlFor="inspector-description" className={label + " col-start-1 row-span-2 row-start-4 pt-3"}>
          Description
        </label>
        <textarea
          id="inspector-description"
          rows={2}
          value={description}
          onChange={(e) => edit({ description: e.target.value })}
          onBlur={saveDescription}
          onKeyDown={onDescriptionKey}
          className="col-span-7 col-start-2 row-span-2 row-start-4 min-h-[80px] resize-none rounded-md border border-input bg-transparent px-3 py-2 text-[14px] outline-none focus-visible:ring-1 focus-visible:ring-ring"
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
