// The menu bar and the keys on a real X server: every item chosen through its
// own action, every accelerator pressed as real keys (XTEST), each acting
// exactly once whether the focus is on the page or in the search field; and
// right-clicks that never show the web view's own menu. The actions other
// parts of the window carry out (copy, delete, undo, ...) are checked as
// asked for: probes registered on the window's actions take them first.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { waitUntil, type Page, type RunningApp } from "../harness/app";
import { startXvfb, type XServer } from "../harness/desktop";
import { importFiles, isBus, newLibrary, sql, startLibraryApp, writeSources, type Imported, type Library } from "../harness/library";
import { answerDialog, chooseMenuItem } from "../harness/native-input";
import { Pointer } from "../harness/xtest";

interface Remote {
  Emulation: { setEmulatedMedia(p: { features: { name: string; value: string }[] }): Promise<void> };
}
const cdp = (p: Page) => (p as unknown as { client: Remote }).client;

const version = JSON.parse(readFileSync(join(__dirname, "../../ui/package.json"), "utf8")).version as string;
const isActions = `(v) => typeof v.register === "function" && typeof v.setTargetSource === "function"`;
// The actions this window leaves to other regions; a probe answers each.
const PROBED = ["copy", "cut", "paste", "delete", "select-all", "undo", "redo", "preview", "clear-selection"];
// A text field's own menu, with nothing selected in it: Select All only where it holds text.
const editMenu = (hasText: boolean) => [
  { text: "Cut", enabled: false },
  { text: "Copy", enabled: false },
  { text: "Paste", enabled: true },
  { separator: true },
  { text: "Select All", enabled: hasText },
];

type Entry = { id: string; text: string; keys: string[]; checkable: boolean; checked: boolean; enabled: boolean };
type Item = { separator: true } | Entry;
const item = (id: string, text: string, keys: string[] = [], checkable = false) => ({ id, text, keys, enabled: true, checkable, checked: checkable });
const sep = { separator: true } as const;

