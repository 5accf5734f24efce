/*
 * Runs custom actions from a dynamically loaded library against a simulated install session. Open
 * moves the simulated temporary and current folders into the work folder, loads the registry file
 * and opens the session, and LoadLibrary swaps in the library. Run then looks up the export by the
 * action's name, notes each log's size and the counts of live handles and open registry keys, and
 * calls the export, inside deferred mode when the action is deferred. It then reports the log text
 * added, what was left open, and whether the registry could be saved. Run passes the handle Open
 * stored, so Open comes first.
 */
#include "ActionRunner.h"

#include "FileSystem.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using CustomAction = UINT (*)(MSIHANDLE);

const char* const LOG_NAMES[] = {"wexInstall.log", "tqCustom.log"};

// A missing file yields an empty string, so a log that no action has written adds nothing to the
// outcome.
std::string ReadFrom(const std::string& hostPath, std::streamoff offset) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return {};
  in.seekg(offset);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file that does not exist yet counts as size 0, so a log that the action creates is read from
// its start.
std::streamoff SizeOf(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// A '\r' is dropped only when a '\n' follows it, so "a\r\nb\r" becomes "a\nb\r": a lone carriage
// return stays.
std::string WithoutCarriageReturns(std::string text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

// Logs and files written at relative paths stay inside the run's work folder, where the host's own
// temporary and current folders would scatter them; a scenario's [temp] still names the temporary
// folder. Without a work folder named, the scenario's own folder would serve, which may be a source
// tree, so the host's folders stay.
void PlaceMachineIn(const std::string& workFolder) {
  if (workFolder.empty()) return;
  const std::string folder = sim::WindowsPathOf(std::filesystem::absolute(workFolder).string());
  // The temporary folder is set with exactly one trailing backslash, which LogHostPath strips
  // again before joining a log name.
  sim::SetTempFolder(folder.back() == '\\' ? folder : folder + "\\");
  platform::SetCurrentFolder(folder);
}

}  // namespace

void CActionRunner::CLibraryCloser::operator()(void* library) const { dlclose(library); }

CActionRunner::~CActionRunner() {
  if (session_ != 0) sim::CloseSession(session_);
}

bool CActionRunner::Open(const ActionRunSettings& settings, std::string& error) {
  settings_ = settings;
  PlaceMachineIn(settings.workFolder);
  sim::LoadError loadError;
  if (!sim::LoadRegistryFile(settings.registryFile, loadError)) {
    error = loadError.Describe();
    return false;
  }
  session_ = sim::OpenSession(settings.packageDir, settings.scenarioFile, settings.workFolder, loadError);
  if (session_ == 0) {
    error = loadError.Describe();
    return false;
  }
  return true;
}

bool CActionRunner::LoadLibrary(const std::string& nameOrPath, const std::string& libraryFolder, std::string& error) {
  const bool isPath = nameOrPath.find('/') != std::string::npos;
  const std::string path = isPath ? nameOrPath : libraryFolder + "/lib" + nameOrPath + ".so";
  // RTLD_NOW resolves every symbol at load time, so an unresolved import fails here rather than
  // partway through an action.
  void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loaded == nullptr) {
    const char* reason = dlerror();
    error = "cannot load " + path + ": " + (reason == nullptr ? "unknown reason" : reason);
    return false;
  }
  library_.reset(loaded);
  return true;
}

bool CActionRunner::IsDeferred(const std::string& action) const {
  // The scenario's list is fetched on every call, and an action named in either list counts as
  // deferred.
  const std::vector<std::string> fromScenario = sim::DeferredActions(session_);
  const auto named = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), action) != list.end();
  };
  return named(settings_.deferredActions) || named(fromScenario);
}

std::string CActionRunner::LogHostPath(const std::string& logName) {
  std::string folder = platform::GetTempFolder();
  // Without a temporary folder the log goes to the root of the current drive.
  if (folder.empty()) folder = platform::GetCurrentFolder().substr(0, 2);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  // Trailing backslashes were stripped above, so the join has one separator: a current folder
  // "D:\x" with no temporary folder gives "D:\name".
  return sim::HostPathOf(folder + "\\" + logName);
}

ActionOutcome CActionRunner::Run(const std::string& action) {
  ActionOutcome outcome;
  outcome.action = action;
  outcome.deferred = IsDeferred(action);
  // dlsym hands back an object pointer to what is a function; POSIX guarantees the two agree.
  void* symbol = library_ == nullptr ? nullptr : dlsym(library_.get(), action.c_str());
  outcome.exported = symbol != nullptr;
  if (!outcome.exported) return outcome;
  CustomAction entry = nullptr;
  static_assert(sizeof entry == sizeof symbol, "function and object pointers differ in size");
  // Copying the pointer's bits avoids a cast between object and function pointer types.
  std::memcpy(&entry, &symbol, sizeof entry);

  std::vector<std::streamoff> logSizes;
  // Sizes are taken before the call, so that afterwards only what the action appended is read.
  for (const char* name : LOG_NAMES) logSizes.push_back(SizeOf(LogHostPath(name)));
  const size_t handlesBefore = sim::LiveHandleCount();
  const size_t keysBefore = sim::OpenRegistryKeyCount();
  if (outcome.deferred) sim::EnterDeferredMode(session_, sim::GetProperty(session_, action));
  outcome.result = entry(session_);
  if (outcome.deferred) sim::LeaveDeferredMode(session_);
  // The min keeps the subtraction from wrapping when the action closed more than it opened: 5
  // before and 3 after gives 0, not a huge count.
  outcome.handlesLeftOpen = sim::LiveHandleCount() - std::min(handlesBefore, sim::LiveHandleCount());
  outcome.registryKeysLeftOpen = sim::OpenRegistryKeyCount() - std::min(keysBefore, sim::OpenRegistryKeyCount());

  for (size_t i = 0; i < std::size(LOG_NAMES); ++i) {
    const std::string added = WithoutCarriageReturns(ReadFrom(LogHostPath(LOG_NAMES[i]), logSizes[i]));
    if (added.empty()) continue;
    // The first log's text goes in unlabelled; a later log's text gets its bracketed name on a
    // line of its own, and only when that log grew.
    if (i > 0) outcome.logText += std::string("[") + LOG_NAMES[i] + "]\n";
    outcome.logText += added;
  }
  sim::LoadError saveError;
  // The registry is saved after every exported action, and a failed save makes Succeeded false
  // even when the action returned success.
  if (!sim::SaveRegistry(saveError)) outcome.saveError = saveError.Describe();
  return outcome;
}
