// cahost run: plays custom actions of one deliverable on a simulated install session.
#include "ActionRunner.h"
#include "Commands.h"
#include "PackageSource.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* USAGE =
    "usage: cahost run [--package DIR|FILE.msi] [--scenario FILE] [--registry FILE] [--work DIR]\n"
    "                  [--deferred ACTION]... [--quiet] LIBRARY ACTION...\n"
    "\n"
    "Loads LIBRARY (a path, or a name such as moxCabinet for lib<name>.so beside cahost) as the\n"
    "installer loads a custom-action DLL, builds a simulated install session from the package's tables\n"
    "(.idt files, or an .msi read through libmsi) and the scenario\n"
    "(see Executables/platform/substitute/SCENARIO.md), and calls each ACTION\n"
    "in turn with the session. An action named by --deferred or in the scenario's [deferred] section\n"
    "runs as a deferred action: it sees the property named after it as its CustomActionData and only\n"
    "the properties the installer gives deferred actions. The registry starts from FILE and is saved\n"
    "back to it after each action. Prints each action's new log entries and its result.\n"
    "\n"
    "As in an install, the run stops at the first action that fails (returns anything but 0).\n"
    "\n"
    "  --package DIR      folder of the package's .idt files, or the package's .msi\n"
    "  --scenario FILE    scenario file\n"
    "  --registry FILE    .reg file of the registry (missing: starts empty); locked for the run through\n"
    "                     FILE.lock, which goes when the run ends; another run waits, and says so\n"
    "  --work DIR         folder for the scenario's {work}/... host folders (default: its own folder);\n"
    "                     also the temporary folder (unless the scenario's [temp] names one) and the\n"
    "                     current folder, reached through Z:\n"
    "  --deferred ACTION  run ACTION as a deferred action\n"
    "  --quiet            print each action's result but not its log entries\n"
    "\n"
    "Exit status: 0 when every action returned 0, 1 when one failed or could not run, 2 on a usage\n"
    "error.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "cahost run: %s; see 'cahost run --help'\n", message.c_str());
  return 2;
}

std::string ExecutableFolder() {
  std::error_code failure;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  return failure ? std::string(".") : self.parent_path().string();
}

struct RunArguments {
  ActionRunSettings settings;
  bool quiet = false;
  std::string library;
  std::vector<std::string> actions;
};

// Empty text when the arguments are good, else what is wrong with them.
std::string ParseArguments(const Arguments& arguments, RunArguments& run) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string* target = nullptr;
    if (argument == "--package") target = &run.settings.packageDir;
    if (argument == "--scenario") target = &run.settings.scenarioFile;
    if (argument == "--registry") target = &run.settings.registryFile;
    if (argument == "--work") target = &run.settings.workFolder;
    if (target != nullptr || argument == "--deferred") {
      if (i + 1 == arguments.size()) return argument + " needs a value";
      const std::string& value = arguments[++i];
      if (target != nullptr)
        *target = value;
      else
        run.settings.deferredActions.push_back(value);
    } else if (argument == "--quiet" || argument == "-q") {
      run.quiet = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return "unknown option " + argument;
    } else if (run.library.empty()) {
      run.library = argument;
    } else {
      run.actions.push_back(argument);
    }
  }
  if (run.library.empty()) return "no LIBRARY given";
  if (run.actions.empty()) return "no ACTION given";
  return {};
}

void Report(const ActionOutcome& outcome, bool quiet) {
  std::printf("== %s (%s)\n", outcome.action.c_str(), outcome.deferred ? "deferred" : "immediate");
  if (!quiet) std::fputs(outcome.logText.c_str(), stdout);
  if (!outcome.exported) {
    std::printf("== %s: the library has no such export\n", outcome.action.c_str());
    return;
  }
  std::printf("== %s returned %u\n", outcome.action.c_str(), outcome.result);
  if (outcome.handlesLeftOpen != 0)
    std::printf("!! %s left %zu installer handles open\n", outcome.action.c_str(), outcome.handlesLeftOpen);
  if (outcome.registryKeysLeftOpen != 0)
    std::printf("!! %s left %zu registry keys open\n", outcome.action.c_str(), outcome.registryKeysLeftOpen);
  if (!outcome.saveError.empty()) std::printf("!! registry not saved: %s\n", outcome.saveError.c_str());
}

// The registry file is locked for the whole run (the lock file goes with the lock); a run that finds it
// taken waits for it, and says so instead of hanging silently.
void SayWhenTheRegistryIsTaken(const std::string& registryFile) {
  if (registryFile.empty()) return;
  const std::string lockPath = registryFile + ".lock";
  const int probe = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe == -1) return;
  if (flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    std::fprintf(stderr, "cahost run: waiting for another run that uses %s (it holds %s)\n", registryFile.c_str(),
                 lockPath.c_str());
    std::fflush(stderr);
  }
  close(probe);
}

}  // namespace

int RunRunCommand(const Arguments& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
  }
  RunArguments run;
  const std::string problem = ParseArguments(arguments, run);
  if (!problem.empty()) return UsageError(problem);

  SayWhenTheRegistryIsTaken(run.settings.registryFile);
  CPackageSource package;
  std::string error;
  if (!run.settings.packageDir.empty()) {
    if (!package.Open(run.settings.packageDir, error)) {
      std::fprintf(stderr, "cahost run: %s\n", error.c_str());
      return 1;
    }
    run.settings.packageDir = package.Folder();
  }
  CActionRunner runner;
  if (!runner.Open(run.settings, error) || !runner.LoadLibrary(run.library, ExecutableFolder(), error)) {
    std::fprintf(stderr, "cahost run: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& action : run.actions) {
    const ActionOutcome outcome = runner.Run(action);
    Report(outcome, run.quiet);
    std::fflush(stdout);
    if (!outcome.Succeeded()) {
      std::printf("== stopped after %s\n", action.c_str());
      return 1;
    }
  }
  return 0;
}
