import { afterEach, describe, expect, expectTypeOf, it } from "vitest";
import type { AnswerOf } from "./commands";
import { invoke, setTransport } from "./core";

afterEach(() => setTransport(null));

// Never called: each line is checked by the typecheck (`tsc --noEmit` runs over
// the tests too), which fails on an expectation of an error that does not come.
export function callsTheTypecheckRefuses(): void {
  // @ts-expect-error an unknown command
  void invoke("plugin:fs|read_txt_file", { path: "/a" });
  // @ts-expect-error a required argument left out
  void invoke("plugin:fs|read_text_file", {});
  // @ts-expect-error no arguments at all where some are required
  void invoke("handle_file_drop_event");
  // @ts-expect-error an argument the host does not read
  void invoke("plugin:fs|exists", { path: "/a", recursive: true });
  // @ts-expect-error an argument of the wrong type
  void invoke("plugin:fs|create_dir", { path: "/a", recursive: "yes" });
  // @ts-expect-error arguments for a command that takes none
  void invoke("plugin:app|name", { verbose: true });
  // @ts-expect-error a window operation with another window's argument
  void invoke("plugin:window|set_title", { label: "main", size: null });
  // @ts-expect-error the answer is a boolean, not text
  const answer: Promise<string> = invoke("plugin:fs|exists", { path: "/a" });
  void answer;
}

// And these pass it.
export function callsTheTypecheckTakes(): void {
  void invoke("plugin:app|name");
  void invoke("plugin:app|name", {});
  void invoke("plugin:sql|close");
  void invoke("plugin:window|close", { label: "settings" });
  void invoke("plugin:window|close");
  void invoke("create_thumbnail", { uuid: "u", extension: "gif", appDirIncoming: "/d/" });
  void invoke("plugin:test|drop", { label: "main", urls: ["file:///a.gif"] });
}

describe("the command map", () => {
  it("types each answer by its command", () => {
    expectTypeOf<AnswerOf<"plugin:fs|exists">>().toEqualTypeOf<boolean>();
    expectTypeOf<AnswerOf<"plugin:window|labels">>().toEqualTypeOf<string[]>();
    expectTypeOf<AnswerOf<"plugin:sql|execute">>().toEqualTypeOf<[number, number]>();
  });

  it("sends {} for a command called without arguments", async () => {
    const sent: [string, string][] = [];
    setTransport({
      label: "main",
      invoke: async (cmd, argsJson) => {
        sent.push([cmd, argsJson]);
        return JSON.stringify("kivara");
      },
      onEvent: () => {},
    });
    await expect(invoke("plugin:app|name")).resolves.toBe("kivara");
    expect(sent).toEqual([["plugin:app|name", "{}"]]);
  });
});
