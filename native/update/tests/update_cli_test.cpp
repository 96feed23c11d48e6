// The whole update check end to end: kivara-update-cli against a release
// server on 127.0.0.1 (release_server.py), with a throw-away key pair and real
// archives, and an install folder whose every byte is compared afterwards.
#include "archive_helpers.h"
#include "minisign_helpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable. The server inherits it as it is, and
// spawnCli() copies it with changes.
extern char** environ;

namespace kivara::update {
namespace {
namespace fs = std::filesystem;
using namespace test;

// offerMessage() and the expected user agents spell this version out as text, so they have to
// change together with it.
const std::string kCurrent = "2024.2.0";
const std::string kCouldNotFetch = "Could not fetch a valid release JSON from the remote";
// The trailing space is part of the title, which is compared exactly.
const std::string kOfferTitle = "A new version of kivara is available! ";

// Escapes quotes, backslashes and line breaks, which is all the texts here need; other control
// characters would pass through unescaped, so keep them out of test data.
std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Announcements are compared as text, so the order of the members and the absence of spaces
// matter.
std::string statusLine(const std::string& status) { return "{\"status\":\"" + status + "\",\"error\":null}"; }
std::string errorLine(const std::string& error) { return "{\"status\":\"ERROR\",\"error\":" + jsonText(error) + "}"; }

// A final line end adds no empty entry, so "a\nb\n" and "a\nb" both give two lines, while an empty
// line in between is kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // Without a further line end, `end` is npos and the length becomes huge; substr then stops at
    // the end of the text.
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The stream is a temporary, so it is flushed and closed by the end of the statement and another
// process can read the file right after the call.
void writeFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// The release server, shared by every test of the suite.
struct Server {
  fs::path root;
  // Zero means that no server was started, which stop() relies on.
  pid_t pid = 0;
  int port = 0;

  // Starts the script and takes the port from the first line it prints. The function returns void
  // because the ASSERT macros leave it with a plain return.
  void start() {
    root = fs::temp_directory_path() / ("kivara-release-server-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child has no use for the read end; its standard output is now the write end.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = KIVARA_RELEASE_SERVER;
    const std::string rootText = root.string();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(rootText.c_str()), nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's copy of the write end is closed above. If the script exits without printing,
    // read() therefore returns 0 and the loop ends instead of waiting forever.
    std::string first;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
    ::close(out[0]);
    // An empty or non-numeric line gives 0, which the next check reports as a failed start.
    port = std::atoi(first.c_str());
    ASSERT_GT(port, 0) << "the release server did not start";
  }
  void stop() {
    // The check matters because kill() with pid 0 would signal the whole process group of the
    // test. Waiting for the server before deleting its root means that it can no longer write
    // there.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root);
  }
  // Usable only after start(), since the port is 0 until then.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

Server server;

// What one finished run of the command line left behind. Either exitCode or signal is set,
// depending on how the process ended.
struct CliRun {
  int exitCode = -1;    // -1 when a signal ended it
  int signal = 0;
  std::vector<std::string> out;  // announcements
  std::vector<std::string> dialogs;  // the dialog lines of standard error
  std::string err;
};

// The answer of the server for one path. The constructor lets tests write {302, "", -1, "/target"}
// for status, file, announced length and redirect target; the remaining members are set by
// hanging() and stalling().
struct Route {
  Route() = default;
  Route(int s, std::string f = "", long long length = -1, std::string to = "")
      : status(s), file(std::move(f)), contentLength(length), location(std::move(to)) {}
  int status = 200;
  std::string file;
  long long contentLength = -1;  // -1: the file's length
  std::string location;
  bool hang = false;          // sends nothing at all
  long long stallAfter = -1;  // sends the headers and this many body bytes, then nothing
  std::string resumeOn;       // ... until this file appears in the server's root
};

Route hanging() {
  Route r;
  r.hang = true;
  return r;
}

// `after` counts body bytes, so 0 would send the headers alone. With an empty resumeOn the rest is
// held back for good.
Route stalling(const std::string& file, long long after, const std::string& resumeOn = "") {
  Route r(200, file);
  r.stallAfter = after;
  r.resumeOn = resumeOn;
  return r;
}

// One release as the server offers it.
struct Release {
  // Higher than kCurrent, so a release left at its defaults is offered.
  std::string version = "2024.3.0";
  std::string notes = "Faster imports";
  std::string archive;    // served as /kivara.tar.gz
  std::string signature;  // Base64 of the .minisig text
};

// Gives each test its own install folder, key pair and route table, while the server is shared by
// the suite. A test publishes something with serveRelease(), serveManifest() or route(), runs the
// command line with check(), and compares the announcements, the dialogs and the disk with what it
// expects.
class UpdateCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server.start(); }
  static void TearDownTestSuite() { server.stop(); }

