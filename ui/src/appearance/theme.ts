// Colour theme: a stored choice ("light", "dark", "system") resolved against
// the system appearance. The inline script in index.html applies it before the
// first paint; ThemeProvider keeps it current while the page runs.

export type ThemeChoice = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export const THEME_STORAGE_KEY = "theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

/**
 * The choice a stored text stands for: absent or empty is "system". Any other
 * unknown text shows the light palette, as it always has (the script before
 * the first paint puts no dark class for it either).
 */
export function parseThemeChoice(stored: string | null): ThemeChoice {
  if (stored === null || stored === "" || stored === "system") return "system";
  return stored === "dark" ? "dark" : "light";
}

export function readThemeChoice(): ThemeChoice {
  try {
    return parseThemeChoice(localStorage.getItem(THEME_STORAGE_KEY));
  } catch {
    return "system";
  }
}

export function systemTheme(): ResolvedTheme {
  if (typeof window === "undefined" || !window.matchMedia) return "light";
  return window.matchMedia(DARK_QUERY).matches ? "dark" : "light";
}

export function resolveTheme(choice: ThemeChoice): ResolvedTheme {
  return choice === "system" ? systemTheme() : choice;
}

/** Puts the theme on the root element without letting anything animate between palettes. */
export function applyTheme(theme: ResolvedTheme): void {
  const doc = document;
  const noTransitions = doc.createElement("style");
  noTransitions.appendChild(
    doc.createTextNode(
      "*,*::before,*::after{-webkit-transition:none!important;transition:none!important}",
    ),
  );
  doc.head.appendChild(noTransitions);

  const root = doc.documentElement;
  root.classList.remove("light", "dark");
  root.classList.add(theme);
  root.style.colorScheme = theme;

  // Computing styles makes the browser take the new palette while the rule is in place.
  void window.getComputedStyle(doc.body).opacity;
  setTimeout(() => noTransitions.remove(), 1);
}

export function watchSystemTheme(onChange: () => void): () => void {
  if (typeof window === "undefined" || !window.matchMedia) return () => {};
  const mql = window.matchMedia(DARK_QUERY);
  mql.addEventListener("change", onChange);
  return () => mql.removeEventListener("change", onChange);
}
