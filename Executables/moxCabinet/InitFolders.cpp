#include "CabinetModel.h"
#include "PlanningActions.h"
#include "PropertyHelpers.h"
#include "RegistryKey.h"
#include "SessionContext.h"

namespace {

// A user who runs the product for the first time starts from the machine's record.
void CreateUserCopyWhenMissing(const std::string& path) {
  CRegistryKey existing;
  if (existing.Open(platform::UserHive(), path)) {
    return;
  }
  CRegistryKey machine;
  machine.OpenInView(platform::MachineHive(), path, MachineKeyView(path));
  CRegistryKeyWriter user(platform::UserHive(), path);
  CopyKeyTree(machine, user);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Preselected folders come back from the record; every other folder is recorded as it is now.
void SyncFolders(const CRegistryKey& user, const std::string& serverList, const std::string& clientList) {
  CRegistryKeyWriter directories;
  if (!directories.Open(user.GetHandle(), KEY_DIRECTORIES)) {
    return;
  }
  std::string name;
  uint32_t type = 0;
  for (uint32_t index = 0; directories.EnumValue(index, name, &type); ++index) {
    if (type != platform::REGISTRY_SZ) {
      continue;
    }
    if (Contains(serverList, name) || Contains(clientList, name)) {
      SetSessionProperty(name, "%s", directories.GetString(name).c_str());
    } else {
      // A folder property that holds nothing in this run (for example before costing has set the
      // directories) must not wipe out the folder recorded earlier.
      const std::string current = GetSessionProperty(name);
      if (!current.empty()) directories.SetString(name, current);
    }
  }
}

}  // namespace

UINT InitFolders(MSIHANDLE session) {
  BeginAction(session, "moxInitFolders");
  const std::string path = FormatText("%s", MAIN_KEY_TEMPLATE);
  CreateUserCopyWhenMissing(path);

  CRegistryKey user;
  if (!user.Open(platform::UserHive(), path)) {
    return ERROR_SUCCESS;
  }
  const std::string serverList = user.GetString(VALUE_SELECTED_SERVER);
  const std::string clientList = user.GetString(VALUE_SELECTED_CLIENT);
  SetSessionProperty(PROPERTY_SERVER_PRESELECTED, "%s", serverList.c_str());
  SetSessionProperty(PROPERTY_CLIENT_PRESELECTED, "%s", clientList.c_str());
  SyncFolders(user, serverList, clientList);
  return ERROR_SUCCESS;
}