  void SetUp() override {
    // The process id and the test name keep the folders of parallel runs and of different tests
    // apart.
    root_ = fs::temp_directory_path() / ("kivara-update-cli-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The install folder lies one level below root_, so whatever the update creates beside it
    // shows up in siblings() and state().
    folder_ = root_ / "kivara";
    fs::create_directories(folder_ / "lib");
    fs::create_directories(folder_ / "share" / "kivara");
    writeFile(folder_ / "kivara", "old executable");
    // The new archive lacks this file. If it were still there after an update, the folder would
    // have been merged rather than replaced.
    writeFile(folder_ / "lib" / "only-in-old", "gone after the update");
    // The marker of an installation that may be updated in place; without it the check ends with
    // an error instead of an offer.
    writeFile(folder_ / "share" / "kivara" / "installation", "");
    writeFile(root_ / "neighbour", "untouched");
    // requests() then lists only what this test asked for.
    fs::remove(server.root / "requests.jsonl");
    // This empties the table in memory, while the routes.json of the preceding test stays until
    // route() writes a new one. A test must therefore set its routes before it starts the command
    // line.
    routes_.clear();
  }
  void TearDown() override { fs::remove_all(root_); }

  // The entries lie under one top folder that the installation drops: "kivara-2024.3.0/kivara"
  // ends up as "kivara". newTree() describes the same content and has to be kept in step.
  static std::string newArchive() {
    return makeArchive({
        {"kivara-2024.3.0/kivara", Entry::File, "new executable", 0755},
        {"kivara-2024.3.0/share/kivara/installation", Entry::File, ""},
        {"kivara-2024.3.0/share/kivara/notes.txt", Entry::File, std::string(100000, 'n')},
    });
  }
  // Uses the notation of snapshot(): directories end in "/", files read "path = content". There is
  // no "lib/", since the new release has none.
  static std::set<std::string> newTree() {
    return {"kivara = new executable", "share/", "share/kivara/", "share/kivara/installation = ",
            "share/kivara/notes.txt = " + std::string(100000, 'n')};
  }

  void route(const std::string& path, Route r) {
    // Adds or replaces one path; the other routes of the test stay in the table and are written
    // out again.
    routes_[path] = r;
    std::string json = "{";
    for (const auto& [p, rr] : routes_) {
      // A size above 1 means that an entry already follows the opening brace, so a comma is due.
      if (json.size() > 1) json += ",";
      json += jsonText(p) + ":{\"status\":" + std::to_string(rr.status);
      if (!rr.file.empty()) json += ",\"file\":" + jsonText(rr.file);
      if (rr.contentLength >= 0) json += ",\"contentLength\":" + std::to_string(rr.contentLength);
      if (!rr.location.empty()) json += ",\"location\":" + jsonText(rr.location);
      if (rr.hang) json += ",\"hang\":true";
      if (rr.stallAfter >= 0) json += ",\"stallAfter\":" + std::to_string(rr.stallAfter);
      if (!rr.resumeOn.empty()) json += ",\"resumeOn\":" + jsonText(rr.resumeOn);
      json += "}";
    }
    json += "}";
    writeFile(server.root / "routes.tmp", json);
    // The rename replaces the table in one step, so the server reads either the old or the new one
    // and not a half-written file.
    fs::rename(server.root / "routes.tmp", server.root / "routes.json");
  }
  void serveManifest(const std::string& manifest) {
    writeFile(server.root / "manifest.json", manifest);
    route("/latest.json", {200, "manifest.json", -1});
  }
  // A manifest with top-level url and signature, and the archive it names.
  void serveRelease(const Release& r) {
    writeFile(server.root / "kivara.tar.gz", r.archive);
    // Resets the archive's route to a plain 200. A test that wants another answer for the download
    // has to call route() after serveRelease(), not before.
    route("/kivara.tar.gz", {200, "kivara.tar.gz", -1});
    serveManifest("{\"version\":" + jsonText(r.version) + ",\"notes\":" + jsonText(r.notes) +
                  ",\"pub_date\":\"2024-03-01T12:00:00Z\",\"url\":" + jsonText(server.url("/kivara.tar.gz")) +
                  ",\"signature\":" + jsonText(r.signature) + "}");
  }
  Release signedRelease(std::string archive) const {
    Release r;
    r.archive = std::move(archive);
    // Signs r.archive and not the parameter, whose content has been moved out by now.
    r.signature = keys_.signature(r.archive);
    return r;
  }

  // Starts the command line; finish() waits for it and reads what it said.
  pid_t spawnCli(std::vector<std::string> args, const std::string& killAt = "", const std::string& swap = "") const {
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while
    // nobody reads. siblings() and state() leave both files out.
    const fs::path outFile = root_ / "stdout";
    const fs::path errFile = root_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), KIVARA_UPDATE_CLI);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change from here until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      // Drops both test switches if the surrounding environment has them, so a run is killed or
      // made to use renames only when its caller asks for it.
      if (entry.rfind("KIVARA_UPDATE_CLI_KILL_AT=", 0) != 0 && entry.rfind("KIVARA_UPDATE_CLI_SWAP=", 0) != 0) {
        env.push_back(entry);
      }
    }
    if (!killAt.empty()) env.push_back("KIVARA_UPDATE_CLI_KILL_AT=" + killAt);
    if (!swap.empty()) env.push_back("KIVARA_UPDATE_CLI_SWAP=" + swap);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, KIVARA_UPDATE_CLI, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Blocks until the process ends and reaps it, so it may be called once per pid. The output files
  // are read after that, when they are complete.
  CliRun finish(pid_t pid) const {
    CliRun run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = lines(readFile(root_ / "stdout"));
    run.err = readFile(root_ / "stderr");
    // Standard error mixes log lines with dialogs; the prefix picks out the latter in the order
    // they were shown.
    for (const std::string& l : lines(run.err)) {
      if (l.rfind("{\"dialog\":", 0) == 0) run.dialogs.push_back(l);
    }
    return run;
  }
  CliRun cli(std::vector<std::string> args, const std::string& killAt = "", const std::string& swap = "") const {
    return finish(spawnCli(std::move(args), killAt, swap));
  }
  // The usual flags; `extra` replaces or adds flags by name.
  std::vector<std::string> checkArgs(const std::string& offer, const std::map<std::string, std::string>& extra) const {
    // Keyed by flag name, so an entry of `extra` replaces the usual value instead of passing the
    // flag twice. An unknown name is simply added, which the test of bad flags uses.
    std::map<std::string, std::string> flags = {
        {"--endpoint", server.url("/latest.json")}, {"--pubkey", keys_.configured()},
        {"--install-dir", folder_.string()},        {"--current-version", kCurrent},
        {"--target", "linux"},                      {"--arch", "x86_64"},
        {"--offer", offer},                         {"--restart", "no"},
    };
    for (auto& [k, v] : extra) flags[k] = v;
    std::vector<std::string> args;
    for (auto& [k, v] : flags) {
      args.push_back(k);
      args.push_back(v);
    }
    return args;
  }
  CliRun check(const std::string& offer = "yes", std::map<std::string, std::string> extra = {},
            const std::string& killAt = "", const std::string& swap = "") const {
    return cli(checkArgs(offer, extra), killAt, swap);
  }

