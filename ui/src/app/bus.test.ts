import { afterEach, describe, expect, it, vi } from "vitest";
import { EventBus, type BusMessage, type Subscription } from "./bus";

const added: BusMessage = { type: "gif:added" };

type Setup = (bus: EventBus, log: string[]) => void;

// Each case wires subscribers that record what they receive into `log`, posts
// "gif:added" once, and states the log that must result.
const cases: Array<{ name: string; setup: Setup; expected: string[]; errors?: number }> = [
  {
    name: "delivers to every subscriber in subscription order",
    setup: (bus, log) => {
      for (const n of ["a", "b", "c"]) bus.subscribe((m) => log.push(`${n}:${m.type}`));
    },
    expected: ["a:gif:added", "b:gif:added", "c:gif:added"],
  },
  {
    name: "a throwing handler does not stop the ones after it",
    setup: (bus, log) => {
      bus.subscribe(() => log.push("a"));
      bus.subscribe(() => {
        log.push("b");
        throw new Error("b failed");
      });
      bus.subscribe(() => log.push("c"));
    },
    expected: ["a", "b", "c"],
    errors: 1,
  },
  {
    name: "a handler unsubscribed during delivery before its turn is skipped",
    setup: (bus, log) => {
      let later: Subscription | undefined = undefined;
      bus.subscribe(() => {
        log.push("a");
        later?.unsubscribe();
      });
      later = bus.subscribe(() => log.push("b"));
      bus.subscribe(() => log.push("c"));
    },
    expected: ["a", "c"],
  },
  {
    name: "a handler that unsubscribes itself still finishes and the rest are called",
    setup: (bus, log) => {
      const self: Subscription = bus.subscribe(() => {
        log.push("a");
        self.unsubscribe();
      });
      bus.subscribe(() => log.push("b"));
    },
    expected: ["a", "b"],
  },
  {
    name: "a handler subscribed during delivery does not get the current message",
    setup: (bus, log) => {
      bus.subscribe(() => {
        log.push("a");
        bus.subscribe(() => log.push("late"));
      });
    },
    expected: ["a"],
  },
  {
    name: "an unsubscribed handler receives nothing",
    setup: (bus, log) => {
      bus.subscribe(() => log.push("a")).unsubscribe();
      bus.subscribe(() => log.push("b"));
    },
    expected: ["b"],
  },
  {
    name: "a message posted from a handler is delivered in full before the outer delivery continues",
    setup: (bus, log) => {
      bus.subscribe((m) => {
        log.push(`a:${m.type}`);
        if (m.type === "gif:added") bus.post({ type: "tags:changed" });
      });
      bus.subscribe((m) => log.push(`b:${m.type}`));
    },
    expected: ["a:gif:added", "a:tags:changed", "b:tags:changed", "b:gif:added"],
  },
];

describe("EventBus.post", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each(cases)("$name", ({ setup, expected, errors = 0 }) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const bus = new EventBus();
    const log: string[] = [];
    setup(bus, log);
    bus.post(added);
    expect(log).toEqual(expected);
    expect(error).toHaveBeenCalledTimes(errors);
  });

  it("reports a failure only after every handler has been called", () => {
    const bus = new EventBus();
    const order: string[] = [];
    vi.spyOn(console, "error").mockImplementation((e) => order.push(`logged ${(e as Error).message}`));
    bus.subscribe(() => {
      throw new Error("first");
    });
    bus.subscribe(() => order.push("second called"));
    bus.post(added);
    expect(order).toEqual(["second called", "logged first"]);
  });

  it("keeps no messages for later subscribers", () => {
    const bus = new EventBus();
    bus.post(added);
    const got: BusMessage[] = [];
    bus.subscribe((m) => got.push(m));
    expect(got).toEqual([]);
  });
});