describe("menus and keys (xvfb)", () => {
  let x: XServer;
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  let keys: Pointer;
  let entry: Imported;
  let shots: string | undefined;

  beforeAll(async () => {
    lib = newLibrary();
    x = await startXvfb();
    ({ app, main } = await startLibraryApp(lib, { display: x.display, env: { KIVARA_TEST_HOOKS: "1" } }));
    [entry] = await importFiles(main, lib, [...writeSources(lib, "still", 1, "png", [400, 300])]);
    await main.waitFor(`document.querySelectorAll('[role="gridcell"] img').length === 1`);
    await sql(main, "INSERT OR IGNORE INTO tags VALUES ($1)", ["cats"], "execute");
    await sql(main, "INSERT INTO library_tags VALUES ($1, $2)", [entry.uuid, "cats"], "execute");
    await main.withContext(isBus, `(bus) => bus.post({ type: "tags:changed" })`);
    await main.waitFor(`!!document.querySelector('button[data-tag="cats"]')`);
    await main.withContext(
      isActions,
      `(a) => { window.__asked = []; for (const n of ${JSON.stringify(PROBED)}) a.register(n, () => { window.__asked.push(n); }); }`,
    );
    keys = await Pointer.connect(x.display);
    if (process.env.KIVARA_SHOTS) mkdirSync((shots = process.env.KIVARA_SHOTS), { recursive: true });
  });
  afterAll(async () => {
    keys?.close();
    await app?.stop();
    await x?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  const asked = () => main.evaluate<string[]>("window.__asked.splice(0)");
  const setting = async (key: string) => (await main.invoke("plugin:store|get", { path: ".settings", key })).value;
  const win = async (op: string) => (await main.invoke(`plugin:window|${op}`, { label: "main" })).value;
  const menuBar = async () => (await main.invoke("plugin:test|menu_bar", { label: "main" })).value as { title: string; items: Item[] }[];
  const checked = async (id: string) => (await menuBar()).flatMap((m) => m.items).find((i) => "id" in i && i.id === id) as Entry;
  const openMenu = () => waitUntil("a context menu", async () => (await main.invoke("plugin:test|menu_items")).value as unknown[] | null);
  const dismiss = async () => {
    await main.invoke("plugin:test|menu_dismiss");
    await waitUntil("the menu to close", async () => (await main.invoke("plugin:test|menu_items")).value === null);
    await main.waitQuiet();
  };
  const searchField = `input[aria-label="Search"]`;
  // Real keys go to the window with the X input focus, which a dialog that
  // closed may have taken along; the window takes it back first.
  const activate = async () => {
    await main.invoke("plugin:window|set_focus", { label: "main" });
    await main.waitFor("document.hasFocus()");
  };
  const focusPage = () => main.evaluate(`document.activeElement?.blur()`);
  const focusSearch = async (text: string) => {
    await main.evaluate(`(() => { const f = document.querySelector('${searchField}'); f.focus(); f.select(); })()`);
    await main.evaluate(`document.execCommand("insertText", false, ${JSON.stringify(text)})`);
    await main.waitFor(`document.querySelector('${searchField}').value === ${JSON.stringify(text)}`);
  };
  const field = () =>
    main.evaluate<{ value: string; focused: boolean; selected: string }>(`(() => {
      const f = document.querySelector('${searchField}');
      return { value: f.value, focused: document.activeElement === f, selected: f.value.slice(f.selectionStart, f.selectionEnd) };
    })()`);
  const columns = () => main.evaluate<number>(`Number(document.querySelector('[role="grid"]').getAttribute("aria-colcount"))`);
  const settingsLines = () => app.stdout.split("\n").filter((l) => l === "gotosetting").length;
  const closeSettings = async () => {
    await app.page("settings");
    await main.invoke("plugin:window|close", { label: "settings" });
    await app.forget("settings");
    await waitUntil("the settings window to close", async () => !((await main.invoke("plugin:window|labels")).value as string[]).includes("settings"));
  };
  // The page follows the system's appearance; the native menus and dialogs are Qt's own either way.
  const setDark = async (dark: boolean) => {
    await cdp(main).Emulation.setEmulatedMedia({ features: [{ name: "prefers-color-scheme", value: dark ? "dark" : "light" }] });
    await main.waitFor(`document.documentElement.classList.contains(${JSON.stringify(dark ? "dark" : "light")})`);
    await main.waitQuiet();
  };
  const shot = async (name: string, dark = false) => {
    if (!shots) return;
    const png = (await main.invoke("plugin:test|grab_screen")).value as string;
    writeFileSync(join(shots, `${name}-${dark ? "dark" : "light"}.png`), Buffer.from(png, "base64"));
  };

  it("the menu bar is File, Edit, View and Help, each item with its accelerator", async () => {
    expect(await menuBar()).toEqual([
      { title: "File", items: [item("import", "Import...", ["Ctrl+O", "Ctrl+I"]), item("import-folder", "Import Folder...", ["Ctrl+Shift+I"]), sep, item("quit", "Quit", ["Ctrl+Q"])] },
      {
        title: "Edit",
        items: [
          item("undo", "Undo", ["Ctrl+Z"]),
          item("redo", "Redo", ["Ctrl+Shift+Z"]),
          sep,
          item("cut", "Cut", ["Ctrl+X"]),
          item("copy", "Copy", ["Ctrl+C"]),
          item("paste", "Paste", ["Ctrl+V"]),
          item("delete", "Delete", ["Del"]),
          sep,
          item("select-all", "Select All", ["Ctrl+A"]),
          sep,
          item("settings", "Preferences...", ["Ctrl+,"]),
        ],
      },
      {
        title: "View",
        items: [
          item("toggle-sidebar", "Show Sidebar", [], true),
          sep,
          item("larger-thumbnails", "Larger Thumbnails", ["Ctrl+="]),
          item("smaller-thumbnails", "Smaller Thumbnails", ["Ctrl+-"]),
          sep,
          item("toggle-full-screen", "Full Screen", ["F11"]),
          sep,
          item("find", "Search", ["Ctrl+F"]),
        ],
      },
      { title: "Help", items: [item("shortcuts", "Keyboard Shortcuts"), sep, item("about", "About kivara")] },
    ]);
  });

  describe("each item, chosen", () => {
    it.each(["undo", "redo", "cut", "copy", "paste", "delete", "select-all"])("Edit › %s asks the window for its action once", async (id) => {
      await focusPage();
      await chooseMenuItem(main, "main", id);
      await waitUntil(`${id} asked for`, async () => (await main.evaluate<string[]>("window.__asked")).length > 0);
      await main.waitQuiet();
      expect(await asked()).toEqual([id]);
    });

    it("Edit's items act on the search field while it has the focus, and ask the window for nothing", async () => {
      await focusSearch("hello");
      const steps: [string, string, string][] = [
        // item, the field's text after it, the text selected after it
        ["select-all", "hello", "hello"],
        ["cut", "", ""],
        ["paste", "hello", ""],
        ["undo", "", ""],
        ["redo", "hello", ""],
        ["select-all", "hello", "hello"],
        ["copy", "hello", "hello"],
        ["delete", "", ""],
        ["paste", "hello", ""],
      ];
      for (const [id, value, selected] of steps) {
        await chooseMenuItem(main, "main", id);
        await waitUntil(`${id} in the field`, async () => {
          const f = await field();
          return f.value === value && f.selected === selected && f.focused;
        }, 10000);
      }
      await main.waitQuiet();
      expect(await asked()).toEqual([]);
    });

    it("File › Import... and Import Folder... open their dialogs; Edit › Preferences... opens the settings", async () => {
      await chooseMenuItem(main, "main", "import");
      expect((await answerDialog(main, { accept: false })).mode).toBe("files");
      await chooseMenuItem(main, "main", "import-folder");
      expect((await answerDialog(main, { accept: false })).mode).toBe("directory");
      const before = settingsLines();
      await chooseMenuItem(main, "main", "settings");
      await waitUntil("gotosetting", () => settingsLines() === before + 1);
      await closeSettings();
    });

    it("View › Show Sidebar hides and shows the sidebar, its check mark following the setting", async () => {
      expect(await checked("toggle-sidebar")).toMatchObject({ checked: true });
      for (const open of [false, true]) {
        await chooseMenuItem(main, "main", "toggle-sidebar");
        await main.waitFor(`!!document.querySelector('[aria-label="Sidebar"]') === ${open}`);
        await waitUntil("the check mark", async () => (await checked("toggle-sidebar")).checked === open);
        expect(await setting("sidebar-open")).toBe(open);
      }
    });

    it("View › Larger and Smaller Thumbnails step the grid size within 0 to 4", async () => {
      expect(await setting("grid-size")).toBeNull(); // the default, 2
      const base = await columns();
      for (const [id, size] of [
        ["larger-thumbnails", 3],
        ["larger-thumbnails", 4],
        ["larger-thumbnails", 4],
        ["smaller-thumbnails", 3],
        ["smaller-thumbnails", 2],
        ["smaller-thumbnails", 1],
        ["smaller-thumbnails", 0],
        ["smaller-thumbnails", 0],
        ["larger-thumbnails", 1],
        ["larger-thumbnails", 2],
      ] as const) {
        await chooseMenuItem(main, "main", id);
        await waitUntil(`grid size ${size}`, async () => (await setting("grid-size")) === size);
        await main.waitFor(`Number(document.querySelector('[role="grid"]').getAttribute("aria-colcount")) === ${base + 2 - size}`);
      }
    });

    it("View › Full Screen toggles the window's full screen", async () => {
      for (const full of [true, false]) {
        await chooseMenuItem(main, "main", "toggle-full-screen");
        await waitUntil(`full screen ${full}`, async () => (await win("is_fullscreen")) === full);
      }
    });

    it("View › Search focuses the search field and selects its text", async () => {
      await focusSearch("dogs");
      await focusPage();
      await chooseMenuItem(main, "main", "find");
      await waitUntil("the field focused", async () => (await field()).focused);
      expect(await field()).toEqual({ value: "dogs", focused: true, selected: "dogs" });
      await main.evaluate(`document.querySelector('${searchField}').select()`);
      await main.evaluate(`document.execCommand("delete")`);
    });

    it("Help › Keyboard Shortcuts lists every key of the table and of the menu bar", async () => {
      await focusPage();
      await chooseMenuItem(main, "main", "shortcuts");
      const text = await main.waitFor<string>(`document.querySelector('[role="dialog"][aria-labelledby="shortcuts-title"]')?.textContent`);
      const menuKeys = (await menuBar()).flatMap((m) => m.items).flatMap((i) => ("keys" in i ? i.keys : []));
      for (const k of [...menuKeys.map((k) => (k === "Del" ? "Delete" : k)), "Space", "Escape", "Ctrl+Y", "/"]) expect(text, k).toContain(k);
      await main.waitQuiet();
      for (const dark of [false, true]) {
        await setDark(dark);
        await shot("shortcuts", dark);
      }
      await setDark(false);
      await main.press("Escape");
      await main.waitFor(`!document.querySelector('[aria-labelledby="shortcuts-title"]')`);
      await main.waitQuiet();
      expect(await asked()).toEqual([]); // Escape closed the list only
    });

    it("Help › About kivara shows the version, what kivara is and its licence", async () => {
      await chooseMenuItem(main, "main", "about");
      // Asked for a button it lacks, the hook says so once the box is open, and leaves it open.
      await expect(answerDialog(main, { button: "No Such Button" })).rejects.toThrow(/no button/);
      await shot("about");
      expect(await answerDialog(main, { button: "OK" })).toEqual({
        kind: "message",
        title: "About kivara",
        text: "kivara",
        informativeText: `Version ${version}\n\nA library for your GIFs and images: tag them, search them, find them again.\n\nReleased under the MIT License.`,
      });
    });
  });

  describe("each accelerator, pressed", () => {
    it.each([
      ["Ctrl+C", "copy"],
      ["Ctrl+X", "cut"],
      ["Ctrl+V", "paste"],
      ["Delete", "delete"],
      ["Ctrl+A", "select-all"],
      ["Ctrl+Z", "undo"],
      ["Ctrl+Shift+Z", "redo"],
      ["Ctrl+Y", "redo"],
      [" ", "preview"],
      ["Escape", "clear-selection"],
    ])("%j on the page asks for %s once", async (combo, action) => {
      await activate();
      await focusPage();
      await keys.tap(combo);
      await waitUntil(`${action} asked for`, async () => (await main.evaluate<string[]>("window.__asked")).length > 0, 10000);
      await main.waitQuiet();
      expect(await asked()).toEqual([action]);
    });

    it("in the search field the editing keys are the field's own and ask the window for nothing", async () => {
      await activate();
      await focusSearch("abc");
      const steps: [string, string, string][] = [
        ["Ctrl+A", "abc", "abc"],
        ["Ctrl+X", "", ""],
        ["Ctrl+V", "abc", ""],
        ["Ctrl+Z", "", ""],
        ["Ctrl+Shift+Z", "abc", ""],
        ["Ctrl+A", "abc", "abc"],
        ["Delete", "", ""],
        ["Ctrl+V", "abc", ""],
        [" ", "abc ", ""],
      ];
      for (const [combo, value, selected] of steps) {
        await keys.tap(combo);
        await waitUntil(`${combo} in the field`, async () => {
          const f = await field();
          return f.value === value && f.selected === selected && f.focused;
        }, 10000);
      }
      await main.waitQuiet();
      expect(await asked()).toEqual([]);
    });

    it.each([
      ["on the page", false],
      ["in the search field", true],
    ])("Ctrl+F and / focus and select the search text (%s); / is typed in the field", async (_, inField) => {
      await activate();
      for (const combo of ["Ctrl+F", "/"]) {
        await focusSearch("owl");
        if (!inField) await focusPage();
        await keys.tap(combo);
        const expected = inField && combo === "/" ? { value: "owl/", focused: true, selected: "" } : { value: "owl", focused: true, selected: "owl" };
        await waitUntil(`${combo}`, async () => JSON.stringify(await field()) === JSON.stringify(expected), 10000);
      }
      await main.evaluate(`document.querySelector('${searchField}').select()`);
      await main.evaluate(`document.execCommand("delete")`);
    });

    it.each([
      ["on the page", false],
      ["in the search field", true],
    ])("Ctrl+= and Ctrl+- step the grid size once per press (%s)", async (_, inField) => {
      await activate();
      if (inField) await focusSearch("");
      else await focusPage();
      for (const [combo, size] of [
        ["Ctrl+=", 3],
        ["Ctrl+-", 2],
      ] as const) {
        await keys.tap(combo);
        await waitUntil(`${combo}: grid size ${size}`, async () => (await setting("grid-size")) === size, 10000);
        await main.waitQuiet();
        expect(await setting("grid-size")).toBe(size);
      }
    });

    it("F11 toggles full screen", async () => {
      await activate();
      await focusPage();
      for (const full of [true, false]) {
        await keys.tap("F11");
        await waitUntil(`full screen ${full}`, async () => (await win("is_fullscreen")) === full, 10000);
      }
    });

    it.each([
      ["Ctrl+O", "files"],
      ["Ctrl+I", "files"],
      ["Ctrl+Shift+I", "directory"],
    ])("%s opens one dialog (%s), also from the search field", async (combo, mode) => {
      for (const inField of [false, true]) {
        await activate();
        if (inField) await focusSearch("");
        else await focusPage();
        await keys.tap(combo);
        expect((await answerDialog(main, { accept: false })).mode).toBe(mode);
        await main.waitQuiet();
        await expect(answerDialog(main, { accept: false }, 500)).rejects.toThrow(/no dialog opened/);
      }
    });

    it("Ctrl+, opens the settings once", async () => {
      await activate();
      await focusPage();
      const before = settingsLines();
      await keys.tap("Ctrl+,");
      await waitUntil("gotosetting", () => settingsLines() === before + 1, 10000);
      await closeSettings();
      expect(settingsLines()).toBe(before + 1);
    });
  });

  describe("no web page menu", () => {
    const rightClick = (selector: string) => main.click(selector, [], "right");

    it("a tag's right-click shows the tag's menu", async () => {
      await rightClick(`button[data-tag="cats"]`);
      expect(await openMenu()).toEqual([
        { text: "Include", enabled: true },
        { text: "Exclude", enabled: true },
        { separator: true },
        { text: "Rename...", enabled: true },
        { text: "Delete Tag...", enabled: true },
      ]);
      await dismiss();
    });

    it("the empty grid's right-click shows Import..., Import Folder..., Paste and Select All, which act", async () => {
      const at = await main.evaluate<{ x: number; y: number }>(`(() => {
        const r = document.querySelector('[data-testid="grid-area"]').getBoundingClientRect();
        return { x: r.left + 40, y: r.bottom - 60 };
      })()`);
      const open = async () => {
        await main.clickAt(at.x, at.y, [], "right");
        return openMenu();
      };
      expect(await open()).toEqual([
        { text: "Import...", enabled: true },
        { text: "Import Folder...", enabled: true },
        { separator: true },
        { text: "Paste", enabled: true },
        { text: "Select All", enabled: true },
      ]);
      for (const dark of [false, true]) {
        await setDark(dark);
        await shot("grid-menu", dark);
      }
      await setDark(false);
      await main.invoke("plugin:test|menu_choose", { text: "Select All" });
      await waitUntil("select-all", async () => (await main.evaluate<string[]>("window.__asked")).length > 0);
      expect(await asked()).toEqual(["select-all"]);
      for (const [text, mode] of [
        ["Import...", "files"],
        ["Import Folder...", "directory"],
      ]) {
        await open();
        await main.invoke("plugin:test|menu_choose", { text });
        expect((await answerDialog(main, { accept: false })).mode).toBe(mode);
      }
    });

    it("the inspector's right-click shows Copy, Export..., Show in File Manager and Delete; its fields get the edit menu", async () => {
      await main.click(`[role="gridcell"][data-uuid="${entry.uuid}"]`);
      await main.waitFor(`document.querySelector('[aria-label="Inspector"]')?.dataset.uuid === "${entry.uuid}"`);
      await main.waitQuiet();
      await rightClick(`[aria-label="Inspector"] img`);
      expect(await openMenu()).toEqual([
        { text: "Copy", enabled: true },
        { text: "Export...", enabled: true },
        { text: "Show in File Manager", enabled: true },
        { separator: true },
        { text: "Delete", enabled: true },
      ]);
      await main.invoke("plugin:test|menu_choose", { text: "Copy" });
      await waitUntil("copy", async () => (await main.evaluate<string[]>("window.__asked")).length > 0);
      expect(await asked()).toEqual(["copy"]);
      await waitUntil("the menu to close", async () => (await main.invoke("plugin:test|menu_items")).value === null);

      await main.evaluate(`document.querySelector('[aria-label="Inspector"] textarea').scrollIntoView({ block: "center" })`);
      await rightClick(`[aria-label="Inspector"] textarea`);
      expect(await openMenu()).toEqual(editMenu(false));
      await dismiss();

      await main.evaluate(`document.querySelector('[aria-label="Inspector"] img').scrollIntoView({ block: "center" })`);
      await rightClick(`[aria-label="Inspector"] img`);
      await openMenu();
      await main.invoke("plugin:test|menu_choose", { text: "Delete" });
      await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);
      expect(await asked()).toEqual(["delete"]);
    });

    it("the search field gets the edit menu, and the top strip no menu at all", async () => {
      for (const text of ["", "owl"]) {
        await focusSearch(text);
        await rightClick(searchField);
        expect(await openMenu()).toEqual(editMenu(text !== ""));
        await dismiss();
      }
      await rightClick(`[data-testid="drag-right"]`);
      await main.waitQuiet();
      expect(await main.invoke("plugin:test|menu_items")).toEqual({ ok: true, value: null });
    });
  });

  it("the menus open from the bar (screenshots) and Ctrl+Q quits in order", async () => {
    if (shots) {
      for (const dark of [false, true]) {
        await setDark(dark);
        for (const title of ["File", "Edit", "View", "Help"]) {
          await main.invoke("plugin:test|open_menu_bar_menu", { title });
          await openMenu();
          await shot(`menu-${title.toLowerCase()}`, dark);
          await dismiss();
        }
      }
    }
    await activate();
    await focusPage();
    await keys.tap("Ctrl+Q");
    expect(await app.waitForExit()).toBe(0);
  });
});
