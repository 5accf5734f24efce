#include "PathTests.h"

#include "CodePage.h"
#include "FileSystem.h"
#include "PathSeparators.h"

namespace {

constexpr size_t VOLUME_LABEL_CAPACITY = 259;

}  // namespace

bool FolderExists(const std::string& path) {
  const std::string remembered = platform::GetCurrentFolder();
  const bool entered = platform::SetCurrentFolder(path);
  if (entered) {
    platform::SetCurrentFolder(remembered);
  }
  return entered;
}

bool FileExists(const std::string& path) { return platform::CanOpenForReading(path); }

std::string ParentFolderOf(const std::string& path) {
  std::string parent = WithoutTrailingSeparators(path);
  const size_t last = platform::FindLastCharacter(parent, '\\');
  if (last == std::string::npos) {
    return parent;
  }
  parent.erase(last);
  if (!platform::EndsWithCharacter(parent, '\\')) {
    parent += '\\';
  }
  return parent;
}

std::string LastPathComponent(const std::string& path) {
  const std::string trimmed = WithoutTrailingSeparators(path);
  const size_t last = platform::FindLastCharacter(trimmed, '\\');
  return last == std::string::npos ? trimmed : trimmed.substr(last + 1);
}

bool GetRemovableVolumeLabel(const std::string& path, std::string& label) {
  const std::string root = path.substr(0, platform::FindCharacter(path, '\\'));
  const platform::DriveKind kind = platform::GetDriveKind(root);
  if (kind != platform::DriveKind::CdRom && kind != platform::DriveKind::Removable) {
    return false;
  }
  std::string read;
  if (platform::GetVolumeLabel(root, read)) {
    label = read.substr(0, VOLUME_LABEL_CAPACITY);
  }
  return true;
}

bool IsReservedDeviceName(const std::string& element) {
  std::string base = element.substr(0, element.find('.'));
  const size_t end = base.find_last_not_of(' ');
  base.resize(end == std::string::npos ? 0 : end + 1);
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  const bool numbered = base.size() == 4 && base[3] >= '1' && base[3] <= '9';
  return numbered && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0);
}
