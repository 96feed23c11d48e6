#!/usr/bin/env node
// Keeps the dependency rules of ARCHITECTURE.md true, by reading the source:
//
//   platform   no Q_OS_ outside native/shell/platform/ (platform code stays behind the seam)
//   shell      nothing under native/shell/ includes host/ or library/
//   update     nothing under native/update/ uses Qt Widgets or Qt Network
//   generic    the product's name appears nowhere under native/shell/, except
//              - the project's build options (KIVARA_* variables) and its test
//                registration (kivara_add_gtests, which gives each test its time
//                limit) in CMake files, which the top level sets for every folder, and
//              - the names of the update module the shell is allowed to use
//                (namespace kivara::update, target kivara_update, kivara-update-cli).
//
// Usage: node scripts/check-architecture.mjs [root]   (root: the checkout, by default this one)
// Prints each breach as "path:line: rule: text" and exits 1 when there is any.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const root = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..");

// Build trees, dependencies and version control hold no source of ours.
const SKIPPED_DIRS = new Set([".git", "node_modules", "dist"]);
const isSkippedDir = (name) => SKIPPED_DIRS.has(name) || name === "build" || name.startsWith("build-");

const CODE = /\.(c|cc|cpp|cxx|h|hh|hpp|hxx|m|mm|inl)$/;
const CMAKE = /(^|\/)CMakeLists\.txt$|\.cmake$/;

function* files(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) {
      if (!isSkippedDir(entry.name)) yield* files(join(dir, entry.name));
    } else if (entry.isFile()) {
      yield join(dir, entry.name);
    }
  }
}

const toPosix = (p) => p.split(sep).join("/");

// Header names of two Qt modules, from the installed headers when Qt is found,
// else from the class prefixes those modules use.
function qtModuleHeaders(module) {
  const candidates = [];
  try {
    candidates.push(execFileSync("qtpaths6", ["--query", "QT_INSTALL_HEADERS"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim());
  } catch {
    /* not installed under that name: the usual places follow */
  }
  candidates.push("/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6", "/usr/include/qt6", "/opt/homebrew/include", "/usr/local/include");
  for (const base of candidates) {
    const dir = join(base, module);
    if (base && existsSync(dir) && statSync(dir).isDirectory()) {
      return new Set(readdirSync(dir).filter((n) => /^Q[A-Z]\w*$/.test(n) && n !== module));
    }
  }
  return null;
}

const FALLBACK_FORBIDDEN_QT =
  /^Q(Network\w*|Ssl\w*|Http\w*|Tcp\w*|Udp\w*|LocalServer|LocalSocket|HostAddress|HostInfo|Dns\w*|AbstractSocket|Authenticator|Widget\w*|Application|MainWindow|Dialog\w*|MessageBox|FileDialog|PushButton|AbstractButton|Label|LineEdit|TextEdit|Menu\w*|Action|BoxLayout|[HV]BoxLayout|GridLayout|FormLayout|StyleFactory|Style)$/;

let forbiddenQt = null;
function isForbiddenQtHeader(name) {
  if (/^Qt(Widgets|Network)\b/.test(name)) return true;
  if (!/^Q[A-Z]\w*$/.test(name)) return false;
  if (forbiddenQt === null) {
    const widgets = qtModuleHeaders("QtWidgets");
    const network = qtModuleHeaders("QtNetwork");
    // QtGui and QtCore also ship a few names the widget module repeats (QAction moved to Gui in Qt 6).
    const gui = qtModuleHeaders("QtGui") ?? new Set();
    const core = qtModuleHeaders("QtCore") ?? new Set();
    forbiddenQt =
      widgets && network ? new Set([...widgets, ...network].filter((n) => !gui.has(n) && !core.has(n))) : undefined;
  }
  return forbiddenQt ? forbiddenQt.has(name) : FALLBACK_FORBIDDEN_QT.test(name);
}

const INCLUDE = /^\s*#\s*(?:include|import)\s*[<"]([^>"]+)[>"]/;

// The allowed spellings of the product's name under native/shell/ (see above).
const ALLOWED_NAME_IN_CODE = /kivara::update\b|\bkivara_update\b|\bkivara-update-cli\b/g;
const ALLOWED_NAME_IN_CMAKE = /\bKIVARA_[A-Z0-9_]+\b|\bkivara_add_gtests\b/g;

const breaches = [];
const breach = (file, line, rule, text) => breaches.push(`${file}:${line}: ${rule}: ${text.trim()}`);

for (const abs of files(root)) {
  const file = toPosix(relative(root, abs));
  const isCode = CODE.test(file);
  const isCMake = CMAKE.test(file);
  const inShell = file.startsWith("native/shell/");
  const inPlatform = file.startsWith("native/shell/platform/");
  const inUpdate = file.startsWith("native/update/");
  if (!isCode && !isCMake && !inShell) continue;

  let text;
  try {
    text = readFileSync(abs, "utf8");
  } catch {
    continue;
  }
  const lines = text.split("\n");
  lines.forEach((line, i) => {
    const n = i + 1;
    if ((isCode || isCMake) && !inPlatform && /\bQ_OS_/.test(line)) {
      breach(file, n, "platform code outside native/shell/platform/ (Q_OS_)", line);
    }
    if (isCode && inShell) {
      const m = INCLUDE.exec(line);
      if (m && /^(\.\.\/)*(native\/)?(host|library)\//.test(m[1])) {
        breach(file, n, "native/shell/ includes host/ or library/", line);
      }
    }
    if (inUpdate) {
      const m = isCode ? INCLUDE.exec(line) : null;
      const parts = m ? m[1].split("/") : [];
      if (m && (isForbiddenQtHeader(parts[0]) || isForbiddenQtHeader(parts[parts.length - 1]))) {
        breach(file, n, "native/update/ uses Qt Widgets or Qt Network", line);
      }
      if (isCMake && /\bQt[0-9]*::(Widgets|Network)\b|\bQt[0-9]*(Widgets|Network)\b/.test(line)) {
        breach(file, n, "native/update/ uses Qt Widgets or Qt Network", line);
      }
    }
    if (inShell) {
      let rest = line.replace(ALLOWED_NAME_IN_CODE, "");
      if (isCMake) rest = rest.replace(ALLOWED_NAME_IN_CMAKE, "");
      if (/kivara/i.test(rest)) breach(file, n, "the product's name in the generic shell (native/shell/)", line);
    }
  });
  // A file's own name counts too.
  if (inShell && /kivara/i.test(file.slice("native/shell/".length))) {
    breach(file, 0, "the product's name in the generic shell (native/shell/)", file);
  }
}

if (breaches.length) {
  for (const b of breaches) console.error(b);
  console.error(`architecture check: ${breaches.length} breach${breaches.length === 1 ? "" : "es"} of ARCHITECTURE.md`);
  process.exit(1);
}
console.log("architecture check: the dependency rules of ARCHITECTURE.md hold");
