#include "AnsiText.h"
#include "CabinetModel.h"
#include "DeploymentActions.h"
#include "ExtractionDriver.h"
#include "InstallerDatabase.h"
#include "PathSeparators.h"
#include "PathTests.h"
#include "PropertyHelpers.h"
#include "RegistryKey.h"
#include "SessionContext.h"

#include <string>
#include <vector>

namespace {

// Where the cabinets come from: the user-data cache first, then the installation source, whose
// removable disk may have to be changed.
struct CabinetSources {
  std::string cacheFolder;         // ends in one "\"
  std::string sourceFolder;        // ends in one "\"
  std::string diskPromptTemplate;  // "[1]" stands for a cabinet's own disk name
  bool sourceIsRemovable = false;
  std::string currentLabel;  // volume label of the disk in the source drive
  bool deploymentMode = false;
};

CabinetSources ReadCabinetSources(const CRegistryKey& mainKey) {
  CabinetSources sources;
  sources.sourceFolder = mainKey.GetString(VALUE_SOURCE_DIR);
  sources.cacheFolder = mainKey.GetString(VALUE_USER_DATA_CACHE);
  sources.diskPromptTemplate = mainKey.GetString(VALUE_DISK_PROMPT);
  sources.deploymentMode = mainKey.GetString(VALUE_DEPLOYMENT) == WORD_TRUE;
  sources.sourceIsRemovable = GetRemovableVolumeLabel(sources.sourceFolder, sources.currentLabel);
  sources.sourceFolder = WithOneTrailingSeparator(sources.sourceFolder);
  sources.cacheFolder = WithOneTrailingSeparator(sources.cacheFolder);
  return sources;
}

UINT HaltInstall() {
  WriteLog("", " !=> Halting install");
  return ERROR_INSTALL_USEREXIT;
}

// Records the extracted files under a "Files" key for as long as the recorder lives.
class CFilesRecording {
 public:
  explicit CFilesRecording(CRegistryKey* filesKey) { SetProgressFilesKey(filesKey); }
  ~CFilesRecording() { SetProgressFilesKey(nullptr); }
  CFilesRecording(const CFilesRecording&) = delete;
  CFilesRecording& operator=(const CFilesRecording&) = delete;
};

// The target folder of a cabinet; "" (logged) when its "Folder" names no folder, which would
// otherwise send the files to the root of the current drive.
std::string GetTargetFolder(const CRegistryKey& directories, const CRegistryKey& cabinetKey,
                            const std::string& cabinetName) {
  const std::string target = directories.GetString(cabinetKey.GetString(VALUE_FOLDER));
  if (target.empty()) WriteLog("", " !=> No target folder for %s", cabinetName.c_str());
  return target;
}

// The cabinet file: from the cache when it is there, else from its folder on the source.
std::string LocateCabinet(const CabinetSources& sources, const CRegistryKey& cabinetKey, bool& inCache) {
  const std::string cabName = cabinetKey.GetString(VALUE_CAB_NAME);
  const std::string cached = sources.cacheFolder + cabName;
  inCache = FileExists(cached);
  if (inCache) return cached;
  const std::string onSource = sources.sourceFolder + cabinetKey.GetString(VALUE_SOURCE) + "\\" + cabName;
  if (!FileExists(onSource)) WriteLog("", " !=> Could not locate %s", cabName.c_str());
  return onSource;
}

// Asks for the cabinet's disk until the source drive holds it; a silent installation cannot ask (logged).
PromptAnswer EnsureCabinetDisk(MSIHANDLE session, CabinetSources& sources, const CRegistryKey& cabinetKey) {
  const std::string diskLabel = cabinetKey.GetString(VALUE_DISK_LABEL);
  const std::string diskName = cabinetKey.GetString(VALUE_DISK_PROMPT);
  while (sources.currentLabel != diskLabel) {
    const PromptAnswer answer = PromptForDisk(session, sources.diskPromptTemplate, diskName);
    if (answer == PromptAnswer::NotShown) FailForDiskNobodyCanInsert(diskName, diskLabel);
    if (answer != PromptAnswer::Ok) return answer;
    GetRemovableVolumeLabel(sources.sourceFolder, sources.currentLabel);
  }
  return PromptAnswer::Ok;
}

// The plan that the extraction pass works through.
struct PlannedCabinets {
  std::string mainKeyPath;
  CRegistryKey cabFiles;
  CRegistryKey directories;
  std::vector<std::string> names;  // of the cabinet keys, in extraction order
};

// The planned cabinet key whose "CabName" is the file name, in any case; "" when none is.
std::string FindPlannedCabinetNamed(const PlannedCabinets& plan, const std::string& fileName) {
  for (const std::string& name : plan.names) {
    CRegistryKey candidate;
    if (candidate.Open(plan.cabFiles.GetHandle(), name) &&
        EqualIgnoringCase(candidate.GetString(VALUE_CAB_NAME), fileName)) {
      return name;
    }
  }
  return {};
}

// While one planned cabinet is extracted, finds the next cabinet of its set as the pass finds a
// planned cabinet: in the cache, else in its row's folder on the source, asking for its disk there.
class CNextCabinetFromPlan : public CNextCabinetLocator {
 public:
  CNextCabinetFromPlan(MSIHANDLE session, CabinetSources& sources, const PlannedCabinets& plan)
      : session_(session), sources_(sources), plan_(plan) {
    SetNextCabinetLocator(this);
  }
  ~CNextCabinetFromPlan() override { SetNextCabinetLocator(nullptr); }
  CNextCabinetFromPlan(const CNextCabinetFromPlan&) = delete;
  CNextCabinetFromPlan& operator=(const CNextCabinetFromPlan&) = delete;