  // After a complete run only "kivara" and "neighbour" may remain; a backup, staging folder or
  // partial download would appear as a further name.
  std::set<std::string> siblings() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) {
      const std::string name = e.path().filename().string();
      if (name != "stdout" && name != "stderr") out.insert(name);
    }
    return out;
  }
  std::set<std::string> installTree() const {
    std::set<std::string> s;
    for (const std::string& l : snapshot(root_)) {
      // Cuts the 7 characters of "kivara/", so "kivara/share/" becomes "share/" and compares with
      // newTree(). The set is empty while the folder does not exist.
      if (l.rfind("kivara/", 0) == 0 && l != "kivara/") s.insert(l.substr(7));
    }
    return s;
  }
  // Every byte of the install folder and its neighbours, except the CLI's own output files.
  std::set<std::string> state() const {
    std::set<std::string> s;
    for (const std::string& l : snapshot(root_)) {
      if (l.rfind("stdout", 0) != 0 && l.rfind("stderr", 0) != 0) s.insert(l);
    }
    return s;
  }
  // One JSON line for each request the server has logged since SetUp(), in order of arrival.
  static std::vector<std::string> requests() { return lines(readFile(server.root / "requests.jsonl")); }

  // GoogleTest builds a new fixture object for every test, so each one signs with its own random
  // key.
  KeyPair keys_;
  fs::path root_;
  fs::path folder_;
  std::map<std::string, Route> routes_;
};

// The members stand in alphabetical order, as the output is compared as text. The answer is not
// escaped, so it has to be a plain word.
std::string dialogLine(const std::string& title, const std::string& message, const std::string& answer) {
  return "{\"dialog\":{\"answer\":\"" + answer + "\",\"message\":" + jsonText(message) + ",\"title\":" + jsonText(title) +
         "}}";
}

// With empty notes the message still ends with the "Release Notes:" heading and its line break.
std::string offerMessage(const std::string& version, const std::string& notes) {
  return "kivara " + version + " is now available -- you have 2024.2.0.\n\nWould you like to install it now?\n\n"
         "Release Notes:\n" + notes;
}

