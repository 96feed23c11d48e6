import { useState, type ReactNode } from "react";
import { ThemeProvider } from "../appearance/ThemeProvider";
import { EventBus, SubjectContext } from "./bus";

/** Wraps every page: one event bus per page load, the theme, and the main element. */
export function RootLayout({ children }: { children: ReactNode }) {
  const [bus] = useState(() => new EventBus());
  return (
    <SubjectContext.Provider value={bus}>
      <ThemeProvider>
        <main className="min-h-screen font-sans antialiased">{children}</main>
      </ThemeProvider>
    </SubjectContext.Provider>
  );
}
