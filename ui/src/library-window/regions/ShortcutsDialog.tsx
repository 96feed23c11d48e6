// Help › Keyboard Shortcuts: the library window's keys, from the same tables
// the keys and the menu bar go by, over the window.
import { useEffect, useRef, useState } from "react";
import { ModalBox } from "../../appearance/ModalBox";
import { keyList } from "../action-keys";
import { useWindowAction } from "../window-actions";

/** Opens on the action "shortcuts"; Escape, Close or a click beside the box closes it. */
export function ShortcutsDialogHost() {
  const [open, setOpen] = useState(false);
  useWindowAction("shortcuts", () => setOpen(true));
  return open ? <ShortcutsDialog onClose={() => setOpen(false)} /> : null;
}

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus({ preventScroll: true }), []);
  const lines = keyList();
  return (
    <ModalBox titleId="shortcuts-title" onClose={onClose} nearTop className="max-h-[calc(100vh-48px)] w-[400px] overflow-y-auto px-4 py-3">
      <h2 id="shortcuts-title" className="mb-2 text-[14px] font-medium">
        Keyboard Shortcuts
      </h2>
      <table className="w-full text-[13px] leading-[18px]">
        <tbody>
          {lines.map(({ label, keys }) => (
            <tr key={label} className="border-t border-border first:border-t-0">
              <td className="py-[2px] pr-3">{label}</td>
              <td className="py-[2px] text-right">
                {keys.map((k, i) => (
                  <span key={k}>
                    {i > 0 && <span className="text-foreground/75"> or </span>}
                    <kbd className="rounded border border-input px-[4px] font-sans text-[12px]">{k}</kbd>
                  </span>
                ))}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="mt-3 flex flex-row justify-end">
        <button ref={close} type="button" onClick={onClose} className="h-[24px] rounded-md border border-input px-2 text-[14px] hover:bg-accent">
          Close
        </button>
      </div>
    </ModalBox>
  );
}
