import { afterEach, describe, expect, it } from "vitest";
import { emit, invoke, listen, listenWindow, setTransport, type Transport } from "./core";

// A transport standing in for the host: records requests, lets a test push events.
function fakeHost(label: string, answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  let sink: (n: string, l: string, p: string) => void = () => {};
  const sent: [string, Record<string, unknown>][] = [];
  const t: Transport = {
    label,
    invoke: async (cmd, argsJson) => {
      const args = JSON.parse(argsJson);
      sent.push([cmd, args]);
      const v = answer(cmd, args);
      if (v instanceof Error) throw JSON.parse(JSON.stringify(v.message));
      return JSON.stringify(v ?? null);
    },
    onEvent: (s) => (sink = s),
  };
  setTransport(t);
  return { sent, push: (name: string, from: string, payload: unknown) => sink(name, from, JSON.stringify(payload)) };
}

afterEach(() => setTransport(null));

describe("event delivery by window label", () => {
  it.each([
    // listener scope, event's window label, delivered?
    ["app-wide", "main", true],
    ["app-wide", "settings", true],
    ["app-wide", "", true],
    ["own window", "main", true],
    ["own window", "settings", false],
    ["own window", "", false],
  ] as const)("a %s listener and an event on %j: %s", (scope, from, delivered) => {
    const host = fakeHost("main");
    const got: unknown[] = [];
    // Registration is synchronous: an event pushed on the very next line reaches the listener.
    const off = scope === "app-wide" ? listen("import", (e) => got.push(e)) : listenWindow("import", (e) => got.push(e));
    host.push("import", from, null);
    host.push("other", from, null);
    off();
    host.push("import", from, null);
    expect(got.length).toBe(delivered ? 1 : 0);
  });

  it("keeps delivering when one listener throws", () => {
    const host = fakeHost("main");
    const got: number[] = [];
    const offs = [
      listen("x", () => {
        throw new Error("boom");
      }),
      listen<{ value: number }>("x", (e) => got.push(e.payload.value)),
    ];
    const orig = console.error;
    console.error = () => {};
    host.push("x", "main", { value: 3 });
    console.error = orig;
    offs.forEach((f) => f());
    expect(got).toEqual([3]);
  });
});

describe("commands", () => {
  it("sends arguments as one object and decodes the answer", async () => {
    const host = fakeHost("main", (cmd) => (cmd === "setup_database" ? "Database Ready" : null));
    await expect(invoke("setup_database", { appDirIncoming: "/d/" })).resolves.toBe("Database Ready");
    await emit("settings:gridSize:changed", { value: 4 });
    expect(host.sent).toEqual([
      ["setup_database", { appDirIncoming: "/d/" }],
      ["plugin:event|emit", { event: "settings:gridSize:changed", payload: { value: 4 } }],
    ]);
  });
});
