import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import {
  THEME_STORAGE_KEY,
  applyTheme,
  parseThemeChoice,
  readThemeChoice,
  resolveTheme,
  watchSystemTheme,
  type ResolvedTheme,
  type ThemeChoice,
} from "./theme";

const ThemeContext = createContext<ResolvedTheme>("light");

/** The theme currently on the page ("light" or "dark"). */
export function useResolvedTheme(): ResolvedTheme {
  return useContext(ThemeContext);
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [choice, setChoice] = useState<ThemeChoice>(readThemeChoice);
  const [resolved, setResolved] = useState<ResolvedTheme>(() => resolveTheme(choice));

  useEffect(() => {
    const apply = () => {
      const theme = resolveTheme(choice);
      applyTheme(theme);
      setResolved(theme);
    };
    apply();
    return choice === "system" ? watchSystemTheme(apply) : undefined;
  }, [choice]);

  // Another window of the app changed the stored choice.
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === THEME_STORAGE_KEY) setChoice(parseThemeChoice(e.newValue));
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  return <ThemeContext.Provider value={resolved}>{children}</ThemeContext.Provider>;
}
