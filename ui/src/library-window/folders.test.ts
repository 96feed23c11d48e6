import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../app/test-support/fake-transport";
import { setTransport } from "../shell/core";
import { tempDataDir, type TempDataDir } from "../library/test-support/temp-fs";
import { prepareLibraryFolders } from "./folders";

let data: TempDataDir | undefined;
afterEach(() => {
  data?.dispose();
  setTransport(null);
});

describe("prepareLibraryFolders", () => {
  it.each([
    { present: [], created: ["lib", "thumbs", "inbox"] },
    { present: ["thumbs"], created: ["lib", "inbox"] },
    { present: ["lib", "thumbs", "inbox"], created: [] },
  ])("with $present present, checks all three first and then creates $created in order", async ({ present, created }) => {
    data = tempDataDir(false);
    for (const name of present) data.routes["plugin:fs|create_dir"]({ path: data.dir + name });
    data.touch("kept.txt");
    const fake = installFakeShell(data.routes);

    await prepareLibraryFolders(data.dir);

    const root = data.dir.slice(0, -1);
    const sent = fake.commands("plugin:fs|stat", "plugin:fs|create_dir").map((c) => [c.cmd.split("|")[1], c.args.path, c.args.recursive]);
    expect(sent).toEqual([
      ["stat", root + "/lib", undefined],
      ["stat", root + "/thumbs", undefined],
      ["stat", root + "/inbox", undefined],
      ...created.map((name) => ["create_dir", root + "/" + name, false]),
    ]);
    for (const name of ["lib", "thumbs", "inbox"]) expect(data.has(name)).toBe(true);
    expect(data.has("kept.txt")).toBe(true);
  });

  it.each(["lib", "thumbs", "inbox"])("fails when %s is a file, creating nothing", async (name) => {
    data = tempDataDir(false);
    data.touch(name);
    const fake = installFakeShell(data.routes);
    await expect(prepareLibraryFolders(data.dir)).rejects.toThrow(`${data.dir}${name} is a file, not a folder`);
    for (const other of ["lib", "thumbs", "inbox"].filter((n) => n !== name)) expect(data.has(other)).toBe(false);
    expect(fake.commands("plugin:fs|create_dir")).toEqual([]);
  });

  it("fails when the data directory itself is missing, creating nothing", async () => {
    data = tempDataDir(false);
    installFakeShell(data.routes);
    await expect(prepareLibraryFolders(data.dir + "missing/")).rejects.toMatch(/ENOENT/);
    expect(data.has("missing")).toBe(false);
  });
});
