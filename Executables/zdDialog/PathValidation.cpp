#include "PathValidation.h"

#include "CodePage.h"
#include "FileSystem.h"
#include "PathSeparators.h"
#include "SessionContext.h"

#include <algorithm>

bool DriveWarningAccepted = false;

namespace {

const char FORBIDDEN_CHARACTERS[] = "/*?\"<>|";

int ValidateDrivePath(const std::string& text) {
  const size_t firstNonLetter = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  if (text[0] == ':' || text[firstNonLetter] != ':') {
    WriteLog("", " !=> %s has a colon out of place", text.c_str());
    return PATH_INVALID;
  }
  return PATH_OK;
}

size_t CountBackslashPairs(const std::string& text) {
  size_t pairs = 0;
  for (size_t at = text.find("\\\\"); at != std::string::npos; at = text.find("\\\\", at + 2)) ++pairs;
  return pairs;
}

int ValidateNetworkPath(const std::string& text) {
  if (text.compare(0, 2, "\\\\") != 0) {
    WriteLog("", " !=> %s does not contain a colon nor does it start with a \\\\", text.c_str());
    return PATH_INVALID;
  }
  if (CountBackslashPairs(text) > 1) {
    WriteLog("", " !=> %s contains too many \\\\s", text.c_str());
    return PATH_INVALID;
  }
  return PATH_OK;
}

bool HasSpaceNextToBackslash(const std::string& path) {
  return path.find("\\ ") != std::string::npos || path.find(" \\") != std::string::npos;
}

bool ExistsAt(const std::string& path) { return platform::GetPathAttributes(path) != platform::INVALID_ATTRIBUTES; }

// The path itself or the closest folder above it that exists; where nothing above exists, the
// shortest candidate reached.
std::string NearestExistingFolder(const std::string& path) {
  std::string candidate = path;
  while (!ExistsAt(candidate) && path.size() > 2) {
    const size_t lastBackslash = platform::FindLastCharacter(candidate, '\\');
    if (lastBackslash == std::string::npos) break;
    candidate.erase(lastBackslash);
  }
  return candidate;
}

std::string LoadTextOrEmpty(const IDialogTexts& texts, unsigned id) {
  std::string text;
  texts.LoadText(id, text);
  return text;
}

int ShowRowMessage(platform::IUserPrompts& prompts, const std::string& caption, const IDialogTexts& texts, unsigned id,
                   const std::string& title, unsigned buttons) {
  return prompts.ShowMessage(InsertTitle(LoadTextOrEmpty(texts, id), title), caption, buttons | MB_ICONWARNING);
}

enum class RowCheck { Passed, Refused };

RowCheck CheckServerFolder(CFolderRow& row, const std::string& path, platform::IUserPrompts& prompts,
                           const std::string& caption, const IDialogTexts& texts) {
  if (!IsFolderWritable(NearestExistingFolder(path))) {
    ShowRowMessage(prompts, caption, texts, TEXT_NOT_WRITABLE, row.title, MB_OK);
    return RowCheck::Refused;
  }
  if (IsFolderWritable(path)) {
    const int answer = ShowRowMessage(prompts, caption, texts, TEXT_FOLDER_EXISTS, row.title, MB_YESNOCANCEL);
    if (answer == IDCANCEL) return RowCheck::Refused;
    if (answer == IDNO) row.flags &= ~ROW_OVERWRITE;
  }
  return RowCheck::Passed;
}

// Windows creates no folder whose path has 248 characters or more (room stays for an 8.3 name below
// it), so the content could never be placed there, on this computer or on a client.
bool IsTooDeepForAFolder(const std::string& path) {
  if (WithoutTrailingSeparators(path).size() <= MAX_CREATABLE_FOLDER_PATH) return false;
  WriteLog("", " !=> %s exceeds %d characters for a folder", path.c_str(), static_cast<int>(MAX_CREATABLE_FOLDER_PATH));
  return true;
}

// A resource library without the text of a newer message gives the general one for a bad path.
int ShowFolderTooDeepMessage(platform::IUserPrompts& prompts, const std::string& caption, const IDialogTexts& texts,
                             const std::string& title) {
  std::string text;
  const unsigned id = texts.LoadText(TEXT_FOLDER_TOO_DEEP, text) ? TEXT_FOLDER_TOO_DEEP : TEXT_INVALID_PATH;
  return ShowRowMessage(prompts, caption, texts, id, title, MB_OK);
}

RowCheck CheckRow(CFolderRow& row, bool& driveSeen, platform::IUserPrompts& prompts, const std::string& caption,
                  const IDialogTexts& texts) {
  const bool server = row.Has(ROW_SERVER);
  if (server) row.flags |= ROW_OVERWRITE;
  const std::string& path = server ? row.serverPath : row.clientPath;
  if (path.size() > MAX_FOLDER_PATH || ValidateFolderPath(path) != PATH_OK || HasSpaceNextToBackslash(path)) {
    ShowRowMessage(prompts, caption, texts, TEXT_INVALID_PATH, row.title, MB_OK);
    return RowCheck::Refused;
  }
  if (IsTooDeepForAFolder(path)) {
    ShowFolderTooDeepMessage(prompts, caption, texts, row.title);
    return RowCheck::Refused;
  }
  if (server && path.size() > 1 && path[1] == ':') driveSeen = true;
  if (row.Has(ROW_OVERWRITE)) return CheckServerFolder(row, path, prompts, caption, texts);
  return RowCheck::Passed;
}

}  // namespace

int ValidateFolderPath(const std::string& text) {
  if (text.empty()) {
    WriteLog("", " !=> %s is NULL", text.c_str());
    return PATH_EMPTY;
  }
  if (text.size() > MAX_FOLDER_PATH) {
    WriteLog("", " !=> %s exceeds %d characters", text.c_str(), static_cast<int>(MAX_FOLDER_PATH));
    return PATH_TOO_LONG;
  }
  if (text.find_first_of(FORBIDDEN_CHARACTERS) != std::string::npos) {
    WriteLog("", " !=> %s Contains one of %s", text.c_str(), FORBIDDEN_CHARACTERS);
    return PATH_INVALID;
  }
  const auto colons = std::count(text.begin(), text.end(), ':');
  if (colons > 1) {
    WriteLog("", " !=> %s Contains too many colons", text.c_str());
    return PATH_INVALID;
  }
  return colons == 1 ? ValidateDrivePath(text) : ValidateNetworkPath(text);
}

bool IsFolderWritable(const std::string& path) {
  std::string folder = WithoutTrailingSeparators(path);
  // A bare drive stands for its root here, not for the drive's current folder.
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';
  const std::string probe = platform::CreateUniqueFile(folder, "DEP");
  if (probe.empty()) return false;
  platform::RemoveFile(probe);
  return true;
}

bool ValidateRows(CFolderList& folderList, platform::IUserPrompts& prompts, const std::string& caption,
                  const IDialogTexts& texts) {
  bool driveSeen = false;
  for (CFolderRow& row : folderList.Rows()) {
    if (row.Has(ROW_NONE)) continue;
    if (CheckRow(row, driveSeen, prompts, caption, texts) == RowCheck::Refused) return false;
  }
  if (driveSeen && !DriveWarningAccepted) {
    std::string warning;
    texts.LoadText(TEXT_DRIVE_WARNING, warning);
    if (prompts.ShowMessage(warning, caption, MB_YESNO | MB_ICONWARNING) != IDYES) return false;
    DriveWarningAccepted = true;
  }
  return true;
}