TEST_F(UpdateCli, NothingNewerIsUpToDateWithoutAQuestion) {
  const std::string archive = newArchive();
  struct Case {
    const char* name;
    std::string version;  // empty: the endpoint answers 204
  };
  // The pre-release counts as older: 2024.2.0-rc.1 sorts below 2024.2.0 in semantic versioning, so
  // it must not be offered.
  const Case cases[] = {{"204 No Content", ""}, {"the same version", "2024.2.0"}, {"a lower pre-release", "v2024.2.0-rc.1"}};
  const std::set<std::string> was = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.version.empty()) {
      route("/latest.json", {204, "", -1});
    } else {
      Release r = signedRelease(archive);
      r.version = c.version;
      serveRelease(r);
    }
    const CliRun run = check();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, std::vector<std::string>{statusLine("UPTODATE")});
    EXPECT_TRUE(run.dialogs.empty()) << run.err;
    EXPECT_EQ(state(), was);
  }
  // The manifest request: what it accepts and who asks.
  const std::string request = requests().front();
  // The request of the first case. The user agent carries the version given by --current-version.
  EXPECT_EQ(request, "{\"path\": \"/latest.json\", \"accept\": \"application/json\", \"userAgent\": \"kivara-updater/2024.2.0\"}");
}

TEST_F(UpdateCli, AnOfferDeclinedLeavesNoAnnouncementAndDownloadsNothing) {
  struct Case {
    const char* name;
    std::string version;
    std::string notes;
    bool notesMember;
  };
  // The dialog shows the version without its "v", which is why both cases expect "2024.3.0".
  const Case cases[] = {
      {"with notes and a leading v", "v2024.3.0", "Faster imports\nFewer crashes", true},
      {"without notes", "2024.3.0", "", false},
  };
  const std::set<std::string> was = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release r = signedRelease(newArchive());
    r.version = c.version;
    r.notes = c.notes;
    serveRelease(r);
    // serveRelease() writes a notes member even when it is empty, so the manifest is replaced here
    // to test one that lacks it.
    if (!c.notesMember) {
      serveManifest("{\"version\":" + jsonText(c.version) + ",\"url\":" + jsonText(server.url("/kivara.tar.gz")) +
                    ",\"signature\":" + jsonText(r.signature) + "}");
    }
    const CliRun run = check("no");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.empty()) << run.out.front();
    EXPECT_EQ(run.dialogs, std::vector<std::string>{dialogLine(kOfferTitle, offerMessage("2024.3.0", c.notes), "no")});
    EXPECT_EQ(state(), was);
  }
  // The log covers both cases, so the archive was requested in neither.
  for (const std::string& r : requests()) EXPECT_EQ(r.find("kivara.tar.gz"), std::string::npos) << r;
}

TEST_F(UpdateCli, AnswersThatGiveNoUsableReleaseEndTheCheckWithTheirError) {
  const std::string sig = keys_.signature("x");
  const std::string url = jsonText(server.url("/kivara.tar.gz"));
  struct Case {
    const char* name;
    std::string manifest;       // served with 200 unless empty
    int status;                 // the endpoint's status when no manifest
    std::string error;          // exact, or a prefix when it ends in "..."
    std::map<std::string, std::string> flags;
  };
  // "offset 11" is the length of the text {"version": and so the place where the input ends. The
  // rows with neither manifest nor status point --endpoint elsewhere, so the route set for
  // /latest.json is not asked for.
  const std::vector<Case> cases = {
      {"not JSON", "{\"version\":", 0, "unterminated object at offset 11", {}},
      {"missing version", "{\"url\":" + url + ",\"signature\":\"x\"}", 0, "missing field `version`", {}},
      {"version not semantic", "{\"version\":\"v2024.3\",\"url\":" + url + ",\"signature\":\"x\"}", 0,
       "invalid value for `version`: ...", {}},
      {"pub_date not RFC 3339",
       "{\"version\":\"2024.3.0\",\"pub_date\":\"2024-03-01 12:00\",\"url\":" + url + ",\"signature\":\"x\"}", 0,
       "invalid value for `pub_date`: ...", {}},
      {"no url", "{\"version\":\"2024.3.0\",\"signature\":\"x\"}", 0,
       "the `url` field was not set on the updater response", {}},
      {"no signature", "{\"version\":\"2024.3.0\",\"url\":" + url + "}", 0,
       "the `signature` field was not set on the updater response", {}},
      {"larger than 1 MiB", "{\"version\":\"2024.3.0\",\"notes\":\"" + std::string(1 << 20, 'n') + "\"}", 0,
       "the release JSON is larger than 1048576 bytes", {}},
      {"platforms without this platform, top-level pair present",
       "{\"version\":\"2024.3.0\",\"url\":" + url + ",\"signature\":\"x\",\"platforms\":{\"darwin-x86_64\":{\"url\":" +
           url + ",\"signature\":\"x\"}}}",
       0, "the platform `linux-x86_64` was not found on the response `platforms` object", {}},
      {"the key follows target and architecture",
       "{\"version\":\"2024.3.0\",\"platforms\":{\"linux-x86_64\":{\"url\":" + url + ",\"signature\":\"x\"}}}", 0,
       "the platform `linux-aarch64` was not found on the response `platforms` object", {{"--arch", "aarch64"}}},
      {"a download address that is not https",
       "{\"version\":\"2024.3.0\",\"url\":\"http://example.invalid/kivara.tar.gz\",\"signature\":\"x\"}", 0,
       "refusing an address that is not https: http://example.invalid/kivara.tar.gz", {}},
      {"endpoint answers 500", "", 500, kCouldNotFetch, {}},
      {"endpoint answers 404", "", 404, kCouldNotFetch, {}},
      {"endpoint unreachable", "", 0, kCouldNotFetch, {{"--endpoint", "http://127.0.0.1:1/latest.json"}}},
      {"endpoint not https", "", 0, kCouldNotFetch, {{"--endpoint", "http://example.invalid/latest.json"}}},
      {"endpoint redirecting to an address that is not https", "", 0, kCouldNotFetch,
       {{"--endpoint", server.url("/moved.json")}}},
  };
  // The first hop is allowed because it is on this machine; the refusal must come from checking
  // the redirect's target as well.
  route("/moved.json", {302, "", -1, "http://example.invalid/latest.json"});
  const std::set<std::string> was = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.manifest.empty()) serveManifest(c.manifest);
    else route("/latest.json", {c.status, "", -1});
    const CliRun run = check("yes", c.flags);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.out.size(), 1u) << run.err;
    const std::string expected = errorLine(c.error);
    if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0) {
      // A prefix: the rest is the reason the version or date parser gives.
      const std::string prefix = expected.substr(0, expected.size() - 5);
      EXPECT_EQ(run.out[0].substr(0, prefix.size()), prefix);
    } else {
      EXPECT_EQ(run.out[0], expected);
    }
    EXPECT_TRUE(run.dialogs.empty());
    EXPECT_EQ(state(), was);
  }
}

