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
