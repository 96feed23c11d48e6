// @vitest-environment jsdom
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { openTestLibrary, type TestLibrary } from "../library/test-support/test-library";
import type { GridFilters } from "./grid/query";
import { WithLibrary } from "./test-support/with-library";
import { useSelection } from "./useSelection";
import { WindowActions, WindowActionsContext } from "./window-actions";

let lib: TestLibrary;
beforeEach(async () => {
  lib = await openTestLibrary();
});
afterEach(async () => {
  cleanup();
  await lib.close();
});

const none: GridFilters = { search: "", includedTags: [], excludedTags: [], typeFilter: null, listFilter: null };

it("selects every match, clears on a new filter, lets deleted entries go, and answers the actions' targets", async () => {
  const [a, b, c] = await lib.seed([{ tags: ["cat"] }, { tags: ["cat"] }, {}]);
  const actions = new WindowActions();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <WithLibrary lib={lib}>
      <WindowActionsContext.Provider value={actions}>{children}</WindowActionsContext.Provider>
    </WithLibrary>
  );
  const { result, rerender } = renderHook(({ filters }) => useSelection(actions, filters, false), { wrapper, initialProps: { filters: none } });
  const uuids = () => actions.targets().map((e) => e.uuid);

  expect(actions.run("clear-selection")).toBe(false);
  act(() => void actions.run("select-all"));
  await waitFor(() => expect(result.current.count).toBe(3));
  expect(uuids()).toEqual([a, b, c]);

  // Another filter: nothing stays selected; Select All takes its matches only.
  rerender({ filters: { ...none, includedTags: ["cat"] } });
  expect(result.current.count).toBe(0);
  act(() => void actions.run("select-all"));
  await waitFor(() => expect(result.current.count).toBe(2));

  await act(() => lib.repo.removeEntry(a));
  await waitFor(() => expect(result.current.count).toBe(1));
  expect(uuids()).toEqual([b]);
  expect(actions.targetsFor({ uuid: b, extension: "gif" }).map((e) => e.uuid)).toEqual([b]);
  expect(actions.targetsFor({ uuid: c, extension: "gif" }).map((e) => e.uuid)).toEqual([c]);

  act(() => void actions.run("add-tags"));
  expect(result.current.errand).toEqual({ mode: "add", targets: [{ uuid: b, extension: "gif" }] });
  let cleared = false;
  act(() => void (cleared = actions.run("clear-selection")));
  expect(cleared).toBe(true);
  expect(result.current.count).toBe(0);
});
