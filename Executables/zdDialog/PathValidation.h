// Checks of the folder paths the user chose, run when the folder dialog is accepted.
#pragma once

#include "DialogTexts.h"
#include "FolderList.h"
#include "UserInterface.h"

#include <string>

enum : int {
  PATH_OK = 0,
  PATH_TOO_LONG = 27,
  PATH_INVALID = 57,
  PATH_EMPTY = 58,
};

constexpr size_t MAX_FOLDER_PATH = 260;
// The longest folder path that Windows' CreateDirectoryA creates.
constexpr size_t MAX_CREATABLE_FOLDER_PATH = 247;

// Set once the user has answered Yes to the drive-letter warning in this process.
extern bool DriveWarningAccepted;

// The syntax check of one path; logs the reason of a refusal.
int ValidateFolderPath(const std::string& text);

// Whether a file can be created in the folder.
bool IsFolderWritable(const std::string& path);

// Checks every server and client row in list order, asking the user through prompts (message boxes
// with caption). False when the dialog is to stay open.
bool ValidateRows(CFolderList& folderList, platform::IUserPrompts& prompts, const std::string& caption,
                  const IDialogTexts& texts);
