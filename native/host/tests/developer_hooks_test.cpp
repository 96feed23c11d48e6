// KIVARA_TEST_HOOKS and KIVARA_DEV_URL reach the configuration only in a
// build with the developer hooks; a default build says once that it ignores
// them.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <optional>

#include "host/config.h"

namespace {

// Sets or clears one variable for the life of the object.
class ScopedEnv {
 public:
  // Set to "" and not set at all are kept apart: the first has a saved value to put back, the
  // second leaves saved_ empty and is cleared again.
  ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) saved_ = qgetenv(name);
    if (value) qputenv(name, *value);
    else qunsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_) qputenv(name_, *saved_);
    else qunsetenv(name_);
  }
  // A copy would restore the variable a second time, perhaps over a value set since.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Read again by the destructor, so the text must outlive the object, as a string literal does.
  const char* name_;
  std::optional<QByteArray> saved_;
};

// The macro is the test's own word on the build option, so a host library built with the other
// setting fails here.
TEST(DeveloperHooks, TheBuildOptionDecides) {
  EXPECT_EQ(kivara::developerHooksBuilt(), KIVARA_DEVELOPER_HOOKS_EXPECTED != 0);
}

TEST(DeveloperHooks, OnlyABuildWithThemHonoursTheVariables) {
  // Compared as a whole, so a change to the host's wording or to the order of the two names has to
  // be made here too.
  const QString ignoredBoth = QStringLiteral(
      "KIVARA_TEST_HOOKS and KIVARA_DEV_URL ignored: this build has no developer hooks (scripts/test.sh and "
      "scripts/dev.sh build them; cmake -DKIVARA_DEVELOPER_HOOKS=ON)");
  struct Case {
    const char* name;
    // Passed in rather than taken from the build, so both kinds are tested whichever build runs.
    bool built;
    std::optional<QByteArray> testHooks;
    std::optional<QByteArray> devUrl;
    bool expectTestHooks;
    QString expectDevUrl;
    QString expectNotice;
  };
  // A notice is expected only where a build without the hooks finds a variable set. With the hooks
  // built, "yes" merely leaves them off and says nothing.
  const Case cases[] = {
      {"built, both set", true, "1", "http://localhost:5173", true, "http://localhost:5173", ""},
      {"built, test hooks other than 1", true, "yes", std::nullopt, false, "", ""},
      {"built, neither set", true, std::nullopt, std::nullopt, false, "", ""},
      {"default build, both set", false, "1", "http://localhost:5173", false, "", ignoredBoth},
      {"default build, test hooks only", false, "1", std::nullopt, false, "",
       QStringLiteral("KIVARA_TEST_HOOKS ignored: this build has no developer hooks (scripts/test.sh and "
                      "scripts/dev.sh build them; cmake -DKIVARA_DEVELOPER_HOOKS=ON)")},
      {"default build, dev URL only", false, std::nullopt, "http://localhost:5173", false, "",
       QStringLiteral("KIVARA_DEV_URL ignored: this build has no developer hooks (scripts/test.sh and "
                      "scripts/dev.sh build them; cmake -DKIVARA_DEVELOPER_HOOKS=ON)")},
      {"default build, neither set", false, std::nullopt, std::nullopt, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row sets or clears both variables, so neither the caller's environment nor the row
    // before can decide a result.
    const ScopedEnv hooks("KIVARA_TEST_HOOKS", c.testHooks);
    const ScopedEnv url("KIVARA_DEV_URL", c.devUrl);
    QString notice;
    const kivara::DeveloperHooks got = kivara::developerHooks(c.built, &notice);
    EXPECT_EQ(got.testHooks, c.expectTestHooks);
    EXPECT_EQ(got.devUrl.toStdString(), c.expectDevUrl.toStdString());
    EXPECT_EQ(notice.toStdString(), c.expectNotice.toStdString());
  }
}

// The authority a test's https server uses is trusted only with the test hooks on.
TEST(DeveloperHooks, TheTestAuthorityComesOnlyWithTheTestHooks) {
  const ScopedEnv ca("KIVARA_TEST_CA_FILE", QByteArray("/tmp/ca.pem"));
  struct Case {
    bool built;
    std::optional<QByteArray> testHooks;
    QString expect;
  };
  // The file is named in the environment throughout, so an empty result comes from the missing "1"
  // or from the build.
  const Case cases[] = {{true, "1", "/tmp/ca.pem"}, {true, std::nullopt, ""}, {false, "1", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.built);
    const ScopedEnv hooks("KIVARA_TEST_HOOKS", c.testHooks);
    EXPECT_EQ(kivara::developerHooks(c.built, nullptr).testCaFile.toStdString(), c.expect.toStdString());
  }
}

// builtInConfig takes no flag, so the expectations turn on developerHooksBuilt: both variables
// arrive, or neither does.
TEST(DeveloperHooks, TheConfigurationFollowsTheBuild) {
  const ScopedEnv hooks("KIVARA_TEST_HOOKS", QByteArray("1"));
  const ScopedEnv url("KIVARA_DEV_URL", QByteArray("http://localhost:5173"));
  const shell::ShellConfig c = kivara::builtInConfig();
  EXPECT_EQ(c.testHooks, kivara::developerHooksBuilt());
  EXPECT_EQ(c.devUrl.isEmpty(), !kivara::developerHooksBuilt());
}

}  // namespace
