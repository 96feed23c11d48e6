// The update check of the real app. The build's endpoint is unreachable here
// (the default one lies under the reserved ".invalid" domain), so the check
// ends at once with its error while the app starts as usual. The check's
// full road (offer, download, signature, install) is driven through
// kivara-update-cli by native/update/tests/update_cli_test.cpp.
import { afterEach, describe, expect, it } from "vitest";
import { existsSync } from "node:fs";
import { RunningApp, waitUntil } from "../harness/app";

const started: RunningApp[] = [];
afterEach(async () => {
  for (const a of started.splice(0)) await a.stop();
});

describe("update check", () => {
  it("with no reachable endpoint starts normally, announces the error and asks nothing", async () => {
    const app = await RunningApp.start();
    started.push(app);
    const main = await app.page("main");
    await app.waitForOutput(/^update check: ERROR: Could not fetch a valid release JSON from the remote$/m, "stderr", 60000);

    // The library window came up as on any start and still answers.
    await waitUntil("the library folders", () => ["lib", "thumbs", "inbox"].every((d) => existsSync(app.appDataDir + d)));
    expect(await main.invoke("plugin:app|version")).toEqual({ ok: true, value: "2024.2.0" });
    expect(app.exitCode).toBeNull();

    // One check, one announcement, and no dialog was ever put up.
    expect(app.stderr.match(/^update check: (ERROR|UPTODATE|DONE|DOWNLOADED)/gm)).toHaveLength(1);
    expect(app.stderr).not.toMatch(/update check: asking/);
    expect(app.stderr).not.toMatch(/update check: inactive/);
  });
});
