// The deferred actions that deploy and remove the planned content cabinets. Both read nothing but
// CustomActionData, the path of the main key below HKEY_CURRENT_USER, and work from the record there.
#pragma once

#include "MsiApi.h"
#include "RegistryKey.h"

#include <string>
#include <vector>

// moxExtractCab: extracts every cabinet planned for extraction from the user-data cache or the
// source (prompting for its disk, also for the planned cabinet a set continues in), records each file
// under the cabinet's "Files" key, then extracts the cabinets a patch redelivered.
// ERROR_INSTALL_USEREXIT when a disk prompt or a copy is cancelled or a copy fails;
// ERROR_INSTALL_FAILURE when a silent installation needs a disk that is not in the drive.
UINT ExtractPlannedCabinets(MSIHANDLE session);

// moxRemoveCab: deletes the recorded files of every cabinet planned for removal, clears the records
// and prunes the emptied deployment folders. ERROR_INSTALL_USEREXIT when the user cancels.
UINT RemoveDeployedCabinets(MSIHANDLE session);

// Opens the user's main key named by CustomActionData (its path comes back too) for reading; logs why
// when it cannot.
bool OpenHandedOverMainKey(CRegistryKey& mainKey, std::string& mainKeyPath);
// A silent installation shows no disk prompt, so asking again would never end: logs which disk is
// missing and what to do, and returns ERROR_INSTALL_FAILURE.
UINT FailForDiskNobodyCanInsert(const std::string& diskName, const std::string& label);
// Deletes one file with its log lines, clearing the read-only attribute first when asked.
bool DeleteFileLogged(const std::string& path, bool clearReadOnly);
// Appends the full paths of the folder's subfolders, each before its own subfolders when recursive.
void ListSubfolders(const std::string& folder, bool recursive, std::vector<std::string>& list);
// Removes the folder and its subfolders as far as they are empty; whether the folder itself went.
bool RemoveEmptyFolderTree(const std::string& folder);
