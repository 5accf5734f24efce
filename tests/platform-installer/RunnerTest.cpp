// The action runner and `cahost run`, end to end with the probe actions.
#include "ActionRunner.h"
#include "HostFileBytes.h"
#include "InstallerFixture.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>

namespace {

const char* const SCENARIO =
    "[properties]\n"
    "probeDeferred = payload for the deferred action\n"
    "PROBE_VALUE = stored\n"
    "[source]\n"
    "path = D:\\Source\\\n"
    "[drives]\n"
    "C: = {work}/c, fixed, SYSTEM\n"
    "[temp]\n"
    "folder = C:\\Temp\\\n"
    "[answers]\n"
    "ACTIONDATA 2 = IDCANCEL\n"
    "[deferred]\n"
    "probeDeferred\n";

class RunnerTest : public InstallerFixture {
 protected:
  void SetUp() override {
    InstallerFixture::SetUp();
    std::filesystem::create_directories(work_ + "/c/Temp");
    scenario_ = WriteFile("scenario.ini", SCENARIO);
    registry_ = work_ + "/registry.reg";
  }

  ActionRunSettings Settings() const { return {PACKAGE_DIR, scenario_, registry_, work_, {}}; }

  // Runs cahost with the arguments; returns the exit status and fills the combined output.
  static int RunCahost(const std::string& arguments, std::string& output) {
    const std::string command = std::string(CAHOST_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t read = 0;
    output.clear();
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Arguments() const {
    return "run --package " + PACKAGE_DIR + " --scenario " + scenario_ + " --registry " + registry_ + " --work " +
           work_ + " " + PROBE_LIBRARY;
  }

  std::string scenario_;
  std::string registry_;
};

TEST_F(RunnerTest, RunsImmediateAndDeferredActionsAsTheInstallerDoes) {
  CActionRunner runner;
  std::string error;
  ASSERT_TRUE(runner.Open(Settings(), error)) << error;
  ASSERT_TRUE(runner.LoadLibrary(PROBE_LIBRARY, "", error)) << error;

  const ActionOutcome immediate = runner.Run("probeResolveSource");
  EXPECT_TRUE(immediate.Succeeded());
  EXPECT_FALSE(immediate.deferred);
  EXPECT_EQ(immediate.logText, "probe source: D:\\Source\\\n");
  EXPECT_EQ(sim::GetProperty(runner.Session(), "PROBE_SOURCE"), "D:\\Source\\");

  // Deferred: the property named after the action is its data; other properties are hidden.
  const ActionOutcome deferred = runner.Run("probeDeferred");
  EXPECT_TRUE(deferred.deferred);
  EXPECT_EQ(deferred.logText, "data: payload for the deferred action; Manufacturer: \n");
  EXPECT_EQ(sim::GetProperty(runner.Session(), "Manufacturer"), "Maker");

  const ActionOutcome leak = runner.Run("probeLeakRecord");
  EXPECT_EQ(leak.handlesLeftOpen, 1u);

  const ActionOutcome missing = runner.Run("noSuchExport");
  EXPECT_FALSE(missing.exported);
  EXPECT_FALSE(missing.Succeeded());

  // The scenario cancels the second action-data message.
  EXPECT_EQ(runner.Run("probeCancel").result, static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(runner.Run("probeCancel").result, static_cast<UINT>(ERROR_INSTALL_USEREXIT));
}

// Without a [temp] setting the log goes to the work folder, and a relative path resolves
// against the work folder, never against the host's own temporary or current folder.
TEST_F(RunnerTest, LogsAndRelativePathsStayInsideTheWorkFolder) {
  ActionRunSettings settings = Settings();
  settings.scenarioFile = WriteFile("no-temp.ini", "[properties]\nPROBE_VALUE = stored\n");
  CActionRunner runner;
  std::string error;
  ASSERT_TRUE(runner.Open(settings, error)) << error;
  ASSERT_TRUE(runner.LoadLibrary(PROBE_LIBRARY, "", error)) << error;
  EXPECT_EQ(runner.Run("probeWriteRelative").logText, "wrote relative.txt\n");
  std::ifstream log(work_ + "/wexInstall.log");
  EXPECT_TRUE(log.good());
  std::ifstream relative(work_ + "/relative.txt");
  EXPECT_TRUE(relative.good());
}

// Every load is matched by one close: the library a load replaces is closed, one that fails leaves the
// loaded one in place, and nothing stays loaded after the runner.
TEST_F(RunnerTest, ClosesEachLibraryItReplaces) {
  {
    CActionRunner runner;
    std::string error;
    ASSERT_TRUE(runner.Open(Settings(), error)) << error;
    ASSERT_TRUE(runner.LoadLibrary(PROBE_LIBRARY, "", error)) << error;
    ASSERT_TRUE(runner.LoadLibrary(PROBE_LIBRARY, "", error)) << error;
    EXPECT_FALSE(runner.LoadLibrary("noSuchDeliverable", work_, error));
    EXPECT_TRUE(runner.Run("probeResolveSource").Succeeded());
  }
  void* left = dlopen(PROBE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (left != nullptr) dlclose(left);
  EXPECT_EQ(left, nullptr) << "the probe library is still loaded after the runner";
}

TEST_F(RunnerTest, RefusesWhatCannotBeLoaded) {
  std::string error;
  {
    CActionRunner runner;
    ASSERT_TRUE(runner.Open(Settings(), error)) << error;
    EXPECT_FALSE(runner.LoadLibrary("noSuchDeliverable", work_, error));
    EXPECT_NE(error.find(work_ + "/libnoSuchDeliverable.so"), std::string::npos) << error;
  }
  {
    CActionRunner runner;
    ActionRunSettings settings = Settings();
    settings.scenarioFile = WriteFile("bad.ini", "[features]\nLibrary = sideways\n");
    EXPECT_FALSE(runner.Open(settings, error));
    EXPECT_EQ(error.rfind(settings.scenarioFile + ":2: ", 0), 0u) << error;
  }
  CActionRunner runner;
  ActionRunSettings settings = Settings();
  settings.registryFile = WriteFile("bad.reg", "this is no registry file\n");
  EXPECT_FALSE(runner.Open(settings, error));
  EXPECT_EQ(error.rfind(settings.registryFile, 0), 0u) << error;
}

TEST_F(RunnerTest, CahostRunPrintsLogsSavesTheRegistryAndStopsAtAFailure) {
  std::string output;
  EXPECT_EQ(RunCahost(Arguments() + " probeWriteRegistry probeDeferred", output), 0) << output;
  EXPECT_EQ(output,
            "== probeWriteRegistry (immediate)\n"
            "wrote stored\n"
            "== probeWriteRegistry returned 0\n"
            "== probeDeferred (deferred)\n"
            "data: payload for the deferred action; Manufacturer: \n"
            "== probeDeferred returned 0\n");
  const std::string registry = cabtest::ReadHostFile(registry_);
  EXPECT_NE(registry.find("Software\\Probe]"), std::string::npos) << registry;
  EXPECT_NE(registry.find("\"Value\"=\"stored\""), std::string::npos) << registry;

  // The second action-data message is cancelled: probeCancel fails and the run stops before the
  // last action.
  EXPECT_EQ(RunCahost(Arguments() + " probeCancel probeCancel probeResolveSource", output), 1) << output;
  EXPECT_NE(output.find("== probeCancel returned 1602\n== stopped after probeCancel\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("probeResolveSource"), std::string::npos) << output;

  EXPECT_EQ(RunCahost(Arguments() + " probeLeakRecord", output), 0) << output;
  EXPECT_NE(output.find("!! probeLeakRecord left 1 installer handles open"), std::string::npos) << output;
  EXPECT_EQ(RunCahost(Arguments() + " missingExport", output), 1) << output;
  EXPECT_NE(output.find("no such export"), std::string::npos) << output;
}

TEST_F(RunnerTest, CahostRunReportsUsageAndInputErrors) {
  const struct {
    std::string arguments;
    int status;
    const char* text;
  } cases[] = {
      {"run --help", 0, "usage: cahost run"},
      {"run", 2, "no LIBRARY given"},
      {"run " + std::string(PROBE_LIBRARY), 2, "no ACTION given"},
      {"run --colour " + std::string(PROBE_LIBRARY) + " probeDeferred", 2, "unknown option '--colour'"},
      {"run --scenario", 2, "--scenario needs a value"},
      {"run --package " + work_ + "/nowhere " + PROBE_LIBRARY + " probeDeferred", 1, "nowhere"},
      {"run " + work_ + "/libmissing.so probeDeferred", 1, "cannot load"},
      // A deliverable named without a path is found beside cahost.
      {"run moxCabinet noSuchExport", 1, "== noSuchExport: the library has no such export"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(RunCahost(c.arguments, output), c.status) << c.arguments << "\n" << output;
    EXPECT_NE(output.find(c.text), std::string::npos) << c.arguments << "\n" << output;
  }
}

}  // namespace
