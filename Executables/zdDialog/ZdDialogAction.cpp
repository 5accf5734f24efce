#include "ZdDialogAction.h"

#include "FileSystem.h"
#include "FolderList.h"
#include "InstallerDatabase.h"
#include "PropertyHelpers.h"
#include "RegistryKey.h"
#include "RemoteDlg.h"
#include "SessionContext.h"
#include "SystemError.h"
#include "UserInterface.h"

namespace {

const char MACHINE_RECORD_KEY[] =
    "Software\\[Manufacturer]\\[VELDREGPRODUCTNAME]\\[VELDVERSION]\\[VELDCOOKIE]\\moxCabinet";
const char SOURCE_RESOURCE_LIBRARY[] = "[SourceDir]Support\\Zatkit\\dlls\\MoxZatCustomRes.dll";
const char INSTALLED_RESOURCE_LIBRARY[] = "[INSTALLDIR]MoxZatCustomRes.dll";
const char INSTALLER_WINDOW_CLASS[] = "MsiDialogCloseClass";

// The values directly under the machine's record become properties of the same names; subkeys are
// not visited.
void MirrorMachineRecord() {
  if (!EvaluateCondition("Installed")) return;
  CRegistryKey key;
  const std::string path = FormatText("%s", MACHINE_RECORD_KEY);
  if (!key.OpenInView(platform::MachineHive(), path, MachineKeyView(path))) return;
  std::string name;
  for (uint32_t index = 0; key.EnumValue(index, name); ++index) {
    SetSessionProperty(name, "%s", key.GetString(name).c_str());
  }
  key.Close();
}

enum class TableRead { Read, Absent, BrokenOff };

TableRead ReadFolderTable(MSIHANDLE session, CFolderList& folderList) {
  HandleHolder database(MsiGetActiveDatabase(session));
  if (database.Get() == 0) return TableRead::Absent;
  CViewRows rows;
  if (!rows.Open(database, FOLDER_TABLE_QUERY) || !rows.Execute()) return TableRead::Absent;
  HandleHolder record;
  while (rows.Fetch(record)) folderList.AddRow(record.Get());
  return rows.Failed() ? TableRead::BrokenOff : TableRead::Read;
}

std::string ResourceLibraryPath() {
  const std::string onSource = FormatText("%s", SOURCE_RESOURCE_LIBRARY);
  if (platform::GetPathAttributes(onSource) != platform::INVALID_ATTRIBUTES) return onSource;
  return FormatText("%s", INSTALLED_RESOURCE_LIBRARY);
}

}  // namespace

UINT RunZdDialog(MSIHANDLE session) {
  AttachSession(session);
  WriteLogText("", "________\nzdDialog");
  ResolveSourceUnlessRemoving();
  CFolderList folderList;
  MirrorMachineRecord();
  const TableRead read = ReadFolderTable(session, folderList);
  if (read == TableRead::Absent) return ERROR_SUCCESS;
  // A dialog offering part of the folders would record the choices as complete.
  if (read == TableRead::BrokenOff) return ERROR_INSTALL_FAILURE;
  const platform::ResourceModule resources = platform::LoadResourceModule(ResourceLibraryPath());
  if (resources == nullptr) {
    const uint32_t error = platform::LastSystemError();
    WriteLog("", " !=> Could not load resource dll for zdDialog");
    WriteSystemErrorLog("", error);
    return ERROR_SUCCESS;
  }
  const platform::WindowHandle installerWindow = platform::FindTopLevelWindow(INSTALLER_WINDOW_CLASS);
  const CLibraryTexts texts(resources);
  CRemoteDlg dialog(folderList, texts);
  dialog.SetMessageCaption(GetSessionProperty("ProductName", 260, true));
  // A library without the dialog's template would otherwise leave the install without the user's
  // choices and without a word about why.
  if (dialog.DoModal(session, resources, installerWindow) == -1) {
    const uint32_t error = platform::LastSystemError();
    WriteLog("", " !=> Could not show the folder dialog of zdDialog");
    WriteSystemErrorLog("", error);
  }
  return ERROR_SUCCESS;
}
