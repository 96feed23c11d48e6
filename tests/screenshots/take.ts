// Takes the AppStream screenshots from the real app: a small library of
// generated pictures imported through the real commands, tagged and described,
// then the library window in both themes, the inspector and the settings
// window. Run by scripts/screenshots.sh; writes into the folder it is given.
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { waitUntil, type Page } from "../harness/app";
import { startXvfb } from "../harness/desktop";
import { animatedGif, rgbPng } from "../harness/images";
import { announce, newLibrary, sql, startLibraryApp } from "../harness/library";
import { dropFiles, testHooksEnv } from "../harness/native-input";

const out = process.argv[2];
if (!out) throw new Error("usage: take.ts OUTPUT_FOLDER");
const WIDTH = 1248;
const HEIGHT = 780;

type Rgb = [number, number, number];
const mix = (a: Rgb, b: Rgb, t: number): Rgb => [0, 1, 2].map((i) => Math.round(a[i] * (1 - t) + b[i] * t)) as Rgb;

/** A still picture: a sky from `top` to `bottom`, a sun, and hills in `land`. */
function landscape(width: number, height: number, top: Rgb, bottom: Rgb, sun: Rgb, land: Rgb, seed: number): Buffer {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  const sx = width * (0.25 + (seed % 5) * 0.12);
  const sy = height * 0.42;
  const sr = Math.min(width, height) * 0.13;
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const hill1 = height * (0.66 + 0.08 * Math.sin(x / width * 5 + seed));
      const hill2 = height * (0.78 + 0.05 * Math.sin(x / width * 9 + seed * 2));
      let c: Rgb = mix(top, bottom, y / height);
      const d = Math.hypot(x - sx, y - sy);
      if (d < sr) c = sun;
      else if (d < sr * 1.6) c = mix(sun, c, (d - sr) / (sr * 0.6));
      if (y > hill1) c = mix(land, [20, 24, 40], 0.25);
      if (y > hill2) c = land;
      rows.set(c, row + 1 + x * 3);
    }
  }
  return rgbPng(width, height, rows);
}

/** An animated GIF: a ball bouncing over a floor, or bars turning round. */
function animation(kind: "ball" | "bars", width: number, height: number, back: Rgb, fore: Rgb): Buffer {
  const palette: Rgb[] = Array.from({ length: 16 }, (_, i) => mix(back, fore, i / 15));
  const frames = 8;
  return animatedGif(width, height, palette, frames, (x, y, f) => {
    if (kind === "ball") {
      const t = f / frames;
      const by = height * (0.25 + 0.5 * Math.abs(Math.sin(Math.PI * t)));
      const bx = width * (0.2 + 0.6 * t);
      const d = Math.hypot(x - bx, y - (height - by));
      if (d < height * 0.12) return 15;
      return y > height * 0.88 ? 6 : Math.round((y / height) * 3);
    }
    const a = Math.atan2(y - height / 2, x - width / 2) + (f / frames) * Math.PI / 2;
    const r = Math.hypot(x - width / 2, y - height / 2);
    if (r > Math.min(width, height) * 0.42) return 1;
    return Math.floor(((a + Math.PI) / (Math.PI / 4))) % 2 ? 14 : 3;
  }, 12);
}

