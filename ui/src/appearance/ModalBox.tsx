// A small box over the window that holds the keyboard until it closes: a
// click beside it or Escape closes it, and no key typed in it reaches the
// window behind (Ctrl+A, Delete and the like are not for the grid).
import clsx from "clsx";
import type { KeyboardEvent, ReactNode } from "react";
import { createPortal } from "react-dom";

export interface ModalBoxProps {
  /** The id of the heading that names the box. */
  titleId: string;
  onClose: () => void;
  /** The box's size and padding. */
  className: string;
  /** Near the top of the window, for a box that may be tall. */
  nearTop?: boolean;
  testId?: string;
  /** Keys the box's own content answers, before Escape closes it. */
  onKeyDown?: (e: KeyboardEvent<HTMLDivElement>) => void;
  children: ReactNode;
}

export function ModalBox({ titleId, onClose, className, nearTop = false, testId, onKeyDown, children }: ModalBoxProps) {
  return createPortal(
    <div
      className={clsx("fixed inset-0 z-50 flex items-start justify-center bg-black/30", nearTop ? "pt-6" : "pt-24")}
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-testid={testId}
        className={clsx("rounded-md border border-border bg-background text-foreground shadow-lg", className)}
        onKeyDown={(e) => {
          onKeyDown?.(e);
          // A control inside that used Escape (a list closing) keeps it; the next one closes the box.
          if (e.key === "Escape" && !e.defaultPrevented) onClose();
          e.stopPropagation();
          e.nativeEvent.stopImmediatePropagation();
        }}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

export interface ModalButtonsProps {
  onCancel: () => void;
  /** The action's label ("Rename", "Add"). */
  label: string;
  disabled?: boolean;
  /** Without it the button submits the box's form. */
  onConfirm?: () => void;
}

/** The box's last row: Cancel, then the action it is for. */
export function ModalButtons({ onCancel, label, disabled = false, onConfirm }: ModalButtonsProps) {
  return (
    <div className="mt-4 flex flex-row justify-end gap-2">
      <button type="button" onClick={onCancel} className="h-[24px] rounded-md border border-input px-2 text-[14px] hover:bg-accent">
        Cancel
      </button>
      <button
        type={onConfirm ? "button" : "submit"}
        disabled={disabled}
        onClick={onConfirm}
        className="h-[24px] rounded-md bg-foreground px-2 text-[14px] font-medium text-background hover:opacity-90 disabled:opacity-50"
      >
        {label}
      </button>
    </div>
  );
}