TEST_F(UpdateCli, AFailedDownloadOrVerificationOrExtractionChangesNothingOnDisk) {
  const std::string archive = newArchive();
  std::string tampered = archive;
  // One changed bit in the middle leaves the length as it was, so only the signature can reveal
  // the change.
  tampered[tampered.size() / 2] ^= 0x20;
  const KeyPair other;
  std::string comment = keys_.sigFile(archive);
  comment.replace(comment.find("file:kivara.tar.gz"), 18, "file:kivara.tar.gy");
  // The archive is properly signed, so verification passes and the extraction has to refuse it. If
  // the second entry were written to root_, the changed "neighbour" would show in state().
  const std::string climbing =
      makeArchive({{"kivara-2024.3.0/kivara", Entry::File, "new"}, {"kivara-2024.3.0/../../neighbour", Entry::File, "owned"}});

  struct Case {
    const char* name;
    Release release;
    Route download;  // of /kivara.tar.gz; the file is the release's archive
    std::vector<std::string> out;
  };
  // Pairs an archive with a signature that need not belong to it, unlike signedRelease().
  const auto release = [&](const std::string& served, const std::string& signature) {
    Release r;
    r.archive = served;
    r.signature = signature;
    return r;
  };
  // The first three rows fail before the archive is complete and so announce no "DOWNLOADED"; the
  // others fail after it. The announced length (1 << 30) + 1 is one byte above the cap of
  // 1073741824.
  const std::vector<Case> cases = {
      {"download 404", signedRelease(archive), {404, "", -1},
       {errorLine("Download request failed with status: 404 Not Found")}},
      {"redirected to an address that is not https", signedRelease(archive),
       {302, "", -1, "http://example.invalid/kivara.tar.gz"},
       {errorLine("Download request failed: refused redirect: refusing an address that is not https: "
                  "http://example.invalid/kivara.tar.gz")}},
      {"announced length over the cap", signedRelease(archive), {200, "kivara.tar.gz", (1LL << 30) + 1},
       {errorLine("the download is larger than 1073741824 bytes")}},
      {"signed by another key", release(archive, other.signature(archive)), {200, "kivara.tar.gz", -1},
       {statusLine("DOWNLOADED"), errorLine("Verify signature error: Incompatible key identifiers")}},
      {"tampered archive", release(tampered, keys_.signature(archive)), {200, "kivara.tar.gz", -1},
       {statusLine("DOWNLOADED"), errorLine("Verify signature error: Signature verification failed")}},
      {"modified trusted comment", release(archive, base64(comment)), {200, "kivara.tar.gz", -1},
       {statusLine("DOWNLOADED"), errorLine("Verify signature error: Trusted comment signature verification failed")}},
      {"signed archive climbing out of its folder", signedRelease(climbing), {200, "kivara.tar.gz", -1},
       {statusLine("DOWNLOADED"), errorLine("cannot extract path with parent dir component")}},
  };
  const std::set<std::string> was = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serveRelease(c.release);
    // Overrides the good route that serveRelease() has just set, so the order of the two calls
    // matters.
    route("/kivara.tar.gz", c.download);
    const CliRun run = check();
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> announced;
    for (const std::string& l : run.out) {
      // Progress lines are left out, since how the body is split into chunks is not fixed.
      if (l.rfind("{\"chunkLength\":", 0) != 0) announced.push_back(l);
    }
    EXPECT_EQ(announced, c.out) << run.err;
    EXPECT_EQ(run.dialogs.size(), 1u);  // the offer, answered yes; never the restart
    EXPECT_EQ(state(), was);
  }
}

