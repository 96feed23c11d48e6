// The library window's notification area. Sonner's defaults already give most
// of the geometry this app wants (356 px wide, 32 px from the edges, three
// visible, 14 px gap, 4 s, Option+T, one toast per id replaced in place);
// set here: the look, the narrow-window offsets and swiping downwards only.
import type { CSSProperties } from "react";
import { Toaster } from "sonner";
import { useResolvedTheme } from "./ThemeProvider";

const toastStyle = {
  "--normal-bg": "hsl(var(--background))",
  "--normal-text": "hsl(var(--foreground))",
  "--normal-border": "hsl(var(--border))",
  "--border-radius": "8px",
} as CSSProperties;

export function Notifications() {
  const theme = useResolvedTheme();
  return (
    <Toaster
      position="bottom-right"
      theme={theme}
      style={toastStyle}
      toastOptions={{ className: "shadow-lg" }}
      mobileOffset={{ left: 16, right: 16, bottom: 20 }}
      swipeDirections={["bottom"]}
    />
  );
}
