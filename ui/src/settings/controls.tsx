// The settings window's controls: slider, checkbox, small button and the
// theme choice, in the palette of the appearance code.
import * as CheckboxPrimitive from "@radix-ui/react-checkbox";
import * as SliderPrimitive from "@radix-ui/react-slider";
import clsx from "clsx";
import { Check } from "lucide-react";
import type { ButtonHTMLAttributes, ReactNode } from "react";
import type { ThemeChoice } from "../appearance/theme";

export function HelpText({ children, className }: { children: ReactNode; className?: string }) {
  return <p className={clsx("text-xs text-muted-foreground", className)}>{children}</p>;
}

export function GridSizeSlider({ value, onChange }: { value: number; onChange: (value: number) => void }) {
  return (
    <SliderPrimitive.Root
      className="relative flex h-5 w-1/2 touch-none select-none items-center"
      min={0}
      max={4}
      step={1}
      value={[value]}
      onValueChange={([v]) => onChange(v)}
    >
      <SliderPrimitive.Track className="relative h-2 w-full grow overflow-hidden rounded-full bg-secondary">
        <SliderPrimitive.Range className="absolute h-full bg-primary" />
      </SliderPrimitive.Track>
      <SliderPrimitive.Thumb
        aria-label="Grid Size"
        className="block h-5 w-5 rounded-full border-2 border-primary bg-background focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
      />
    </SliderPrimitive.Root>
  );
}

export function LabelledCheckbox(props: {
  id: string;
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <div className="flex items-center">
      <CheckboxPrimitive.Root
        id={props.id}
        checked={props.checked}
        onCheckedChange={(state) => props.onChange(state === true)}
        className="peer flex h-4 w-4 shrink-0 items-center justify-center rounded-sm border border-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground"
      >
        <CheckboxPrimitive.Indicator className="flex items-center justify-center text-current">
          <Check className="h-3.5 w-3.5" strokeWidth={3} />
        </CheckboxPrimitive.Indicator>
      </CheckboxPrimitive.Root>
      <label htmlFor={props.id} className="ml-2 text-sm font-medium leading-none">
        {props.label}
      </label>
    </div>
  );
}

export function SmallButton({ className, ...props }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      {...props}
      className={clsx(
        "inline-flex h-6 items-center justify-center whitespace-nowrap rounded-md px-2 text-sm font-medium",
        "bg-[rgb(15,23,42)] text-[rgb(248,250,252)] hover:opacity-90 dark:bg-[rgb(248,250,252)] dark:text-[rgb(15,23,42)]",
        "disabled:pointer-events-none disabled:opacity-50",
        className,
      )}
    />
  );
}

const THEME_CHOICES: ReadonlyArray<[ThemeChoice, string]> = [
  ["system", "System"],
  ["light", "Light"],
  ["dark", "Dark"],
];

export function ThemeChoiceControl({ value, onChange }: { value: ThemeChoice; onChange: (choice: ThemeChoice) => void }) {
  return (
    <div className="flex items-center gap-2">
      <span id="theme-label" className="text-sm font-medium">
        Theme:
      </span>
      <div role="radiogroup" aria-labelledby="theme-label" className="inline-flex rounded-md bg-secondary p-0.5">
        {THEME_CHOICES.map(([choice, text]) => (
          <button
            key={choice}
            type="button"
            role="radio"
            aria-checked={value === choice}
            onClick={() => onChange(choice)}
            className={clsx(
              "h-5 rounded-sm px-2 text-xs font-medium",
              value === choice ? "bg-background shadow-sm" : "text-muted-foreground hover:bg-popover/60",
            )}
          >
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

/** One row of a tab: the label in the first of four columns, the controls in the other three. */
export function SettingsRow({ label, children, labelClassName }: { label: string; children: ReactNode; labelClassName?: string }) {
  return (
    <>
      <div className={clsx("text-right text-sm font-medium", labelClassName)}>{label}</div>
      <div className="col-span-3 flex flex-col">{children}</div>
    </>
  );
}

