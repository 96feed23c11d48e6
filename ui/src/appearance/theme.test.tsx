// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider } from "./ThemeProvider";

// A controllable system appearance; `supported: false` mimics an engine that
// does not know the query.
let systemDark = false;
let supported = true;
const mediaListeners = new Set<() => void>();

function fakeMatchMedia(query: string) {
  return {
    get media() {
      return supported ? query : "not all";
    },
    get matches() {
      return supported && systemDark;
    },
    addEventListener: (_: string, cb: () => void) => mediaListeners.add(cb),
    removeEventListener: (_: string, cb: () => void) => mediaListeners.delete(cb),
  };
}

const root = () => document.documentElement;
const state = () => ({ classes: [...root().classList].sort().join(" "), scheme: root().style.colorScheme });

beforeEach(() => {
  systemDark = false;
  supported = true;
  mediaListeners.clear();
  localStorage.clear();
  root().className = "";
  root().style.colorScheme = "";
  vi.stubGlobal("matchMedia", vi.fn(fakeMatchMedia));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("theme script before the first paint", () => {
  const html = readFileSync(resolve(__dirname, "../../index.html"), "utf8");
  const script = /<body>\s*<script>([\s\S]*?)<\/script>/.exec(html)![1];
  const run = () => new Function(script)();

  it.each([
    { stored: null, dark: true, expected: { classes: "dark", scheme: "dark" } },
    { stored: null, dark: false, expected: { classes: "light", scheme: "light" } },
    { stored: "system", dark: true, expected: { classes: "dark", scheme: "dark" } },
    { stored: "dark", dark: false, expected: { classes: "dark", scheme: "dark" } },
    { stored: "light", dark: true, expected: { classes: "light", scheme: "light" } },
    { stored: "sepia", dark: true, expected: { classes: "sepia", scheme: "" } },
    { stored: null, dark: false, unsupported: true, expected: { classes: "dark", scheme: "dark" } },
  ])("stored $stored, system dark $dark", ({ stored, dark, unsupported, expected }) => {
    if (stored !== null) localStorage.setItem("theme", stored);
    systemDark = dark;
    supported = !unsupported;
    root().classList.add("light", "dark");
    run();
    expect(state()).toEqual(expected);
  });

  it("ignores errors and leaves the page without a theme class", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("storage disabled");
    });
    root().classList.add("dark");
    expect(run).not.toThrow();
    expect(state().classes).toBe("");
  });
});

describe("ThemeProvider", () => {
  const mount = () => render(<ThemeProvider>page</ThemeProvider>);

  it("follows the system appearance while the choice is system", () => {
    mount();
    expect(state()).toEqual({ classes: "light", scheme: "light" });
    systemDark = true;
    act(() => mediaListeners.forEach((cb) => cb()));
    expect(state()).toEqual({ classes: "dark", scheme: "dark" });
  });

  it("keeps a stored choice whatever the system does", () => {
    localStorage.setItem("theme", "dark");
    mount();
    systemDark = false;
    act(() => mediaListeners.forEach((cb) => cb()));
    expect(state()).toEqual({ classes: "dark", scheme: "dark" });
  });

  it.each([
    { newValue: "dark", expected: "dark" },
    { newValue: null, expected: "light" }, // removed: back to the (light) system
    { newValue: "", expected: "light" },
    { newValue: null, dark: true, expected: "dark" },
    { newValue: "sepia", dark: true, expected: "light" }, // unknown: the light palette, whatever the system
  ])("takes another window's stored choice $newValue (system dark: $dark)", ({ newValue, dark = false, expected }) => {
    localStorage.setItem("theme", "dark");
    systemDark = dark;
    mount();
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: "theme", newValue }));
    });
    expect(state().classes).toBe(expected);
  });

  it("switches without transitions: styles are computed under a no-transition rule that goes 1 ms later", () => {
    vi.useFakeTimers();
    try {
      document.head.querySelectorAll("style").forEach((el) => el.remove());
      const blockers = () => [...document.head.querySelectorAll("style")].filter((el) => el.textContent?.includes("transition:none"));
      const seen: Array<{ classes: string; blocked: boolean }> = [];
      const computed = window.getComputedStyle.bind(window);
      vi.spyOn(window, "getComputedStyle").mockImplementation((el, pseudo) => {
        seen.push({ classes: state().classes, blocked: blockers().length === 1 });
        return computed(el, pseudo);
      });
      mount();
      expect(seen[0]).toEqual({ classes: "light", blocked: true });
      vi.advanceTimersByTime(1);
      expect(blockers()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});