  NextCabinetAnswer LocateNextCabinet(const std::string& cabinetName, std::string& cabinetFolder) override;
  // How the disk prompt for the next cabinet was answered, when one stopped the extraction.
  PromptAnswer Stopper() const { return stopper_; }

 private:
  MSIHANDLE session_;
  CabinetSources& sources_;
  const PlannedCabinets& plan_;
  PromptAnswer stopper_ = PromptAnswer::Ok;
};

NextCabinetAnswer CNextCabinetFromPlan::LocateNextCabinet(const std::string& cabinetName, std::string& cabinetFolder) {
  const std::string keyName = FindPlannedCabinetNamed(plan_, cabinetName);
  CRegistryKey cabinetKey;
  if (keyName.empty() || !cabinetKey.Open(plan_.cabFiles.GetHandle(), keyName)) return NextCabinetAnswer::GiveUp;
  if (FileExists(sources_.cacheFolder + cabinetName)) {
    if (cabinetFolder == sources_.cacheFolder) return NextCabinetAnswer::GiveUp;
    cabinetFolder = sources_.cacheFolder;
    return NextCabinetAnswer::TryAgain;
  }
  const std::string sourceFolder = sources_.sourceFolder + cabinetKey.GetString(VALUE_SOURCE) + "\\";
  const bool diskChanges =
      sources_.sourceIsRemovable && sources_.currentLabel != cabinetKey.GetString(VALUE_DISK_LABEL);
  if (diskChanges) {
    stopper_ = EnsureCabinetDisk(session_, sources_, cabinetKey);
    if (stopper_ != PromptAnswer::Ok) return NextCabinetAnswer::Cancel;
  }
  // With the right disk in the drive and the folder tried already, another attempt would fail alike.
  if (!diskChanges && cabinetFolder == sourceFolder) return NextCabinetAnswer::GiveUp;
  cabinetFolder = sourceFolder;
  return NextCabinetAnswer::TryAgain;
}

// Halt: a copy failed or was cancelled (logged); Cancelled: the user cancelled a disk prompt; NoDisk:
// a silent installation needed a disk it could not ask for (logged).
enum class PassStep { Next, Halt, Cancelled, NoDisk };

PassStep StepAfterPrompt(PromptAnswer answer) {
  return answer == PromptAnswer::Cancelled ? PassStep::Cancelled : PassStep::NoDisk;
}

// The cabinet key is only read, and a key opened for reading cannot take a new subkey, so "Files" is
// opened through its full path; otherwise a cabinet extracted for the first time would record nothing
// and its files could never be removed.
std::string FilesKeyPath(const std::string& mainKeyPath, const std::string& cabinetName) {
  return mainKeyPath + "\\" + CabinetKeyPath(cabinetName) + "\\" + KEY_FILES;
}

PassStep ExtractPlannedCabinet(MSIHANDLE session, CabinetSources& sources, const PlannedCabinets& plan,
                               const std::string& cabinetName) {
  CRegistryKey cabinetKey;
  if (!cabinetKey.Open(plan.cabFiles.GetHandle(), cabinetName)) {
    WriteLog("", " !=> Could not open key: %s", cabinetName.c_str());
    WriteSystemErrorLog("", cabinetKey.Error());
    return PassStep::Next;
  }
  const bool serverSide = cabinetKey.GetString(VALUE_PRESELECT) == PRESELECT_SERVER;
  if (cabinetKey.GetString(VALUE_ACTION) != ACTION_EXTRACT || (sources.deploymentMode && serverSide)) {
    return PassStep::Next;
  }
  bool inCache = false;
  const std::string cabinetFile = LocateCabinet(sources, cabinetKey, inCache);
  if (!inCache && sources.sourceIsRemovable) {
    const PromptAnswer answer = EnsureCabinetDisk(session, sources, cabinetKey);
    if (answer != PromptAnswer::Ok) return StepAfterPrompt(answer);
  }
  const std::string target = GetTargetFolder(plan.directories, cabinetKey, cabinetName);
  if (target.empty()) return PassStep::Next;

  CRegistryKeyWriter filesKey(platform::UserHive(), FilesKeyPath(plan.mainKeyPath, cabinetName));
  const CFilesRecording recording(!serverSide && filesKey.IsOpen() ? &filesKey : nullptr);
  CNextCabinetFromPlan nextCabinet(session, sources, plan);
  if (ExtractCabinet(cabinetFile, target, ExtractProgressCallback) != EXTRACT_COPY_FAILED) return PassStep::Next;
  return nextCabinet.Stopper() == PromptAnswer::Ok ? PassStep::Halt : StepAfterPrompt(nextCabinet.Stopper());
}

// A patch places redelivered cabinets in its folders; each copy found is extracted, in folder order,
// and none of their files is recorded.
PassStep ExtractPatchedCabinet(const CRegistryKey& cabFiles, const CRegistryKey& directories,
                               const std::vector<std::string>& patchFolders, const std::string& cabinetName) {
  CRegistryKey cabinetKey;
  if (!cabinetKey.Open(cabFiles.GetHandle(), cabinetName)) return PassStep::Next;
  if (cabinetKey.GetString(VALUE_PATCHING) != WORD_TRUE) return PassStep::Next;
  const std::string cabName = cabinetKey.GetString(VALUE_CAB_NAME);
  for (const std::string& patchFolder : patchFolders) {
    const std::string candidate = patchFolder + cabName;
    if (!FileExists(candidate)) continue;
    const std::string target = GetTargetFolder(directories, cabinetKey, cabinetName);
    if (target.empty()) return PassStep::Next;
    if (ExtractCabinet(candidate, target, ExtractProgressCallback) == EXTRACT_COPY_FAILED) return PassStep::Halt;
  }
  return PassStep::Next;
}

UINT RunPatchPass(const CRegistryKey& mainKey, const CRegistryKey& cabFiles, const CRegistryKey& directories,
                  const std::vector<std::string>& cabinetNames) {
  CRegistryKey patchKey;
  if (!patchKey.Open(mainKey.GetHandle(), KEY_PATCH_FOLDERS)) {
    WriteLog("", " !=> Could not open patch key: %s", KEY_PATCH_FOLDERS);
    WriteSystemErrorLog("", patchKey.Error());
    return ERROR_SUCCESS;
  }
  std::vector<std::string> patchFolders;
  ReadSortedStringValues(patchKey, patchFolders);
  for (const std::string& cabinetName : cabinetNames) {
    if (ExtractPatchedCabinet(cabFiles, directories, patchFolders, cabinetName) == PassStep::Halt) {
      return HaltInstall();
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

UINT ExtractPlannedCabinets(MSIHANDLE session) {
  BeginAction(session, HANDOFF_EXTRACT);
  CRegistryKey mainKey;
  PlannedCabinets plan;  // its keys lie below the main key, so they close first
  if (!OpenHandedOverMainKey(mainKey, plan.mainKeyPath)) return ERROR_SUCCESS;
  CabinetSources sources = ReadCabinetSources(mainKey);
  SetProgressInstallHandle(session);

  if (!plan.cabFiles.Open(mainKey.GetHandle(), KEY_CAB_FILES)) {
    WriteLog("", "Could not open CabFiles sub key: %s", KEY_CAB_FILES);
    WriteSystemErrorLog("", plan.cabFiles.Error());
    return ERROR_SUCCESS;
  }
  ReadSortedStringValues(plan.cabFiles, plan.names);
  if (!plan.directories.Open(mainKey.GetHandle(), KEY_DIRECTORIES)) {
    WriteLog("", "Could not open Directories sub key: %s", KEY_DIRECTORIES);
    WriteSystemErrorLog("", plan.directories.Error());
    return ERROR_SUCCESS;
  }

  for (const std::string& cabinetName : plan.names) {
    const PassStep step = ExtractPlannedCabinet(session, sources, plan, cabinetName);
    if (step == PassStep::Cancelled) return ERROR_INSTALL_USEREXIT;
    if (step == PassStep::NoDisk) return ERROR_INSTALL_FAILURE;
    if (step == PassStep::Halt) return HaltInstall();
  }
  return RunPatchPass(mainKey, plan.cabFiles, plan.directories, plan.names);
}
