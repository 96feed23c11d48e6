// Delete with undo: the window's "delete" keeps the entries' files aside
// (library/kept-aside.ts) for UNDO_TIME_MS, says so in a notification with an
// Undo button, and pushes the delete onto the window's undo stack, which also
// answers "undo" and "redo". When the time is over the files go to the trash
// and the delete can no longer be undone.
import { useState } from "react";
import { toast } from "sonner";
import { errorText } from "../app/failure";
import { deleteKeptAside, putBack, trashKeptAside, type DeletedBatch } from "../library/kept-aside";
import type { LibraryRepository } from "../library/repository";
import { useRepository } from "../library/useRepository";
import { UndoStack, type UndoItem } from "./undo-stack";
import { useWindowAction, useWindowActions } from "./window-actions";

/** How long a delete can be undone, and its notification stays. */
export const UNDO_TIME_MS = 10_000;

export const deletedText = (n: number) => (n === 1 ? "Deleted 1 entry" : `Deleted ${n} entries`);

type DeleteState = "kept" | "restoring" | "restored" | "trashed";

class DeleteItem implements UndoItem {
  private state: DeleteState = "restored";
  private deleted: DeletedBatch | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private toastId: string | number | undefined;

  constructor(
    private readonly repo: LibraryRepository,
    private readonly stack: UndoStack,
    private uuids: string[],
  ) {}

  /** Deletes the entries, keeping their files aside; false when none of them is in the library. */
  async delete(): Promise<boolean> {
    const deleted = await deleteKeptAside(this.repo, this.uuids);
    if (!deleted) return false;
    this.deleted = deleted;
    this.uuids = deleted.entries.map((e) => e.uuid);
    this.state = "kept";
    this.toastId = toast(deletedText(deleted.entries.length), {
      duration: UNDO_TIME_MS,
      action: { label: "Undo", onClick: () => void this.stack.undo(this).catch(reportUndoFailure) },
    });
    // The notification's own time stops while the pointer rests on it; the
    // files' time does not.
    this.timer = setTimeout(() => this.expire(), UNDO_TIME_MS);
    return true;
  }

  async undo(): Promise<void> {
    if (this.state !== "kept" || !this.deleted) throw new Error("the deleted entries are already in the trash");
    this.state = "restoring";
    clearTimeout(this.timer);
    toast.dismiss(this.toastId);
    await putBack(this.repo, this.deleted);
    this.state = "restored";
  }

  async redo(): Promise<void> {
    if (!(await this.delete())) throw new Error("none of those entries is in the library now");
  }

  private expire(): void {
    if (this.state !== "kept" || !this.deleted) return;
    this.state = "trashed";
    this.stack.remove(this);
    toast.dismiss(this.toastId);
    const { batch } = this.deleted;
    trashKeptAside(this.repo, batch).catch((e) => console.error("the deleted entries could not go to the trash", batch, e));
  }
}

function reportUndoFailure(e: unknown): void {
  console.error("undo failed", e);
  toast.error(`Could not undo: ${errorText(e)}`, { dismissible: true });
}

/** Registers "delete" (newer than the plain one), "undo" and "redo" for the library window. */
export function useDeleteWithUndo(): void {
  const actions = useWindowActions();
  const repo = useRepository();
  const [stack] = useState(() => new UndoStack());

  useWindowAction("delete", (targets) => {
    const list = targets ?? actions.targets();
    if (list.length === 0) return false;
    const item = new DeleteItem(repo, stack, list.map((e) => e.uuid));
    item.delete().then(
      (done) => {
        if (done) stack.push(item);
      },
      (e: unknown) => {
        console.error("delete failed", e);
        toast.error(`Could not delete: ${errorText(e)}`, { dismissible: true });
      },
    );
  });
  useWindowAction("undo", () => {
    if (!stack.canUndo()) return false;
    stack.undo().catch(reportUndoFailure);
  });
  useWindowAction("redo", () => {
    if (!stack.canRedo()) return false;
    stack.redo().catch((e: unknown) => {
      console.error("redo failed", e);
      toast.error(`Could not redo: ${errorText(e)}`, { dismissible: true });
    });
  });
}
