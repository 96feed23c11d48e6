import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../app/test-support/fake-transport";
import { tempDataDir, type TempDataDir } from "../library/test-support/temp-fs";
import { setTransport } from "./core";
import { statIfPresent } from "./fs";

let data: TempDataDir | undefined;
afterEach(() => {
  data?.dispose();
  setTransport(null);
});

describe("statIfPresent", () => {
  it.each([
    { name: "a file", path: "a.gif", want: { isFile: true, isDirectory: false, size: 3 } },
    { name: "a folder", path: "lib", want: { isFile: false, isDirectory: true } },
    { name: "nothing", path: "missing.gif", want: null },
  ])("answers $name", async ({ path, want }) => {
    data = tempDataDir();
    data.touch("a.gif", "GIF");
    installFakeShell(data.routes);
    const found = await statIfPresent(data.dir + path);
    if (want === null) expect(found).toBeNull();
    else expect(found).toMatchObject(want);
  });

  it("lets a failure stand when something is there", async () => {
    data = tempDataDir();
    data.touch("a.gif");
    installFakeShell({ ...data.routes, "plugin:fs|stat": () => Promise.reject("permission denied") });
    await expect(statIfPresent(data.dir + "a.gif")).rejects.toBe("permission denied");
  });
});
