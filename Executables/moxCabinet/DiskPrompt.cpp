#include "CabinetModel.h"
#include "DeploymentActions.h"
#include "InstallerDatabase.h"
#include "Lists.h"
#include "PathTests.h"
#include "PlanningActions.h"
#include "PropertyHelpers.h"
#include "SessionContext.h"

namespace {

enum DiskPromptItem { ITEM_SOURCE_PATH = 0, ITEM_TEMPLATE = 1, ITEM_LABEL = 2, ITEM_DISK_NAME = 3 };

}  // namespace

UINT FailForDiskNobodyCanInsert(const std::string& diskName, const std::string& label) {
  WriteLog("",
           " !=> The disk \"%s\" (volume label %s) is not in the drive, and this installation shows no "
           "dialogs to ask for it; run the installation with a user interface, or from a source that "
           "holds every disk",
           diskName.c_str(), label.c_str());
  return ERROR_INSTALL_FAILURE;
}

UINT PromptForFirstDisk(MSIHANDLE session) {
  BeginAction(session, "moxDisk1Prompt");
  const std::string data = GetSessionProperty(PROPERTY_CUSTOM_ACTION_DATA);
  if (data.empty()) {
    WriteLog("", " !=> CustomActionData not set.");
    return ERROR_SUCCESS;
  }
  const std::string sourcePath = GetListItem(data, ITEM_SOURCE_PATH);
  const std::string promptTemplate = GetListItem(data, ITEM_TEMPLATE);
  const std::string wantedLabel = GetListItem(data, ITEM_LABEL);
  const std::string diskName = GetListItem(data, ITEM_DISK_NAME);

  std::string currentLabel;
  if (!GetRemovableVolumeLabel(sourcePath, currentLabel)) {
    return ERROR_SUCCESS;  // fixed, network and RAM drives carry no disk to ask for
  }
  // Ends only with the right disk or a cancel: an empty drive keeps its earlier label and asks again.
  while (currentLabel != wantedLabel) {
    WriteLog("", "  => Prompting for label %s", wantedLabel.c_str());
    const PromptAnswer answer = PromptForDisk(session, promptTemplate, diskName);
    if (answer == PromptAnswer::NotShown) return FailForDiskNobodyCanInsert(diskName, wantedLabel);
    if (answer == PromptAnswer::Cancelled) {
      return ERROR_INSTALL_USEREXIT;
    }
    GetRemovableVolumeLabel(sourcePath, currentLabel);
  }
  return ERROR_SUCCESS;
}
