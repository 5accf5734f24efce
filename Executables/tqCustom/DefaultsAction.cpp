#include "DefaultsAction.h"

#include "AnsiText.h"
#include "KeyFile.h"
#include "Lists.h"
#include "PropertyHelpers.h"
#include "SessionContext.h"

#include <optional>

namespace {

const char* const VERBATIM_DEFAULTS[] = {"TQCONTENTTYPE", "TQDEFAULTTEMPLATE", "TQDEFAULTTEMPLATESHEET",
                                         "TQSAMPLEPALETTECATFOLDER", "TQDEFAULTCATALOG"};
const char LAUNCH_PROFILE_PROPERTY[] = "TQLAUNCHPROFILENAME";
constexpr int LAUNCH_PROFILE_ITEM = 5;

bool IsFeatureChosen(const std::string& feature) {
  return FeatureStateIs(feature, true, INSTALLSTATE_LOCAL) || FeatureStateIs(feature, false, INSTALLSTATE_LOCAL) ||
         FeatureStateIs(feature, true, INSTALLSTATE_ADVERTISED);
}

std::optional<std::string> FirstChosenFeature(const std::string& order) {
  const int candidates = CountListItems(order);
  for (int i = 0; i < candidates; ++i) {
    const std::string feature = GetListItem(order, i);
    if (IsFeatureChosen(feature)) return feature;
  }
  return std::nullopt;
}

void SetDefaultsOf(const std::string& feature) {
  const std::string defaults = GetSessionProperty(InUpperCase(feature) + "_TQDEFAULTS", 260, true);
  int item = 0;
  for (const char* property : VERBATIM_DEFAULTS) {
    SetSessionProperty(property, "%s", GetListItem(defaults, item++).c_str());
  }
  const std::string launchProfile = GetListItem(defaults, LAUNCH_PROFILE_ITEM);
  if (!launchProfile.empty()) {
    SetSessionProperty(LAUNCH_PROFILE_PROPERTY, "%s", FormatText("%s", launchProfile.c_str()).c_str());
  }
}

}  // namespace

bool FeatureStateIs(const std::string& feature, bool useActionState, int state) {
  return EvaluateCondition("%c%s = %d", useActionState ? '&' : '!', feature.c_str(), state);
}

UINT RunSetDefaults(MSIHANDLE session) {
  WriteLogText("", "______________\ntqSetDefaults()");
  AttachSession(session);
  const std::string order = GetSessionProperty("DEFAULTFEATUREORDER", 260, true);
  if (const std::optional<std::string> feature = FirstChosenFeature(order)) SetDefaultsOf(*feature);
  wexWriteFennKeyfile();
  return ERROR_SUCCESS;
}
