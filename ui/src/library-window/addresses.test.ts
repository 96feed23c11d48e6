import { describe, expect, it } from "vitest";
import { downloadAll } from "./addresses";

describe("downloadAll", () => {
  it("runs a few at a time, answers in the addresses' order and keeps each failure's reason", async () => {
    let running = 0;
    let most = 0;
    const pending: (() => void)[] = [];
    const download = async (url: string) => {
      running++;
      most = Math.max(most, running);
      // Each waits until the test lets it go, last started first.
      await new Promise<void>((resolve) => pending.push(resolve));
      running--;
      if (url.endsWith("bad")) throw "the server answered 404 Not Found";
      return { path: "/tmp/" + url.slice(url.lastIndexOf("/") + 1) };
    };
    const addresses = ["https://a/1", "https://a/bad", "https://a/3", "https://a/4", "https://a/5"];
    const done = downloadAll(addresses, download, 2);
    while (pending.length > 0 || running > 0) {
      await new Promise((r) => setTimeout(r, 0));
      pending.pop()?.();
    }
    expect(await done).toEqual([
      { address: "https://a/1", path: "/tmp/1" },
      { address: "https://a/bad", error: "the server answered 404 Not Found" },
      { address: "https://a/3", path: "/tmp/3" },
      { address: "https://a/4", path: "/tmp/4" },
      { address: "https://a/5", path: "/tmp/5" },
    ]);
    expect(most).toBe(2);
  });
});
