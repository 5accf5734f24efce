#include "CabinetModel.h"
#include "DeploymentActions.h"
#include "FileSystem.h"
#include "InstallerDatabase.h"
#include "PathSeparators.h"
#include "PathTests.h"
#include "PropertyHelpers.h"
#include "RegistryKey.h"
#include "SessionContext.h"
#include "SystemError.h"

#include <string>
#include <vector>

namespace {

// The user's own folder is never pruned, even when it is empty.
constexpr const char* PERSONAL_FOLDER = "PersonalFolder";

// A symbolic link or junction leads out of the deployment folders: pruning neither enters nor
// removes one.
bool IsLink(uint32_t attributes) {
  return attributes != platform::INVALID_ATTRIBUTES && (attributes & platform::ATTRIBUTE_REPARSE_POINT) != 0;
}

bool RemoveFolderUnlessLink(const std::string& folder) {
  return !IsLink(platform::GetPathAttributes(folder)) && platform::RemoveEmptyFolder(folder);
}

bool IsEmptyFolder(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  return platform::ListFolder(folder, entries) && entries.empty();
}

// Windows keeps a read-only folder even when it is empty. Someone made it so on purpose, so it stays,
// and the log names it so that nobody takes it for a leftover of a failed removal.
bool PruneFolder(const std::string& folder) {
  if (RemoveFolderUnlessLink(folder)) return true;
  const uint32_t attributes = platform::GetPathAttributes(folder);
  if (attributes != platform::INVALID_ATTRIBUTES && !IsLink(attributes) &&
      (attributes & platform::ATTRIBUTE_READONLY) != 0 && IsEmptyFolder(folder)) {
    WriteLog("", "     !=> Kept read-only folder %s", folder.c_str());
  }
  return false;
}

std::vector<std::string> CollectValueNames(const CRegistryKey& key) {
  std::vector<std::string> names;
  std::string name;
  for (uint32_t index = 0; key.EnumValue(index, name); ++index) names.push_back(name);
  return names;
}

// From now on every action-data message of this action moves the progress bar by one tick.
void AnnounceTickPerFile(MSIHANDLE session) {
  HandleHolder record(MsiCreateRecord(3));
  RecordSetInteger(record, 1, 1);
  RecordSetInteger(record, 2, 1);
  RecordSetInteger(record, 3, 1);
  MsiProcessMessage(session, INSTALLMESSAGE_PROGRESS, record);
}

enum class RemovalStep { Next, Cancelled };

// Deletes the recorded files of one cabinet and clears its record; a cancel leaves the record whole.
RemovalStep RemoveRecordedFiles(MSIHANDLE session, MSIHANDLE actionData, CRegistryKey& cabinetKey,
                                const std::string& cabinetName) {
  CRegistryKeyEraser filesKey;
  if (!filesKey.Open(cabinetKey.GetHandle(), KEY_FILES)) {
    WriteLog("", " !=> Could not open %s key under %s", KEY_FILES, cabinetName.c_str());
    WriteSystemErrorLog("", filesKey.Error());
    return RemovalStep::Next;
  }
  for (const std::string& path : CollectValueNames(filesKey)) {
    RecordSetString(actionData, 1, "%s", path.c_str());
    if (MsiProcessMessage(session, INSTALLMESSAGE_ACTIONDATA, actionData) == IDCANCEL) return RemovalStep::Cancelled;
    DeleteFileLogged(path, true);
    RemoveFolderUnlessLink(ParentFolderOf(path));
  }
  filesKey.DeleteAllValues();
  return RemovalStep::Next;
}

RemovalStep RemoveCabinets(MSIHANDLE session, const CRegistryKey& mainKey) {
  CRegistryKey cabFiles;
  if (!cabFiles.Open(mainKey.GetHandle(), KEY_CAB_FILES)) {
    WriteLog("", " !=> Could not open CabKeys");
    WriteSystemErrorLog("", cabFiles.Error());
    return RemovalStep::Next;
  }
  HandleHolder actionData(MsiCreateRecord(1));
  std::string cabinetName;
  for (uint32_t index = 0; cabFiles.EnumSubkey(index, cabinetName); ++index) {
    CRegistryKey cabinetKey;
    if (!cabinetKey.Open(cabFiles.GetHandle(), cabinetName)) {
      WriteLog("", " !=> Could not open cab key: %s", cabinetName.c_str());
      WriteSystemErrorLog("", cabinetKey.Error());
      continue;
    }
    if (cabinetKey.GetString(VALUE_ACTION) != ACTION_REMOVE) continue;
    if (RemoveRecordedFiles(session, actionData, cabinetKey, cabinetName) == RemovalStep::Cancelled) {
      return RemovalStep::Cancelled;
    }
  }
  return RemovalStep::Next;
}

void PruneDeploymentFolders(const CRegistryKey& mainKey) {
  CRegistryKey directories;
  if (!directories.Open(mainKey.GetHandle(), KEY_DIRECTORIES)) return;
  std::string name;
  uint32_t type = 0;
  for (uint32_t index = 0; directories.EnumValue(index, name, &type); ++index) {
    if (name == PERSONAL_FOLDER || type != platform::REGISTRY_SZ) continue;
    const std::string folder = directories.GetString(name);
    WriteLog("", "  => Removing %s directory: %s", name.c_str(), folder.c_str());
    RemoveEmptyFolderTree(folder);
  }
}

}  // namespace

