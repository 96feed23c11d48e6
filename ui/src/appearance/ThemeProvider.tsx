import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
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

interface ThemeChoiceControl {
  choice: ThemeChoice;
  /** Stores the choice; this window applies it at once, the others through the storage event. */
  setChoice(choice: ThemeChoice): void;
}
const ThemeChoiceContext = createContext<ThemeChoiceControl>({ choice: "system", setChoice: () => {} });

/** The stored theme choice and a way to change it. */
export function useThemeChoice(): ThemeChoiceControl {
  return useContext(ThemeChoiceContext);
}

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

  // The storage event reaches only the other windows, so this one takes the
  // new choice itself.
  const store = useCallback((next: ThemeChoice) => {
    try {
      localStorage.setItem(THEME_STORAGE_KEY, next);
    } catch (e) {
      console.warn(e);
    }
    setChoice(next);
  }, []);
  const control = useMemo(() => ({ choice, setChoice: store }), [choice, store]);

  return (
    <ThemeChoiceContext.Provider value={control}>
      <ThemeContext.Provider value={resolved}>{children}</ThemeContext.Provider>
    </ThemeChoiceContext.Provider>
  );
}