const pictures: Array<{ name: string; bytes: (variant: number) => Buffer; tags: string[]; description: string }> = [
  { name: "sunset-over-the-hills.png", bytes: (v) => landscape(640, 400, [44, 40, 102], [246, 146, 84], [255, 226, 150], [48, 54, 92], 1 + v * 3), tags: ["sunset", "landscape"], description: "Evening sun over the hills" },
  { name: "bouncing-ball.gif", bytes: (v) => animation("ball", 320, 240, v ? [232, 96, 60] : [226, 238, 252], v ? [226, 238, 252] : [232, 96, 60]), tags: ["animated", "loop"], description: "A ball bouncing across the floor" },
  { name: "morning-meadow.png", bytes: (v) => landscape(480, 480, [120, 180, 236], [214, 236, 250], [255, 250, 220], [78, 150, 88], 2 + v * 3), tags: ["landscape", "spring"], description: "" },
  { name: "spinner.gif", bytes: (v) => animation("bars", 240, 240, v ? [120, 200, 255] : [30, 34, 52], v ? [30, 34, 52] : [120, 200, 255]), tags: ["animated", "loading"], description: "A loading spinner" },
  { name: "desert-noon.png", bytes: (v) => landscape(600, 360, [86, 150, 220], [240, 214, 170], [255, 255, 236], [206, 150, 88], 3 + v * 3), tags: ["landscape", "desert"], description: "" },
  { name: "night-sky.png", bytes: (v) => landscape(400, 560, [8, 12, 36], [40, 52, 110], [236, 236, 250], [16, 20, 40], 4 + v * 3), tags: ["night"], description: "Full moon" },
  { name: "ball-on-grass.gif", bytes: (v) => animation("ball", 300, 300, v ? [60, 90, 200] : [200, 236, 200], v ? [200, 236, 200] : [60, 90, 200]), tags: ["animated"], description: "" },
  { name: "autumn-valley.png", bytes: (v) => landscape(560, 420, [250, 196, 120], [252, 232, 190], [255, 246, 210], [170, 84, 40], 5 + v * 3), tags: ["landscape", "autumn"], description: "" },
  { name: "snowy-peaks.png", bytes: (v) => landscape(520, 360, [170, 200, 230], [236, 242, 250], [255, 255, 255], [226, 232, 242], 6 + v * 3), tags: ["winter", "landscape"], description: "" },
  { name: "pinwheel.gif", bytes: (v) => animation("bars", 280, 200, v ? [220, 70, 120] : [250, 236, 210], v ? [250, 236, 210] : [220, 70, 120]), tags: ["animated", "loop"], description: "" },
  { name: "lake-at-dawn.png", bytes: (v) => landscape(480, 320, [120, 110, 170], [250, 190, 170], [255, 236, 200], [60, 90, 120], 7 + v * 3), tags: ["sunset"], description: "" },
  { name: "purple-dusk.png", bytes: (v) => landscape(360, 480, [60, 30, 90], [200, 110, 160], [255, 210, 180], [40, 24, 60], 8 + v * 3), tags: ["sunset", "night"], description: "" },
  { name: "green-hills.png", bytes: (v) => landscape(640, 360, [150, 200, 250], [230, 244, 255], [255, 252, 230], [60, 130, 70], 9 + v * 3), tags: ["spring"], description: "" },
  { name: "red-ball.gif", bytes: (v) => animation("ball", 260, 260, v ? [240, 70, 70] : [40, 40, 48], v ? [40, 40, 48] : [240, 70, 70]), tags: ["animated"], description: "" },
];

async function setTags(main: Page, uuid: string, tags: string[], description: string) {
  for (const tag of tags) {
    await sql(main, "INSERT OR IGNORE INTO tags values($1);", [tag], "execute");
    await sql(main, "INSERT INTO library_tags VALUES ($1, $2);", [uuid, tag], "execute");
  }
  await sql(main, "UPDATE library SET tags = $2, description = $3 WHERE uuid = $1", [uuid, tags.join(" "), description], "execute");
}

/** The page as it is now in one theme, once its palette and cards have settled. */
async function shoot(page: Page, scheme: "light" | "dark", file: string) {
  const client = (page as unknown as { client: { Emulation: { setEmulatedMedia(p: unknown): Promise<void> } } }).client;
  await client.Emulation.setEmulatedMedia({ features: [{ name: "prefers-color-scheme", value: scheme }] });
  await page.waitFor(`document.documentElement.className === ${JSON.stringify(scheme)}`);
  await page.waitQuiet();
  writeFileSync(join(out, file), await page.screenshot());
  console.log(`screenshots: ${join(out, file)}`);
}

