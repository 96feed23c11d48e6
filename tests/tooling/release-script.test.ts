// scripts/release.sh's refusals, which all come before the build: each ends
// with a message and a non-zero status and writes nothing. The script runs in
// a small repository of its own (the script alone, committed), so the tags
// and the working tree are the test's. The release itself is built by
// tests/release/run.sh.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterEach, beforeAll, describe, expect, it } from "vitest";

const script = resolve(__dirname, "../../scripts/release.sh");
const hasMinisign = spawnSync("minisign", ["-v"]).status === 0;

const roots: string[] = [];
afterEach(() => {
  for (const r of roots.splice(0)) rmSync(r, { recursive: true, force: true });
});

function git(repo: string, ...args: string[]): void {
  const r = spawnSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.invalid", ...args], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`git ${args.join(" ")}: ${r.stderr}`);
}

let keys: string;
beforeAll(() => {
  keys = mkdtempSync(join(tmpdir(), "release-keys-"));
  if (hasMinisign) spawnSync("minisign", ["-G", "-W", "-s", join(keys, "test.key"), "-p", join(keys, "test.pub")]);
  return () => rmSync(keys, { recursive: true, force: true });
});

function repository() {
  const repo = mkdtempSync(join(tmpdir(), "release-script-"));
  roots.push(repo);
  mkdirSync(join(repo, "scripts"));
  copyFileSync(script, join(repo, "scripts/release.sh"));
  writeFileSync(join(repo, ".gitignore"), "/dist/\n");
  git(repo, "init", "-q");
  git(repo, "add", "-A");
  git(repo, "commit", "-q", "-m", "release script");
  return { repo, out: join(repo, "dist") };
}

function release(repo: string, args: string[]) {
  const r = spawnSync("bash", [join(repo, "scripts/release.sh"), ...args], { encoding: "utf8", cwd: repo });
  return { code: r.status, err: r.stderr, out: r.stdout };
}

const listing = (folder: string) => (existsSync(folder) ? readdirSync(folder, { recursive: true }).map(String).sort() : []);

describe.skipIf(!hasMinisign)("release.sh", () => {
  it("refuses a missing or unreadable key, a bad version or bad arguments, writing nothing", () => {
    const { repo, out } = repository();
    const key = join(keys, "test.key");
    const endpoint = ["--endpoint", "http://127.0.0.1:9/latest.json"];
    const cases: { args: string[]; code: number; says: RegExp }[] = [
      { args: ["1.0.0", ...endpoint], code: 1, says: /no signing key: give the minisign secret key with --key/ },
      { args: ["1.0.0", "--key", join(keys, "missing.key"), ...endpoint], code: 1, says: /cannot read the signing key/ },
      { args: ["1.0.0", "--key", key, "--pubkey", join(keys, "missing.pub"), ...endpoint], code: 1, says: /cannot read the public key/ },
      { args: ["1.0", "--key", key, ...endpoint], code: 1, says: /1\.0 is not a semantic version/ },
      { args: ["v1.0.0", "--key", key, ...endpoint], code: 1, says: /v1\.0\.0 is not a semantic version/ },
      { args: ["01.0.0", "--key", key, ...endpoint], code: 1, says: /is not a semantic version/ },
      { args: ["1.0.0", "--key", key, "--endpoint", "http://example.org/latest.json"], code: 1, says: /must be an https address/ },
      { args: ["1.0.0", "--key", key, "--frobnicate", ...endpoint], code: 2, says: /unknown option: --frobnicate/ },
      { args: ["1.0.0", "--key"], code: 2, says: /--key needs a value/ },
      { args: ["--key", key, ...endpoint], code: 2, says: /give the VERSION/ },
    ];
    for (const c of cases) {
      const r = release(repo, c.args);
      expect({ args: c.args, code: r.code, err: r.err }).toMatchObject({ code: c.code, err: expect.stringMatching(c.says) });
    }
    expect(listing(out)).toEqual([]);
  });

  it("refuses a version not greater than the last release, from the manifest or the tags, and a dirty tree", () => {
    const { repo, out } = repository();
    const args = ["--key", join(keys, "test.key"), "--endpoint", "https://updates.example.invalid/latest.json"];
    mkdirSync(out);
    writeFileSync(join(out, "latest.json"), JSON.stringify({ version: "1.2.0", notes: "", platforms: {} }));
    const before = listing(out);
    for (const v of ["1.2.0", "1.1.9", "1.2.0-rc.1", "1.2.0+build.5"]) {
      const r = release(repo, [v, ...args]);
      expect({ v, code: r.code, err: r.err }).toMatchObject({
        code: 1,
        err: expect.stringContaining(`${v} is not greater than the last release, 1.2.0 (from ${out}/latest.json)`),
      });
    }
    // A tag of a later release counts too, whatever the manifest says.
    git(repo, "tag", "v2.0.0");
    git(repo, "tag", "v-not-a-version");
    expect(release(repo, ["1.3.0", ...args]).err).toContain("1.3.0 is not greater than the last release, 2.0.0 (from the tag v2.0.0)");
    // A manifest that is not one is not taken for "no release yet".
    writeFileSync(join(out, "latest.json"), "{ not json");
    expect(release(repo, ["3.0.0", ...args]).err).toContain("is not a release manifest");
    writeFileSync(join(out, "latest.json"), JSON.stringify({ version: "1.2.0", notes: "", platforms: {} }));

    // Greater than both, but an uncommitted change is no release.
    writeFileSync(join(repo, "change.txt"), "uncommitted");
    const dirty = release(repo, ["3.0.0", ...args]);
    expect(dirty.code).toBe(1);
    expect(dirty.err).toContain("the working tree has uncommitted changes");
    expect(listing(out)).toEqual(before);
  });
});