TEST_F(UpdateCli, AFolderWithoutTheMarkerIsNotOffered) {
  fs::remove(folder_ / "share" / "kivara" / "installation");
  // The release itself is good, so the removed marker is the only reason for the refusal.
  serveRelease(signedRelease(newArchive()));
  const std::set<std::string> was = state();
  const CliRun run = check();
  EXPECT_EQ(run.out, std::vector<std::string>{errorLine("this installation is not updatable in place")});
  EXPECT_TRUE(run.dialogs.empty());
  EXPECT_EQ(state(), was);
}

TEST_F(UpdateCli, AGoodUpdateDownloadsWithProgressAndSwapsTheFolder) {
  const std::string archive = newArchive();
  Release r = signedRelease(archive);
  writeFile(server.root / "kivara.tar.gz", archive);
  // Stands behind the top-level pair and another platform's entry. Choosing it by mistake would
  // download the wrong bytes with a signature that cannot verify.
  writeFile(server.root / "decoy.tar.gz", "not the platform's archive");
  route("/kivara.tar.gz", {200, "kivara.tar.gz", -1});
  route("/decoy.tar.gz", {200, "decoy.tar.gz", -1});
  route("/releases/2024.3.0.tar.gz", {302, "", -1, "/kivara.tar.gz"});  // redirects on this machine are followed
  // The platform's entry wins over the top-level pair.
  serveManifest("{\"version\":\"2024.3.0\",\"notes\":\"n\",\"url\":" + jsonText(server.url("/decoy.tar.gz")) +
                ",\"signature\":\"x\",\"platforms\":{\"linux-x86_64\":{\"url\":" + jsonText(server.url("/releases/2024.3.0.tar.gz")) +
                ",\"signature\":" + jsonText(r.signature) + "},\"darwin-x86_64\":{\"url\":" +
                jsonText(server.url("/decoy.tar.gz")) + ",\"signature\":\"x\"}}}");

  const CliRun run = check();
  EXPECT_EQ(run.exitCode, 0);
  // At least one progress line, then "DOWNLOADED" and "DONE".
  ASSERT_GE(run.out.size(), 3u) << run.out.front() << "\n" << readFile(server.root / "requests.jsonl");
  EXPECT_EQ(run.out[run.out.size() - 2], statusLine("DOWNLOADED"));
  EXPECT_EQ(run.out.back(), statusLine("DONE"));
  long long received = 0;
  const std::regex progress(R"(\{"chunkLength":(\d+),"contentLength":(\d+)\})");
  // Visits all lines but the last two. The chunk lengths must add up to the archive's size, and
  // each line must name that size as the total.
  for (std::size_t i = 0; i + 2 < run.out.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.out[i], m, progress)) << run.out[i];
    received += std::stoll(m[1]);
    EXPECT_EQ(std::stoll(m[2]), static_cast<long long>(archive.size()));
  }
  EXPECT_EQ(received, static_cast<long long>(archive.size()));

  EXPECT_EQ(installTree(), newTree());
  // The archive stores the executable with mode 0755, and the installation has to carry that over
  // or the program could not be started.
  EXPECT_EQ(fs::status(folder_ / "kivara").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(siblings(), (std::set<std::string>{"kivara", "neighbour"}));
  EXPECT_EQ(readFile(root_ / "neighbour"), "untouched");
  EXPECT_EQ(run.dialogs, (std::vector<std::string>{
                             dialogLine(kOfferTitle, offerMessage("2024.3.0", "n"), "yes"),
                             dialogLine("Ready to Restart",
                                        "The installation was successful, do you want to restart the application now?",
                                        "no"),
                         }));
  const std::vector<std::string> asked = requests();
  // The manifest, the redirecting address and the archive itself; a fourth request would mean that
  // something else, such as the decoy, was fetched.
  ASSERT_EQ(asked.size(), 3u) << readFile(server.root / "requests.jsonl");
  EXPECT_EQ(asked[1].rfind("{\"path\": \"/releases/2024.3.0.tar.gz\"", 0), 0u);
  EXPECT_EQ(asked[2], "{\"path\": \"/kivara.tar.gz\", \"accept\": \"application/octet-stream\", \"userAgent\": "
                      "\"kivara-updater/2024.2.0\"}");
}

