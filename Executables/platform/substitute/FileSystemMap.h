// How the simulated file system finds a host path for a Windows path text: drives and shares mapped
// onto host folders (Z: is the host root unless mapped otherwise), media in removable and CD-ROM
// drives, the current folder against which relative paths resolve, and case-insensitive lookup of
// existing names.
#pragma once

#include "FileSystem.h"

#include <string>
#include <vector>

namespace winsim {

// The form in which Windows compares two names: equal folded names are one name. Every letter of the
// active code page folds onto its capital, not those of ASCII alone (é onto É in Windows-1252, ａ onto
// Ａ and α onto Α in Japanese); a two-byte character is folded whole, never by its second byte.
std::string FoldName(const std::string& name);
// The code page FoldName folds in now: a name folded under another may fold otherwise.
unsigned FoldingCodePage();

// An absolute Windows path taken apart: the root ("C:" or "\\server\share", as written) and the
// names below it, with "." and ".." applied.
struct CWindowsPath {
  std::string root;
  std::vector<std::string> names;
};

// Makes a full path of a Windows path text ("/" and "\" both separate; drive-less and drive-relative
// texts resolve against the current folder). False for a text Windows rejects: empty, a name with
// one of <>:"|?* or a control character, or a full path of 260 characters or more.
bool MakeFullPath(const std::string& text, CWindowsPath& full);
// "C:\dir\file", or "C:\" for a root.
std::string FormatWindowsPath(const CWindowsPath& path);

// Whether Windows takes the element for a device: CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case,
// with or without an extension, trailing dots or spaces.
bool IsDeviceName(const std::string& element);
// Whether the path's last element is a device name: opening it reaches the device, not a file.
bool IsDevicePath(const std::string& windowsPath);

// Files that another process holds open allowing others to read only (a loaded library, a drawing
// open in the product): writing, truncating, replacing or deleting them fails with a sharing
// violation. Paths are compared by their full form, ignoring case.
void HoldFile(const std::string& windowsPath);
// The path's full form with its case folded: the one spelling of a file for sharing checks; "" for
// an invalid path.
std::string SharingName(const std::string& windowsPath);
bool IsHeldByAnotherProcess(const std::string& windowsPath);

// The host path of a Windows path text; "" when the text is invalid, its drive or share is not
// mapped, its drive holds no disk, or an element is a device name (no file or folder has one).
// Existing names match case-insensitively; names that do not exist yet keep their case.
std::string ResolveHostPath(const std::string& windowsPath);
// The system error code Windows gives for a path that ResolveHostPath maps nowhere: a bad name, a
// drive that does not exist or holds no disk, a device name on the way.
uint32_t UnresolvedPathError(const std::string& windowsPath);

}  // namespace winsim
