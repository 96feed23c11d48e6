// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function Bomb({ what }: { what: unknown }): null {
  throw what;
}

describe("the window's error boundary", () => {
  it.each<{ name: string; thrown: unknown; folder: string | null; detail: string }>([
    { name: "an Error, with the folder known", thrown: new Error("cannot read properties of undefined"), folder: "/data/lib/", detail: "cannot read properties of undefined" },
    { name: "a thrown text, above the UI root", thrown: "boom", folder: null, detail: "boom" },
  ])("shows the failure screen for $name instead of a blank window", ({ thrown, folder, detail }) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <main>
        <ErrorBoundary folder={folder}>
          <p>before</p>
          <Bomb what={thrown} />
        </ErrorBoundary>
      </main>,
    );
    expect(screen.queryByText("before")).toBeNull();
    expect(screen.getByTestId("failure-title").textContent).toBe("Something went wrong in this window");
    expect(screen.getByTestId("failure-reason").textContent).toBe("A part of this window failed to show. Nothing in the library was changed.");
    expect(screen.getByTestId("failure-detail").textContent).toBe(detail);
    expect(screen.queryByTestId("failure-folder")?.textContent ?? null).toBe(folder);
    const buttons = screen.getAllByRole("button").map((b) => b.textContent);
    expect(buttons).toEqual(folder ? ["Try Again", "Choose Another Folder...", "Show in File Manager", "Quit"] : ["Try Again", "Choose Another Folder...", "Quit"]);
    expect(logged.mock.calls.some((c) => c[0] === "the window failed to draw:")).toBe(true);
  });

  it("Try Again reloads the page", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const reload = vi.fn();
    vi.stubGlobal("location", { ...location, reload });
    render(
      <ErrorBoundary>
        <Bomb what={new Error("x")} />
      </ErrorBoundary>,
    );
    act(() => screen.getByRole("button", { name: "Try Again" }).click());
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("leaves a window that draws alone", () => {
    render(
      <ErrorBoundary folder="/data/">
        <p>fine</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText("fine")).toBeTruthy();
    expect(screen.queryByTestId("failure")).toBeNull();
  });
});