TEST_F(UpdateCli, ACrashBetweenTheRenamesIsRolledBackByTheNextRun) {
  serveRelease(signedRelease(newArchive()));
  const std::set<std::string> oldTree = installTree();
  // The two renames are the fallback where the file system cannot exchange.
  const CliRun crashed = check("yes", {}, "moved-aside", "renames");
  // SIGKILL cannot be caught, so no cleanup code ran and the disk is as a real crash would leave
  // it.
  EXPECT_EQ(crashed.signal, SIGKILL);
  EXPECT_FALSE(fs::exists(folder_));  // only the backup and the staging folder are there
  // The backup, the staging folder and "neighbour".
  EXPECT_EQ(siblings().size(), 3u);

  // With nothing to install, the folder can only come back through the recovery, which must not
  // depend on a new release being offered.
  route("/latest.json", {204, "", -1});
  const CliRun next = check();
  EXPECT_EQ(next.out, std::vector<std::string>{statusLine("UPTODATE")});
  EXPECT_EQ(installTree(), oldTree);
  EXPECT_EQ(siblings(), (std::set<std::string>{"kivara", "neighbour"}));

  // The restored folder takes the update.
  serveRelease(signedRelease(newArchive()));
  EXPECT_EQ(check().out.back(), statusLine("DONE"));
  EXPECT_EQ(installTree(), newTree());
}

TEST_F(UpdateCli, BadFlagsAreTheOnlyFailure) {
  // Each set spoils one flag of an otherwise valid command line: a value out of the allowed words,
  // an incomplete version, an empty key, a malformed architecture or an unknown name.
  const std::vector<std::map<std::string, std::string>> cases = {
      {{"--offer", "maybe"}},
      {{"--restart", "yes"}},
      {{"--current-version", "2024.2"}},
      {{"--pubkey", ""}},
      {{"--arch", "X86-64"}},
      {{"--unknown", "1"}},
  };
  // If a bad flag were accepted, the run would end with "UPTODATE" and exit code 0, so the checks
  // below would notice.
  route("/latest.json", {204, "", -1});
  for (const auto& flags : cases) {
    SCOPED_TRACE(flags.begin()->first);
    const CliRun run = check("yes", flags);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.empty());
  }
  // A flag without its value.
  EXPECT_EQ(cli({"--endpoint"}).exitCode, 2);
}

// A server that listens but never takes the connection: its accept queue is
// full, so the system drops every further attempt to connect.
struct Unanswering {
  int listener = -1;
  std::vector<int> fillers;
  // Stays 0 when bind() or listen() fails, which the test checks before it uses the address.
  int port = 0;

  Unanswering() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure asks for port 0, so the system picks a free one, which getsockname()
    // reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 0) != 0) return;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 3; ++i) {
      // Non-blocking, because a connect() that gets no answer would otherwise hold up the
      // constructor.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), len);
      fillers.push_back(fd);
    }
  }
  // The fillers stay open until here, as closing them earlier could free a place in the queue.
  ~Unanswering() {
    for (int fd : fillers) ::close(fd);
    if (listener >= 0) ::close(listener);
  }
};

