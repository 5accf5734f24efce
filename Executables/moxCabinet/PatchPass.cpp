#include "CabinetModel.h"
#include "FeatureExpressions.h"
#include "InstallerDatabase.h"
#include "Lists.h"
#include "PlanningPasses.h"
#include "PropertyHelpers.h"
#include "RegistryKey.h"
#include "SessionContext.h"

#include <algorithm>

namespace {

constexpr const char* FEATURE_FILES_QUERY =
    "SELECT `File`.`FileName` FROM `File`,`FeatureComponents` WHERE `File`.`Component_`=`FeatureComponents`.`Component_` "
    "AND `FeatureComponents`.`Feature_`=?";

// A File table name may come as "short|long"; the cabinet keys carry the long name.
std::string LongFileName(const std::string& fileName) {
  const size_t bar = fileName.find('|');
  return bar == std::string::npos ? fileName : fileName.substr(bar + 1);
}

// False when the feature's files could not be read in full.
bool MarkRedeliveredCabinets(MSIHANDLE session, MSIHANDLE database, MSIHANDLE parameters, const std::string& feature,
                             CRegistryKey& cabFiles, uint32_t& extractTotal) {
  CViewRows rows;
  if (!rows.Open(database, FEATURE_FILES_QUERY)) {
    WriteLog("", " !=> Failed to open view: %s", FEATURE_FILES_QUERY);
    return true;
  }
  RecordSetString(parameters, 1, "%s", feature.c_str());
  rows.Execute(parameters);
  HandleHolder row;
  while (rows.Fetch(row)) {
    CRegistryKeyWriter cabinetKey;
    if (!cabinetKey.Open(cabFiles.GetHandle(), LongFileName(RecordGetString(row, 1)))) {
      continue;
    }
    const std::string word = DecideCabinetAction(session, cabinetKey.GetString(VALUE_FEATURE_ASSOCIATION), true);
    if (word == ACTION_EXTRACT) {
      cabinetKey.SetString(VALUE_PATCHING, WORD_TRUE);
      AddToProgressTotal(extractTotal, cabinetKey.GetDword(VALUE_COST));
    }
  }
  return !rows.Failed();
}

}  // namespace

bool RunPatchPass(MSIHANDLE session, MSIHANDLE database, uint32_t& extractTotal) {
  HandleHolder parameters(MsiCreateRecord(1));
  const std::string list = GetSessionProperty(PROPERTY_PATCH_FEATURES);

  CRegistryKey cabFiles;
  if (!cabFiles.Open(platform::UserHive(), FormatText("%s\\%s", MAIN_KEY_TEMPLATE, KEY_CAB_FILES))) {
    WriteLog("", " !=> For patching, could not open %s\\%s", MAIN_KEY_TEMPLATE, KEY_CAB_FILES);
    WriteSystemErrorLog("", cabFiles.Error());
    return true;
  }
  CRegistryKeyWriter patchFolders;
  if (!patchFolders.Open(platform::UserHive(), FormatText("%s\\%s", MAIN_KEY_TEMPLATE, KEY_PATCH_FOLDERS))) {
    WriteLog("", " !=> Failed to open %s\\%s", MAIN_KEY_TEMPLATE, KEY_PATCH_FOLDERS);
    WriteSystemErrorLog("", patchFolders.Error());
    return true;
  }
  const int count = CountListItems(list);
  for (int i = 0; i < count; ++i) {
    std::string item = GetListItem(list, i);
    std::replace(item.begin(), item.end(), ',', ';');
    const std::string feature = GetListItem(item, 0);
    const std::string folderProperty = GetListItem(item, 1);
    patchFolders.SetString(FormatIndexValueName(static_cast<unsigned>(i)), GetSessionProperty(folderProperty));
    if (!MarkRedeliveredCabinets(session, database, parameters, feature, cabFiles, extractTotal)) return false;
  }
  return true;
}
