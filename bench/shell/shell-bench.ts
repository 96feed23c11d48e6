// Prints the window shell's figures: command round trip, file bytes through the
// file scheme and through the command channel, start to first paint.
// Run: bench/shell/run.sh (builds kivara first)
import { writeFileSync, mkdirSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { RunningApp } from "../../tests/harness/app";

const quantile = (xs: number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

async function startToFirstPaint(): Promise<number> {
  const t0 = Date.now();
  const app = await RunningApp.start();
  try {
    const page = await app.page("main");
    const paint = await page.waitFor<number>(`(() => {
      const p = performance.getEntriesByType("paint").find((e) => e.name === "first-paint");
      return p ? performance.timeOrigin + p.startTime : 0;
    })()`);
    return Math.round(paint - t0);
  } finally {
    await app.stop();
  }
}

const app = await RunningApp.start();
try {
  const page = await app.page("main");
  const rt = await page.evaluate<number[]>(`(async () => {
    const ch = await window.__SHELL__.channel;
    const times = [];
    let pending = null;
    ch.answered.connect((id) => { if (pending && id === pending.id) pending.res(); });
    for (let i = 0; i < 1000; i++) {
      const t = performance.now();
      await new Promise((res) => { pending = { id: 5000000 + i, res }; ch.invoke(5000000 + i, "plugin:app|version", "{}"); });
      times.push(performance.now() - t);
    }
    return times;
  })()`);
  console.log(`command round trip (1,000 sequential): median ${quantile(rt, 0.5).toFixed(3)} ms, p95 ${quantile(rt, 0.95).toFixed(3)} ms`);

  mkdirSync(app.appDataDir, { recursive: true });
  for (const [name, size] of [["50 KB", 50 * 1024], ["5 MB", 5 * 1024 * 1024]] as const) {
    const path = app.appDataDir + `bench-${size}.bin`;
    writeFileSync(path, randomBytes(size));
    const rounds = size > 1e6 ? 10 : 100;
    const figures = await page.evaluate<{ scheme: number; channel: number }>(`(async () => {
      const path = ${JSON.stringify(path)};
      const viaScheme = () => new Promise((res, rej) => {
        const x = new XMLHttpRequest();
        x.open("GET", "shellfs://localhost" + path);
        x.responseType = "arraybuffer";
        x.onload = () => res(new Uint8Array(x.response).length);
        x.onerror = rej;
        x.send();
      });
      const ch = await window.__SHELL__.channel;
      let waiting = null;
      ch.answered.connect((id, ok, json) => { if (waiting && id === waiting.id) waiting.res(json); });
      let n = 7000000;
      const viaChannel = async () => {
        const json = await new Promise((res) => { waiting = { id: ++n, res }; ch.invoke(n, "plugin:fs|read_file", JSON.stringify({ path })); });
        const bin = atob(JSON.parse(json));
        const out = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
        return out.length;
      };
      const time = async (f) => { const t = performance.now(); for (let i = 0; i < ${rounds}; i++) await f(); return (performance.now() - t) / ${rounds}; };
      return { scheme: await time(viaScheme), channel: await time(viaChannel) };
    })()`);
    const mbps = (ms: number) => (size / 1e6 / (ms / 1000)).toFixed(1);
    console.log(`read ${name}: file scheme ${mbps(figures.scheme)} MB/s (${figures.scheme.toFixed(2)} ms), command channel ${mbps(figures.channel)} MB/s (${figures.channel.toFixed(2)} ms)`);
  }
} finally {
  await app.stop();
}

const starts: number[] = [];
for (let i = 0; i < 3; i++) starts.push(await startToFirstPaint());
console.log(`process start to first paint of the main page: median ${quantile(starts, 0.5)} ms (${starts.join(", ")})`);
