// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { SEARCH_TEXT_LIMIT } from "../../library/repository";
import { SearchBar } from "./SearchBar";

afterEach(cleanup);

function mount() {
  const searches: string[] = [];
  render(<SearchBar onPanelClick={() => undefined} onSearchChange={(s) => searches.push(s)} libraryTotal={0} queryTotal={0} />);
  const input = screen.getByRole("searchbox", { name: "Search" }) as HTMLInputElement;
  return { searches, input };
}

const notice = () => screen.queryByRole("status");
const long = "x".repeat(SEARCH_TEXT_LIMIT);

describe("search text limit", () => {
  it.each([
    { what: "a paste far beyond it", pasted: long + "y".repeat(1 << 20), kept: long },
    { what: "one character beyond it", pasted: long + "y", kept: long },
    { what: "a two-unit character at the cut", pasted: "x".repeat(SEARCH_TEXT_LIMIT - 1) + "😀😀", kept: "x".repeat(SEARCH_TEXT_LIMIT - 1) + "😀" },
  ])("cuts $what, says so, and searches only what it kept", ({ pasted, kept }) => {
    const { searches, input } = mount();
    fireEvent.change(input, { target: { value: pasted } });
    expect(input.value).toBe(kept);
    expect(notice()?.textContent).toBe(`Only the first ${SEARCH_TEXT_LIMIT} characters are searched.`);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(searches).toEqual([kept]);
  });

  it("says nothing for a text within it, and drops the notice once the text fits again or is cleared", () => {
    const { searches, input } = mount();
    fireEvent.change(input, { target: { value: long } });
    expect(notice()).toBeNull();
    fireEvent.change(input, { target: { value: long + "y" } });
    expect(notice()).not.toBeNull();
    fireEvent.change(input, { target: { value: "cat" } });
    expect(notice()).toBeNull();
    fireEvent.change(input, { target: { value: long + "y" } });
    fireEvent.keyDown(input, { key: "Escape" });
    expect(notice()).toBeNull();
    expect(input.value).toBe("");
    expect(searches).toEqual([""]);
  });
});
