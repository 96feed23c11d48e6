// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useRepository } from "../library/useRepository";
import { useSettings } from "../settings/SettingsStoreContext";
import { setTransport } from "../shell/core";
import { useBus } from "./bus";
import { useAppDir, useDatabase } from "./contexts";
import { RootLayout } from "./RootLayout";
import { installFakeShell } from "./test-support/fake-transport";

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.restoreAllMocks();
});

// A component placed outside the provider it needs is a wiring fault: it must
// fail at once, not run on an empty value or with setters that do nothing.
describe("window-wide values outside their providers", () => {
  it.each<{ hook: string; use: () => unknown; within?: "root layout"; error: RegExp }>([
    { hook: "useBus", use: useBus, error: /useBus\(\) needs the page root layout/ },
    { hook: "useAppDir", use: useAppDir, within: "root layout", error: /useAppDir\(\) needs the UI root/ },
    { hook: "useDatabase", use: useDatabase, within: "root layout", error: /useDatabase\(\) needs the UI root/ },
    { hook: "useRepository", use: useRepository, within: "root layout", error: /needs the UI root/ },
    { hook: "useSettings", use: useSettings, within: "root layout", error: /useSettings\(\) needs a SettingsStoreProvider/ },
  ])("$hook throws, sending nothing to the host", ({ use, within, error }) => {
    const shell = installFakeShell({});
    // React reports the render failure on the console before rethrowing it.
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Probe() {
      use();
      return null;
    }
    const tree = within ? (
      <RootLayout>
        <Probe />
      </RootLayout>
    ) : (
      <Probe />
    );
    expect(() => render(tree)).toThrow(error);
    expect(shell.calls).toEqual([]);
  });
});
