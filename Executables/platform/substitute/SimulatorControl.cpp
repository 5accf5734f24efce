// The control side of the simulated installer: sessions, scripted answers and transcripts.
#include "AnsiText.h"
#include "InstallerHandles.h"
#include "Simulator.h"

namespace sim {
namespace {

// Writes into the process-wide file-system state. A scenario without a temporary folder leaves the
// current one as it is, and nothing here releases files held by an earlier scenario.
void ApplyToFileSystem(const CScenario& scenario) {
  for (const CDriveSetting& drive : scenario.drives) MapDrive(drive.root, drive.hostFolder, drive.kind, drive.label);
  for (const CMediaSetting& media : scenario.media) SetMedia(media.root, media.disks);
  if (scenario.tempFolder) SetTempFolder(*scenario.tempFolder);
  for (const std::string& path : scenario.heldFiles) HoldFile(path);
}

// Every session sets them, so one scenario's user or bitness never carries over into the next.
void ApplyToSystem(const CScenario& scenario) {
  SetUserRights(scenario.rights);
  SetProcessBitness(scenario.bitness);
  // The code page is reset along with rights and bitness on every session.
  SetActiveCodePage(scenario.codePage);
}

}  // namespace

// An empty work folder means the scenario's own folder is used.
MSIHANDLE OpenSession(const std::string& packageDir, const std::string& scenarioFile, LoadError& error) {
  return OpenSession(packageDir, scenarioFile, "", error);
}

MSIHANDLE OpenSession(const std::string& packageDir, const std::string& scenarioFile, const std::string& workFolder,
                      LoadError& error) {
  auto package = std::make_shared<CPackage>();
  // An empty packageDir skips loading and leaves the package without tables. A load failure
  // returns 0 before the scenario is read, so the file system is untouched.
  if (!packageDir.empty() && !package->LoadFolder(packageDir, error)) return 0;
  CScenario scenario;
  // A scenario that fails to load returns 0 before anything is applied, so drives, rights and code
  // page stay as an earlier session left them.
  if (!scenarioFile.empty() && !LoadScenario(scenarioFile, workFolder, scenario, error)) return 0;
  // With no scenario file, the default-constructed scenario is applied, which still sets rights,
  // bitness and code page.
  ApplyToFileSystem(scenario);
  ApplyToSystem(scenario);
  return Handles().Add(std::make_unique<CSession>(std::move(package), std::move(scenario)));
}

void CloseSession(MSIHANDLE session) {
  // Only session handles are closed here; a database, view or record handle passed by mistake is
  // left open.
  if (Handles().Find<CSession>(session) != nullptr) Handles().Close(session);
}

std::string GetProperty(MSIHANDLE session, const std::string& name) {
  const CSession* found = Handles().Find<CSession>(session);
  // An unknown handle gives "", just as an unset property does.
  return found == nullptr ? std::string() : found->Property(name);
}

void SetProperty(MSIHANDLE session, const std::string& name, const std::string& value) {
  // Setters do nothing on a handle that is not a session.
  if (CSession* found = Handles().Find<CSession>(session)) found->SetProperty(name, value);
}

void SetFeatureState(MSIHANDLE session, const std::string& feature, INSTALLSTATE installed, INSTALLSTATE action) {
  if (CSession* found = Handles().Find<CSession>(session)) found->SetFeatureStates(feature, {installed, action});
}

void EnterDeferredMode(MSIHANDLE session, const std::string& customActionData) {
  if (CSession* found = Handles().Find<CSession>(session)) found->EnterDeferredMode(customActionData);
}

void LeaveDeferredMode(MSIHANDLE session) {
  if (CSession* found = Handles().Find<CSession>(session)) found->LeaveDeferredMode();
}

void ScriptAnswer(MSIHANDLE session, int kind, int occurrence, int answer) {
  if (CSession* found = Handles().Find<CSession>(session)) found->ScriptAnswer(kind, occurrence, answer);
}

const std::vector<RecordedMessage>& Transcript(MSIHANDLE session) {
  // The static empty list gives unknown handles a reference that stays valid after the call.
  static const std::vector<RecordedMessage> none;
  const CSession* found = Handles().Find<CSession>(session);
  return found == nullptr ? none : found->Transcript();
}

const std::vector<std::string>* ScenarioSection(MSIHANDLE session, const std::string& name) {
  const CSession* found = Handles().Find<CSession>(session);
  if (found == nullptr) return nullptr;
  const auto& sections = found->Scenario().otherSections;
  // The name is lowered before the lookup, so "Dialog" and "dialog" find the same entry.
  const auto section = sections.find(InLowerCase(name));
  return section == sections.end() ? nullptr : &section->second;
}

// Counts across all sessions, which is why it takes no session handle.
size_t LiveHandleCount() { return Handles().CountLiveNonSessions(); }

std::vector<std::string> ActionsRun(MSIHANDLE session) {
  const CSession* found = Handles().Find<CSession>(session);
  // Returns a copy of the session's list.
  return found == nullptr ? std::vector<std::string>() : found->ActionsRun();
}

std::vector<std::string> DeferredActions(MSIHANDLE session) {
  const CSession* found = Handles().Find<CSession>(session);
  // Also a copy, taken from the loaded scenario.
  return found == nullptr ? std::vector<std::string>() : found->Scenario().deferredActions;
}

}  // namespace sim
