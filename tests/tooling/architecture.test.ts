// The architecture check (scripts/check-architecture.mjs) run over small trees
// that each break one rule, over trees that keep them, and over this checkout.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

const repo = resolve(__dirname, "../..");
const script = join(repo, "scripts/check-architecture.mjs");

function check(root: string): { code: number | null; out: string } {
  const r = spawnSync(process.execPath, [script, root], { encoding: "utf8" });
  return { code: r.status, out: r.stdout + r.stderr };
}

const trees: string[] = [];
afterEach(() => {
  for (const t of trees.splice(0)) rmSync(t, { recursive: true, force: true });
});

function tree(files: Record<string, string>): string {
  const root = mkdtempSync(join(tmpdir(), "arch-check-"));
  trees.push(root);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

describe("the architecture check", () => {
  it.each([
    ["Q_OS_ in the host", "native/host/menu.cpp", "#ifdef Q_OS_MACOS\n#endif\n", "Q_OS_"],
    ["Q_OS_ in a shell component", "native/shell/components/fs.cpp", "#if defined(Q_OS_LINUX)\n#endif\n", "Q_OS_"],
    ["the shell including the host", "native/shell/app.cpp", '#include "host/commands.h"\n', "includes host/ or library/"],
    ["the shell including the library", "native/shell/sql/bridge.cpp", "#include <library/import/import.h>\n", "includes host/ or library/"],
    ["the shell including the library by a relative path", "native/shell/window.cpp", '#include "../library/db/migrations.h"\n', "includes host/ or library/"],
    ["update/ including Qt Network", "native/update/manifest.cpp", "#include <QNetworkAccessManager>\n", "Qt Widgets or Qt Network"],
    ["update/ including a widget", "native/update/install.cpp", "#include <QMessageBox>\n", "Qt Widgets or Qt Network"],
    ["update/ including a module header", "native/update/extract.cpp", "#include <QtWidgets/QWidget>\n", "Qt Widgets or Qt Network"],
    ["update/ linking Qt Network", "native/update/CMakeLists.txt", "target_link_libraries(u PUBLIC Qt6::Network)\n", "Qt Widgets or Qt Network"],
    ["the product's name in shell text", "native/shell/bundle.cpp", 'const char* kTitle = "Kivara";\n', "product's name"],
    ["the product's name in a shell test", "native/shell/tests/scope_test.cpp", '  QTemporaryDir d("/tmp/kivara-XXXXXX");\n', "product's name"],
    ["the product's name in a shell file name", "native/shell/kivara_paths.h", "#pragma once\n", "product's name"],
    ["a host target linked from the shell", "native/shell/CMakeLists.txt", "target_link_libraries(shell PUBLIC kivara_host)\n", "product's name"],
  ])("fails on %s", (_what, path, text, rule) => {
    const r = check(tree({ "native/shell/app.cpp": "// generic\n", [path]: text }));
    expect(r.code, r.out).toBe(1);
    expect(r.out).toContain(`${path}:`);
    expect(r.out).toContain(rule);
  });

  it.each([
    ["Q_OS_ behind the platform seam", "native/shell/platform/platform_macos.cpp", "#ifdef Q_OS_MACOS\n#endif\n"],
    ["the shell using update/ by its names", "native/shell/updater/check.cpp", '#include "update/install.h"\nnamespace up = kivara::update;\n'],
    ["a build option in a shell CMake file", "native/shell/CMakeLists.txt", "if(KIVARA_BUILD_TESTS)\n  target_link_libraries(s kivara_update)\nendif()\n"],
    ["the tests of a shell folder registered with their time limit", "native/shell/store/CMakeLists.txt", "if(KIVARA_BUILD_TESTS)\n  kivara_add_gtests(store_tests)\nendif()\n"],
    ["the host including the library and naming the product", "native/host/commands.cpp", '#include "library/import/import.h"\n// kivara\n'],
    ["update/ on Qt Core", "native/update/version.cpp", "#include <QString>\n#include <QtCore/QFile>\n"],
    ["a build tree's generated files", "build/native/shell/moc_app.cpp", "#ifdef Q_OS_LINUX\n// kivara\n#endif\n"],
    ["installed packages", "ui/node_modules/x/native/shell/a.cpp", "#ifdef Q_OS_LINUX\n#endif\n"],
  ])("passes %s", (_what, path, text) => {
    const r = check(tree({ [path]: text }));
    expect(r.out).not.toContain("breach");
    expect(r.code, r.out).toBe(0);
  });

  it("passes on this checkout", () => {
    const r = check(repo);
    expect(r.code, r.out).toBe(0);
  });
});