TEST_F(UpdateCli, AServerThatStopsAnsweringEndsTheCheckWithItsReason) {
  const Unanswering unanswering;
  ASSERT_GT(unanswering.port, 0);
  const std::string here = "127.0.0.1:" + std::to_string(server.port);
  // The "1 s" in this text follows from --idle-timeout-ms 1000 below; the two must be changed
  // together.
  const std::string stalled = "the server " + here + " sent nothing for 1 s";
  const std::string archive = newArchive();
  struct Case {
    const char* name;
    std::map<std::string, Route> routes;  // on top of a good release
    std::vector<std::string> out;         // the announcements, progress left out
    std::string logged;                   // a line of standard error that gives the reason
    long long received;                   // body bytes reported as progress
    std::map<std::string, std::string> flags;
  };
  // A manifest that cannot be fetched is announced with the general text, so its reason is looked
  // for in standard error. A failed download names its reason in the announcement, and those rows
  // leave `logged` empty.
  const std::vector<Case> cases = {
      {"manifest server never answers", {{"/latest.json", hanging()}}, {errorLine(kCouldNotFetch)},
       "update check: " + server.url("/latest.json") + ": " + stalled, 0, {}},
      {"manifest server takes no connection", {}, {errorLine(kCouldNotFetch)},
       "no connection to 127.0.0.1:" + std::to_string(unanswering.port) + " within 1 s", 0,
       {{"--endpoint", "http://127.0.0.1:" + std::to_string(unanswering.port) + "/latest.json"}}},
      {"manifest redirects in a loop", {{"/latest.json", {302, "", -1, "/latest.json"}}}, {errorLine(kCouldNotFetch)},
       "update check: " + server.url("/latest.json") + ": too many redirects (more than 10)", 0, {}},
      {"archive stalls after 100 bytes", {{"/kivara.tar.gz", stalling("kivara.tar.gz", 100)}},
       {errorLine("Download request failed: " + stalled)}, "", 100, {}},
      {"archive redirects in a loop", {{"/kivara.tar.gz", {302, "", -1, "/kivara.tar.gz"}}},
       {errorLine("Download request failed: too many redirects (more than 10)")}, "", 0, {}},
  };
  const std::set<std::string> was = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the good routes for the manifest and the archive, so nothing of the preceding case
    // carries over.
    serveRelease(signedRelease(archive));
    for (const auto& [path, r] : c.routes) route(path, r);
    std::map<std::string, std::string> flags = {{"--connect-timeout-ms", "1000"}, {"--idle-timeout-ms", "1000"}};
    for (const auto& [k, v] : c.flags) flags[k] = v;
    const CliRun run = check("yes", flags);
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> announced;
    long long received = 0;
    const std::regex progress(R"(\{"chunkLength":(\d+),"contentLength":\d+\})");
    for (const std::string& l : run.out) {
      std::smatch m;
      if (std::regex_match(l, m, progress)) received += std::stoll(m[1]);
      else announced.push_back(l);
    }
    EXPECT_EQ(announced, c.out) << run.err;
    EXPECT_EQ(received, c.received);
    if (!c.logged.empty()) {
      EXPECT_NE(run.err.find(c.logged), std::string::npos) << run.err;
    }
    EXPECT_EQ(state(), was);  // nothing of the download stays behind
  }
}

TEST_F(UpdateCli, TheDownloadGoesToAFileBesideTheInstallationAsItArrives) {
  // Larger than a download held in memory should be, and incompressible, so
  // the archive is as large as its content.
  std::string big(24 << 20, '\0');
  // A xorshift generator with a fixed seed, so every run gets the same bytes. The seed must not be
  // zero, because zero would only produce zeros.
  std::uint32_t x = 2463534242u;
  for (char& c : big) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  const std::string archive = makeArchive({
      {"kivara-2024.3.0/kivara", Entry::File, "new executable", 0755},
      {"kivara-2024.3.0/share/kivara/installation", Entry::File, ""},
      {"kivara-2024.3.0/share/kivara/big", Entry::File, big},
  });
  const long long half = static_cast<long long>(archive.size() / 2);
  serveRelease(signedRelease(archive));
  // The file has to be missing when the download starts, or the server would have no reason to
  // hold back the second half.
  fs::remove(server.root / "resume");
  route("/kivara.tar.gz", stalling("kivara.tar.gz", half, "resume"));

  // Started without waiting, since the disk has to be watched while the process is running.
  const pid_t pid = spawnCli(checkArgs("yes", {}));
  // While the server holds back the second half, the first is on disk beside
  // the installation (not only in the process's memory).
  const std::string prefix = ".kivara.update-download-";
  std::uintmax_t onDisk = 0;
  bool exited = false;
  // Gives up after 6000 rounds of 20 ms, about two minutes, or as soon as half the archive is on
  // disk or the process has ended.
  for (int i = 0; i < 6000 && onDisk < static_cast<std::uintmax_t>(half) && !exited; ++i) {
    for (const auto& e : fs::directory_iterator(root_)) {
      if (e.path().filename().string().rfind(prefix, 0) == 0) onDisk = std::max(onDisk, fs::file_size(e.path()));
    }
    // With WNOHANG the result is 0 while the process runs. Once it equals pid the process is
    // already reaped, so finish() must not be called any more.
    exited = ::waitpid(pid, nullptr, WNOHANG) == pid;
    if (!exited && onDisk < static_cast<std::uintmax_t>(half)) ::usleep(20000);
  }
  // Comes before the assertions, so the server is released even if one of them ends the test.
  writeFile(server.root / "resume", "");
  ASSERT_FALSE(exited) << "the check ended while the download was held back";
  // Exactly half: everything sent so far has been written, and nothing beyond it can have arrived.
  EXPECT_EQ(onDisk, static_cast<std::uintmax_t>(half));

  const CliRun run = finish(pid);
  fs::remove(server.root / "resume");
  EXPECT_EQ(run.out.back(), statusLine("DONE")) << run.err;
  EXPECT_EQ(readFile(folder_ / "share" / "kivara" / "big"), big);
  EXPECT_EQ(siblings(), (std::set<std::string>{"kivara", "neighbour"}));
}

}  // namespace
}  // namespace kivara::update