async function main() {
  mkdirSync(out, { recursive: true });
  const lib = newLibrary();
  // On an X server of its own: the offscreen platform's screen is smaller than the window wanted.
  const x = await startXvfb();
  const { app, main: page } = await startLibraryApp(lib, { display: x.display, env: testHooksEnv });
  try {
    // The page is the window less its menu bar: first the window, then as
    // much more as the bar takes.
    await page.invoke("plugin:window|set_size", { label: "main", width: WIDTH, height: HEIGHT });
    const bar = await waitUntil("the window's new width", async () =>
      (await page.evaluate<number>(`innerWidth === ${WIDTH} ? ${HEIGHT} - innerHeight : -1`)) >= 0 ? { px: await page.evaluate<number>(`${HEIGHT} - innerHeight`) } : undefined);
    await page.invoke("plugin:window|set_size", { label: "main", width: WIDTH, height: HEIGHT + bar.px });
    await waitUntil("the window's new size", async () =>
      (await page.evaluate<boolean>(`innerWidth === ${WIDTH} && innerHeight === ${HEIGHT}`)) || undefined).catch(async (e) => {
      throw new Error(`${String(e)}: the page is ${await page.evaluate<string>("`${innerWidth} x ${innerHeight} at ${devicePixelRatio}`")}`);
    });
    // Two of each picture, the second a variation, so the grid is full.
    const all = pictures.flatMap((p) => [
      { ...p, variant: 0 },
      { ...p, name: p.name.replace(/\.(\w+)$/, "-2.$1"), description: "", variant: 1 },
    ]);
    const sources = all.map((p) => {
      const path = join(lib.sources, p.name);
      writeFileSync(path, p.bytes(p.variant));
      return path;
    });
    // Dropped on the window, as a user adds files: the import records names and facts.
    await dropFiles(page, "main", sources);
    const uuidOf = async (name: string) =>
      (await sql<{ uuid: string }[]>(page, "SELECT uuid FROM entry_facts WHERE name = $1", [name]))[0]?.uuid;
    await waitUntil("every import", async () => (await sql<{ n: number }[]>(page, "SELECT count(*) AS n FROM library"))[0].n === all.length || undefined, 120000);
    const uuids = await Promise.all(all.map((p) => waitUntil(`the entry of ${p.name}`, () => uuidOf(p.name))));
    for (const [i, p] of all.entries()) await setTags(page, uuids[i], p.tags, p.description);
    await announce(page, "tags:changed");
    await page.waitFor(`document.querySelectorAll('[role="gridcell"] img').length === ${all.length} &&
      [...document.querySelectorAll('[role="gridcell"] img')].every((i) => i.complete && i.naturalWidth > 0)`, 60000);
    // The import's notice has gone.
    await page.waitFor(`!document.body.innerText.includes("Import complete")`, 60000);

    await shoot(page, "light", "library-light.png");
    await shoot(page, "dark", "library-dark.png");

    const card = `[role="gridcell"][data-uuid="${uuids[0]}"]`;
    await page.click(card);
    await page.waitFor(`document.querySelector('[aria-label="Inspector"]')?.dataset.uuid === ${JSON.stringify(uuids[0])}`);
    await page.waitFor(`[...document.querySelectorAll('[aria-label="Inspector"] img')].every((i) => i.complete && i.naturalWidth > 0)`);
    await shoot(page, "light", "inspector.png");

    await page.invoke("plugin:event|emit_to", { target: "main", event: "open-settings", payload: null });
    const settings = await app.page("settings");
    await settings.waitFor(`document.querySelector('[role="tab"]') !== null`);
    await shoot(settings, "light", "settings.png");
  } finally {
    await app.stop();
    await x.stop();
    rmSync(lib.home, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
