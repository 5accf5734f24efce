// The custom actions of moxCabinet, as the installer calls them.
#include "DeploymentActions.h"
#include "MsiApi.h"
#include "PlanningActions.h"
#include "SessionContext.h"

MOX_CUSTOM_ACTION moxDisk1Prompt(MSIHANDLE session) {
  return RunGuarded("moxDisk1Prompt", PromptForFirstDisk, session);
}

MOX_CUSTOM_ACTION moxExtractCab(MSIHANDLE session) {
  return RunGuarded("moxExtractCab", ExtractPlannedCabinets, session);
}

MOX_CUSTOM_ACTION moxInitFolders(MSIHANDLE session) { return RunGuarded("moxInitFolders", InitFolders, session); }

MOX_CUSTOM_ACTION moxRemoveCab(MSIHANDLE session) {
  return RunGuarded("moxRemoveCab", RemoveDeployedCabinets, session);
}

MOX_CUSTOM_ACTION moxSetCabData(MSIHANDLE session) { return RunGuarded("moxSetCabData", PlanCabinets, session); }
