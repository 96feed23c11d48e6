// Add Tags... and Remove Tags... for several entries: the inspector's tag
// input in a small box over the window. Adding offers every tag of the
// library and new ones; removing offers the tags the entries carry. The
// change is one write through the repository when the person confirms.
import { useEffect, useState } from "react";
import { ModalBox, ModalButtons } from "../../appearance/ModalBox";
import { toast } from "sonner";
import { errorText } from "../../app/failure";
import { useRepository } from "../../library/useRepository";
import type { TagErrand } from "../useSelection";
import { TagInput, tagOption, type TagOption } from "./TagInput";

const entries = (n: number) => (n === 1 ? "1 entry" : `${n} entries`);

export function TagsDialog({ errand, onClose }: { errand: TagErrand; onClose: () => void }) {
  const repo = useRepository();
  const { mode, targets } = errand;
  const [offered, setOffered] = useState<string[] | null>(null);
  const [chosen, setChosen] = useState<TagOption[]>([]);
  const [busy, setBusy] = useState(false);

  // The focus goes back where it was (the card, the grid) when the box closes.
  useEffect(() => {
    const before = document.activeElement;
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus({ preventScroll: true });
    };
  }, []);

  useEffect(() => {
    let active = true;
    const uuids = targets.map((t) => t.uuid);
    (mode === "add" ? repo.listTags() : repo.tagsOfEntries(uuids)).then(
      (tags) => active && setOffered(tags),
      (e) => {
        console.error("could not read the tags", e);
        if (active) setOffered([]);
      },
    );
    return () => {
      active = false;
    };
  }, [repo, mode, targets]);

  const apply = () => {
    if (chosen.length === 0 || busy) return;
    setBusy(true);
    const uuids = targets.map((t) => t.uuid);
    const tags = chosen.map((t) => t.value);
    (mode === "add" ? repo.addTagsToEntries(uuids, tags) : repo.removeTagsFromEntries(uuids, tags)).then(onClose, (e: unknown) => {
      console.error("tag change failed", e);
      setBusy(false);
      toast.error(`Could not ${mode === "add" ? "add" : "remove"} the tags: ${errorText(e)}`, { dismissible: true });
    });
  };

  const title = mode === "add" ? `Add Tags to ${entries(targets.length)}` : `Remove Tags from ${entries(targets.length)}`;
  return (
    <ModalBox
      titleId="tags-dialog-title"
      testId="tags-dialog"
      onClose={onClose}
      className="w-[380px] p-4"
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) apply();
      }}
    >
      <h2 id="tags-dialog-title" className="mb-3 text-[14px] font-medium">
        {title}
      </h2>
      {offered === null ? (
        <div className="h-[42px]" />
      ) : (
        <TagInput
          id="bulk-tags"
          label={mode === "add" ? "Tags to add" : "Tags to remove"}
          selected={chosen}
          suggestions={offered.map(tagOption)}
          known={new Set(offered)}
          allowNew={mode === "add"}
          onChange={setChosen}
          autoFocus
        />
      )}
      {mode === "remove" && offered?.length === 0 && <p className="mt-2 text-[12px] text-foreground/75">These entries have no tags.</p>}
      <ModalButtons onCancel={onClose} label={mode === "add" ? "Add" : "Remove"} disabled={chosen.length === 0 || busy} onConfirm={apply} />
    </ModalBox>
  );
}
