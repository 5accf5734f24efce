#include "CabinetModel.h"
#include "PathSeparators.h"
#include "PathTests.h"
#include "PlanningPasses.h"
#include "PropertyHelpers.h"
#include "RegistryKey.h"
#include "SessionContext.h"

#include <vector>

namespace {

struct CSourcePlaces {
  std::string sourceFolder;
  std::string cacheFolder;
  bool deployment = false;
};

// A cabinet needs the source only when it is to be extracted, may be extracted in this mode, and is
// found neither in the user-data cache nor at its place on the source.
bool NeedsSource(const CRegistryKey& cabinetKey, const CSourcePlaces& places) {
  if (cabinetKey.GetString(VALUE_ACTION) != ACTION_EXTRACT) return false;
  if (places.deployment && cabinetKey.GetString(VALUE_PRESELECT) == PRESELECT_SERVER) return false;
  const std::string cabName = cabinetKey.GetString(VALUE_CAB_NAME);
  if (FileExists(places.cacheFolder + cabName)) return false;
  return !FileExists(places.sourceFolder + cabinetKey.GetString(VALUE_SOURCE) + "\\" + cabName);
}

UINT ResolveSourceAgain(const std::string& mainKeyPath) {
  ResolveSourceUnlessRemoving();
  if (!FolderExists(GetSessionProperty(PROPERTY_SOURCE_DIR))) {
    return UserExitMarker;
  }
  CRegistryKeyWriter user(platform::UserHive(), mainKeyPath);
  user.SetString(VALUE_SOURCE_DIR, GetSessionProperty(PROPERTY_SOURCE_DIR));
  return 0;
}

}  // namespace

UINT CheckCabinetSources(const std::string& mainKeyPath) {
  if (mainKeyPath.empty()) {
    WriteLog("", " !=> CustomActionData not set.");
    return 0;
  }
  CRegistryKey mainKey;
  if (!mainKey.Open(platform::UserHive(), mainKeyPath)) {
    WriteLog("", "Could not open main cab key: %s", mainKeyPath.c_str());
    WriteSystemErrorLog("", mainKey.Error());
    return 0;
  }
  CSourcePlaces places;
  places.sourceFolder = WithOneTrailingSeparator(mainKey.GetString(VALUE_SOURCE_DIR));
  places.cacheFolder = WithOneTrailingSeparator(mainKey.GetString(VALUE_USER_DATA_CACHE));
  places.deployment = mainKey.GetString(VALUE_DEPLOYMENT) == WORD_TRUE;

  CRegistryKey cabFiles;
  if (!cabFiles.Open(mainKey.GetHandle(), KEY_CAB_FILES)) {
    WriteLog("", "Could not open CabFiles sub key: %s", KEY_CAB_FILES);
    WriteSystemErrorLog("", cabFiles.Error());
    return 0;
  }
  std::vector<std::string> names;
  ReadSortedStringValues(cabFiles, names);
  for (const std::string& name : names) {
    CRegistryKey cabinetKey;
    if (cabinetKey.Open(cabFiles.GetHandle(), name) && NeedsSource(cabinetKey, places)) {
      return ResolveSourceAgain(mainKeyPath);
    }
  }
  return 0;
}
