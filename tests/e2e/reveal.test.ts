// Revealing files in the file manager through the programs the host
// registers, with the calls the library's reveal makes, on a private session
// bus where a fake file manager records what it is asked to show.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { RunningApp, type Page } from "../harness/app";
import { startDesktop, type Desktop } from "../harness/desktop";
import { revealCalls, type ProgramCall } from "../../ui/src/library/reveal";

// Folder and file names that break naive quoting, in a D-Bus text argument or a shell.
const AWKWARD = [
  ["it's \"quoted\"", "a'b\".gif"],
  ["back\\slash", "c\\d.gif"],
  ["two  blanks ", " e f .gif"],
  ["-leading", "-dash.gif"],
  ["ünïcødé 日本", "🎞 g.gif"],
  ["per%25cent", "%41.gif"],
];

describe("reveal", () => {
  let desktop: Desktop;
  let app: RunningApp;
  let main: Page;
  beforeAll(async () => {
    desktop = await startDesktop();
    await desktop.startFileManager();
    app = await RunningApp.start({ env: desktop.env });
    main = await app.page("main");
  });
  afterAll(async () => {
    await app?.stop();
    await desktop?.stop();
  });

  const run = async (call: ProgramCall) => {
    const r = await main.invoke("plugin:shell|execute", { program: call.name, args: call.args });
    if (!r.ok) throw new Error(String(r.value));
    return r.value as { code: number; stdout: string; stderr: string };
  };

  it("has the file manager select exactly the file, whatever its name", async () => {
    const paths = AWKWARD.map(([folder, name]) => {
      const dir = join(app.appDataDir, "reveal", folder);
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, name), "GIF89a");
      return join(dir, name);
    });
    for (const [i, path] of paths.entries()) {
      const out = await run(revealCalls(path, "linux")[0]);
      expect(out, path).toMatchObject({ code: 0 });
      const calls = await desktop.waitForFileManagerCalls(i + 1);
      expect(calls[i].method).toBe("ShowItems");
      expect(calls[i].uris).toHaveLength(1);
      const shown = fileURLToPath(calls[i].uris[0]);
      expect(shown).toBe(path);
      expect(existsSync(shown)).toBe(true);
    }
  });

  it("reveals a folder as itself", async () => {
    const dir = join(app.appDataDir, "reveal", "-leading") + "/";
    const before = desktop.fileManagerCalls().length;
    expect(await run(revealCalls(dir, "linux")[0])).toMatchObject({ code: 0 });
    const calls = await desktop.waitForFileManagerCalls(before + 1);
    expect(fileURLToPath(calls[before].uris[0])).toBe(dir.slice(0, -1));
  });

  it("opens the parent folder with the desktop's handler when no file manager answers", async () => {
    await desktop.stopFileManager();
    const [folder, name] = AWKWARD[0];
    const path = join(app.appDataDir, "reveal", folder, name);
    const [show, open] = revealCalls(path, "linux");
    const failed = await run(show);
    expect(failed.code).not.toBe(0);
    expect(failed.stderr).toMatch(/FileManager1/);
    expect(await run(open)).toMatchObject({ code: 0 });
    expect(desktop.openedUrls()).toHaveLength(1);
    const [url] = desktop.openedUrls()[0];
    expect(fileURLToPath(url)).toBe(join(app.appDataDir, "reveal", folder) + "/");
  });

  it("lets nothing but those calls through", async () => {
    const path = join(app.appDataDir, "reveal", "x.gif");
    const [show, open] = revealCalls(path, "linux");
    const refused = [
      { name: show.name, args: [...show.args.slice(0, 8), "['file:///a', 'file:///b']", "''"] },
      { name: show.name, args: show.args.map((a) => a.replace("FileManager1.ShowItems", "FileManager1.ShowFolders")) },
      { name: open.name, args: ["file://" + path] },
      { name: open.name, args: [open.args[0], open.args[0]] },
    ];
    for (const call of refused) {
      const r = await main.invoke("plugin:shell|execute", { program: call.name, args: call.args });
      expect(r, JSON.stringify(call)).toEqual({ ok: false, value: `arguments not allowed for ${call.name}` });
    }
  });
});