UINT RemoveDeployedCabinets(MSIHANDLE session) {
  BeginAction(session, HANDOFF_REMOVE);
  std::string mainKeyPath;
  CRegistryKey mainKey;
  if (!OpenHandedOverMainKey(mainKey, mainKeyPath)) return ERROR_SUCCESS;
  AnnounceTickPerFile(session);
  if (RemoveCabinets(session, mainKey) == RemovalStep::Cancelled) return ERROR_INSTALL_USEREXIT;
  PruneDeploymentFolders(mainKey);
  return ERROR_SUCCESS;
}

bool OpenHandedOverMainKey(CRegistryKey& mainKey, std::string& mainKeyPath) {
  mainKeyPath = GetSessionProperty(PROPERTY_CUSTOM_ACTION_DATA);
  if (mainKeyPath.empty()) {
    WriteLog("", " !=> CustomActionData not set.");
    return false;
  }
  if (!mainKey.Open(platform::UserHive(), mainKeyPath)) {
    WriteLog("", "Could not open main cab key: %s", mainKeyPath.c_str());
    WriteSystemErrorLog("", mainKey.Error());
    return false;
  }
  return true;
}

bool DeleteFileLogged(const std::string& path, bool clearReadOnly) {
  const uint32_t attributes = platform::GetPathAttributes(path);
  if (clearReadOnly && attributes != platform::INVALID_ATTRIBUTES && (attributes & platform::ATTRIBUTE_READONLY) != 0) {
    platform::SetPathAttributes(path, platform::ATTRIBUTE_NORMAL);
  }
  WriteLog("", "    => Deleting %s", path.c_str());
  if (platform::RemoveFile(path)) return true;
  const uint32_t error = platform::LastSystemError();
  WriteLog("", "     !=> Failed to delete %s", path.c_str());
  WriteSystemErrorLog("", error);
  return false;
}

void ListSubfolders(const std::string& folder, bool recursive, std::vector<std::string>& list) {
  const std::string base = WithOneTrailingSeparator(folder);
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(base, entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    if (!entry.isFolder || IsLink(entry.attributes)) continue;
    const std::string subfolder = base + entry.name;
    list.push_back(subfolder);
    if (recursive) ListSubfolders(subfolder, true, list);
  }
}

bool RemoveEmptyFolderTree(const std::string& folder) {
  const uint32_t attributes = platform::GetPathAttributes(folder);
  if (attributes == platform::INVALID_ATTRIBUTES || IsLink(attributes)) return false;
  std::vector<std::string> subfolders;
  ListSubfolders(folder, true, subfolders);
  for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) PruneFolder(*it);
  return PruneFolder(folder);
}
