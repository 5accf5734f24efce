/*
 * Maps Windows path texts onto host paths for a simulated Windows file system, keeping all of its
 * state in one process-wide object guarded by a single mutex: the drive table, the temp and
 * current folders, the held-file names and a folder index. MakeFullPath turns a text into a root
 * and a list of names, resolving it against the current folder. ResolveHostPath then walks those
 * names from the drive's host folder, matching each existing entry case-insensitively and
 * appending the remaining names as written. Code that already holds the mutex calls
 * MakeFullPathUnlocked, because std::mutex cannot be locked twice by one thread. The sim functions
 * configure drives, media and the temp folder, and the platform functions answer queries.
 */
#include "FileSystemMap.h"
#include "CodePage.h"
#include "FolderIndex.h"
#include "LastError.h"
#include "Simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace winsim {

namespace {

// MakeFullPath rejects a formatted full path whose length is this value or more.
const size_t kMaxPath = 260;
// HostToWindows puts this prefix on host paths, and Reset maps this drive onto the host root "/".
const char kHostRootDrive[] = "Z:";

// A drive is either a fixed mapping onto hostFolder, or, when takesMedia is set, a sequence of
// disks in which currentDisk selects the one inserted; label is used only in the first case.
struct CDrive {
  std::string hostFolder;
  platform::DriveKind kind = platform::DriveKind::Fixed;
  std::string label;
  bool takesMedia = false;
  std::vector<std::pair<std::string, std::string>> disks;  // host folder ("" for none) and label
  size_t currentDisk = 0;

  // The host folder of the drive's root; "" when a media drive holds no disk.
  std::string RootFolder() const {
    if (!takesMedia) return hostFolder;
    return currentDisk < disks.size() ? disks[currentDisk].first : std::string();
  }
  bool HasDisk() const { return !takesMedia || !RootFolder().empty(); }
  // For a media drive SetMedia always leaves at least one disk and AdvanceMedia keeps currentDisk
  // below the count, so the index stays in range.
  std::string Label() const { return takesMedia ? disks[currentDisk].second : label; }
};

std::string HostToWindows(const std::string& hostPath) {
  std::string windows = kHostRootDrive;
  for (char c : hostPath) windows += (c == '/') ? '\\' : c;
  return windows;
}

// Ends with a backslash, for example "/tmp" becomes "Z:\tmp\".
std::string DefaultTempFolder() {
  std::error_code error;
  std::string host = std::filesystem::temp_directory_path(error).string();
  if (error || host.empty()) host = "/tmp";
  std::string windows = HostToWindows(host);
  if (windows.back() != '\\') windows += '\\';
  return windows;
}

// No trailing backslash, for example "Z:\work", except at the root, where "Z:" alone would mean
// drive-relative.
std::string DefaultCurrentFolder() {
  std::error_code error;
  std::string host = std::filesystem::current_path(error).string();
  if (error || host.empty()) host = "/";
  std::string windows = HostToWindows(host);
  if (windows == "Z:\\") return windows;
  if (windows.back() == '\\') windows.pop_back();
  return windows;
}

// The public fields are touched only with Mutex() held, and each function here takes that lock
// before reading or writing them.
class CFileSystemState {
 public:
  CFileSystemState() { Reset(); }

  std::mutex& Mutex() { return mutex_; }

  void Reset() {
    drives_.clear();
    // Drops every other mapping and leaves Z: as a fixed drive on the host root with no label.
    drives_[kHostRootDrive] = CDrive{"/", platform::DriveKind::Fixed, "", false, {}, 0};
    tempFolder_ = DefaultTempFolder();
    currentFolder_ = DefaultCurrentFolder();
    heldFiles_.clear();
    folderIndex_.Clear();
  }

  // Keys are folded, so "c:" and "C:" name one drive; a missing entry is created with CDrive
  // defaults, which SetMedia uses to recognise a new drive.
  CDrive& ProvideDrive(const std::string& root) { return drives_[FoldName(root)]; }
  const CDrive* FindDrive(const std::string& root) const {
    auto found = drives_.find(FoldName(root));
    return found == drives_.end() ? nullptr : &found->second;
  }
  // Steps every media drive at once.
  void AdvanceMedia() {
    for (auto& entry : drives_) {
      CDrive& drive = entry.second;
      // With no further disk in the sequence the last one stays in the drive.
      if (drive.takesMedia && drive.currentDisk + 1 < drive.disks.size()) ++drive.currentDisk;
    }
  }

  std::string tempFolder_;
  std::string currentFolder_;
  std::set<std::string> heldFiles_;  // upper-case full Windows paths
  CFolderIndex folderIndex_;

 private:
  std::mutex mutex_;
  std::map<std::string, CDrive> drives_;  // by upper-case root: "C:", "\\SERVER\SHARE"
};

// Function-local static, built on first use; C++ makes that initialisation thread-safe.
CFileSystemState& State() {
  static CFileSystemState state;
  return state;
}

// Separators are absent because callers split on "\" (and "/" is already replaced) before checking
// names.
bool IsInvalidNameChar(char c) {
  return static_cast<unsigned char>(c) < 32 || std::string("<>:\"|?*").find(c) != std::string::npos;
}

// Checks characters, not bytes: the second byte of a two-byte character may equal "|" (7C).
bool HasInvalidNameChar(const std::string& name) {
  for (size_t at = 0; at < name.size(); at += platform::IsLeadByte(name[at]) ? 2 : 1) {
    if (IsInvalidNameChar(name[at])) return true;
  }
  return false;
}

// Applies the names of a "\"-separated text to names: "." stays, ".." goes up (never above the
// root), trailing dots and spaces of a name are dropped as Windows drops them.
bool AppendNames(const std::string& text, std::vector<std::string>& names) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = platform::FindCharacter(text, '\\', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    start = end + 1;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    if (name != ".") {
      size_t kept = name.find_last_not_of(". ");
      name.resize(kept == std::string::npos ? 0 : kept + 1);
    }
    if (name.empty() || name == ".") continue;
    if (HasInvalidNameChar(name)) return false;
    names.push_back(std::move(name));
  }
  return true;
}

// Only checks the shape "X:"; what follows may be anything.
bool IsDriveLetterPrefix(const std::string& text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// Splits "\\server\share\rest" into its root and the rest; false without a server and share.
bool SplitShare(const std::string& text, std::string& root, std::string& rest) {
  size_t serverEnd = text.find('\\', 2);
  if (serverEnd == std::string::npos || serverEnd == 2) return false;
  size_t shareEnd = text.find('\\', serverEnd + 1);
  if (shareEnd == serverEnd + 1) return false;
  root = text.substr(0, shareEnd);
  rest = shareEnd == std::string::npos ? std::string() : text.substr(shareEnd);
  return true;
}

// The current folder is either a share path or a drive letter followed by its names; the root is
// kept as stored.
bool SplitCurrentFolder(CWindowsPath& current) {
  std::string folder = State().currentFolder_;
  current = CWindowsPath{};
  std::string rest;
  if (folder.compare(0, 2, "\\\\") == 0) {
    if (!SplitShare(folder, current.root, rest)) return false;
  } else {
    current.root = folder.substr(0, 2);
    rest = folder.substr(2);
  }
  return AppendNames(rest, current.names);
}

// The caller must hold the mutex. For example, with the current folder "C:\work", "c:sub" gives
// C:\work\sub, "D:sub" gives D:\sub because the current folder is on another drive, "\x" gives
// C:\x, and "x" gives C:\work\x. A drive-less text fails when the current folder cannot be split.
bool MakeFullPathUnlocked(const std::string& text, CWindowsPath& full) {
  std::string path(text);
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.empty()) return false;
  full = CWindowsPath{};
  std::string rest;
  if (path.compare(0, 2, "\\\\") == 0) {
    if (!SplitShare(path, full.root, rest)) return false;
  } else if (IsDriveLetterPrefix(path)) {
    full.root = path.substr(0, 2);
    full.root[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(full.root[0])));
    rest = path.substr(2);
    CWindowsPath current;
    bool relative = rest.empty() || rest[0] != '\\';
    if (relative && SplitCurrentFolder(current) && FoldName(current.root) == full.root) full.names = current.names;
  } else {
    if (!SplitCurrentFolder(full)) return false;
    if (path[0] == '\\') full.names.clear();
    rest = path;
  }
  if (!AppendNames(rest, full.names)) return false;
  // The length is measured on the formatted result, so "C:\a\..\b" counts as "C:\b".
  return FormatWindowsPath(full).size() < kMaxPath;
}

// The entry of hostFolder whose name equals name ignoring case; the exact name wins.
std::string MatchEntry(const std::string& hostFolder, const std::string& name) {
  struct stat info {};
  // lstat, so an exact name that is a dangling symbolic link still matches without a folder
  // lookup.
  if (::lstat((hostFolder + "/" + name).c_str(), &info) == 0) return name;
  // Returns "" when no entry folds to the same name.
  return State().folderIndex_.FindEntry(hostFolder, FoldName(name));
}

}  // namespace

// Only the part before the first dot counts, with trailing spaces trimmed: "com1 .txt" gives
// "COM1" and is a device, while "COM0" and "CONX" are not.
bool IsDeviceName(const std::string& element) {
  std::string base = FoldName(element.substr(0, element.find('.')));
  const size_t end = base.find_last_not_of(' ');
  base.resize(end == std::string::npos ? 0 : end + 1);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  const bool numbered = base.size() == 4 && base[3] >= '1' && base[3] <= '9';
  return numbered && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0);
}

bool IsDevicePath(const std::string& windowsPath) {
  CWindowsPath full;
  return MakeFullPath(windowsPath, full) && !full.names.empty() && IsDeviceName(full.names.back());
}

// Example: "c:\Dir\..\a.txt" gives "C:\A.TXT", so different spellings of one file compare equal.
std::string SharingName(const std::string& windowsPath) {
  CWindowsPath full;
  return MakeFullPath(windowsPath, full) ? FoldName(FormatWindowsPath(full)) : std::string();
}

void HoldFile(const std::string& windowsPath) {
  // SharingName is called before taking the lock because MakeFullPath locks the same mutex.
  const std::string name = SharingName(windowsPath);
  if (name.empty()) return;
  std::lock_guard<std::mutex> guard(State().Mutex());
  State().heldFiles_.insert(name);
}

bool IsHeldByAnotherProcess(const std::string& windowsPath) {
  // Also computed before locking, for the same reason as in HoldFile.
  const std::string name = SharingName(windowsPath);
  std::lock_guard<std::mutex> guard(State().Mutex());
  return !name.empty() && State().heldFiles_.count(name) != 0;
}

// Example: "C:" with no names gives "C:\", and "\\s\sh" with names a and b gives "\\s\sh\a\b".
std::string FormatWindowsPath(const CWindowsPath& path) {
  std::string text = path.root;
  for (const std::string& name : path.names) text += "\\" + name;
  if (path.names.empty()) text += "\\";
  return text;
}

bool MakeFullPath(const std::string& text, CWindowsPath& full) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  return MakeFullPathUnlocked(text, full);
}

// Example: with C: mapped to "/data" and only "/data/dir" existing, "c:\DIR\New\x" gives
// "/data/dir/New/x".
std::string ResolveHostPath(const std::string& windowsPath) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  CWindowsPath full;
  if (!MakeFullPathUnlocked(windowsPath, full)) return std::string();
  const CDrive* drive = State().FindDrive(full.root);
  if (drive == nullptr || !drive->HasDisk()) return std::string();
  std::string host = drive->RootFolder();
  bool existing = true;
  for (const std::string& name : full.names) {
    if (IsDeviceName(name)) return std::string();
    // Once a name is missing, nothing below it can exist, so the later names are appended as
    // written without a lookup.
    std::string matched = existing ? MatchEntry(host, name) : std::string();
    existing = !matched.empty();
    // A root folder such as "/" already ends with a separator.
    if (host.back() != '/') host += '/';
    host += existing ? matched : name;
  }
  return host;
}

// The order of checks matters. A text MakeFullPath rejects is classified by its characters, so
// "C:\a?b" and "C:\a:b" are invalid names, while an empty or too long text is not found. A valid
// path on a media drive without a disk is not ready. An unmapped drive or a device name falls
// through to not found.
uint32_t UnresolvedPathError(const std::string& windowsPath) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  CWindowsPath full;
  if (!MakeFullPathUnlocked(windowsPath, full)) {
    // A name Windows cannot take is a syntax error; an empty or too long path is not found.
    const bool badCharacter = std::any_of(windowsPath.begin(), windowsPath.end(), [](char character) {
      return static_cast<unsigned char>(character) < 0x20 || std::strchr("<>\"|?*", character) != nullptr;
    });
    // The colon after a drive letter is skipped by starting the search at index 2.
    const bool colonOutOfPlace = windowsPath.find(':', IsDriveLetterPrefix(windowsPath) ? 2 : 0) != std::string::npos;
    return badCharacter || colonOutOfPlace ? platform::SYSTEM_INVALID_NAME : platform::SYSTEM_PATH_NOT_FOUND;
  }
  const CDrive* drive = State().FindDrive(full.root);
  if (drive != nullptr && !drive->HasDisk()) return platform::SYSTEM_NOT_READY;
  return platform::SYSTEM_PATH_NOT_FOUND;
}

}  // namespace winsim

#pragma GCC visibility push(default)

namespace platform {

std::string GetTempFolder() {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  return winsim::State().tempFolder_;
}

std::string GetCurrentFolder() {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  return winsim::State().currentFolder_;
}

// The Windows text is resolved twice, once to a host path to check and once to the full form to
// store, and the lock is released in between. The stored value is the Windows full path, which
// later relative paths resolve against.
bool SetCurrentFolder(const std::string& path) {
  winsim::CWindowsPath full;
  std::string host = winsim::ResolveHostPath(path);
  if (host.empty() || !winsim::MakeFullPath(path, full)) return winsim::Fail(winsim::UnresolvedPathError(path));
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) return winsim::Fail(winsim::SystemErrorOfErrno(errno));
  if (!S_ISDIR(info.st_mode)) return winsim::Fail(SYSTEM_DIRECTORY);
  // Entering a folder needs its execute permission, even for a privileged host user.
  if ((info.st_mode & 0111) == 0 || ::access(host.c_str(), X_OK) != 0) return winsim::Fail(SYSTEM_ACCESS_DENIED);
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  winsim::State().currentFolder_ = winsim::FormatWindowsPath(full);
  return true;
}

// Accepts only a root: "C:", "C:\", "\\srv\share" or "\\srv\share\"; after the trailing "\" is
// trimmed, a share root has exactly three backslashes. "C:\x" gives NoRoot.
DriveKind GetDriveKind(const std::string& root) {
  std::string text(root);
  std::replace(text.begin(), text.end(), '/', '\\');
  if (text.size() > 2 && text.back() == '\\') text.pop_back();
  bool isRoot = (text.size() == 2 && winsim::IsDriveLetterPrefix(text)) ||
                (text.compare(0, 2, "\\\\") == 0 && std::count(text.begin(), text.end(), '\\') == 3);
  if (!isRoot) return DriveKind::NoRoot;
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  const winsim::CDrive* drive = winsim::State().FindDrive(text);
  return drive == nullptr ? DriveKind::NoRoot : drive->kind;
}

// Unlike GetDriveKind, the text is not checked for root form: "C:\dir" is simply absent from the
// table and gives path-not-found.
bool GetVolumeLabel(const std::string& root, std::string& label) {
  std::string text(root);
  std::replace(text.begin(), text.end(), '/', '\\');
  if (text.size() > 2 && text.back() == '\\') text.pop_back();
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  const winsim::CDrive* drive = winsim::State().FindDrive(text);
  if (drive == nullptr) return winsim::Fail(SYSTEM_PATH_NOT_FOUND);
  if (!drive->HasDisk()) return winsim::Fail(SYSTEM_NOT_READY);
  label = drive->Label();
  return true;
}

}  // namespace platform

namespace sim {

// Replaces any previous entry, media state included.
void MapDrive(const std::string& root, const std::string& hostFolder, platform::DriveKind kind,
              const std::string& label) {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  winsim::State().ProvideDrive(root) = winsim::CDrive{hostFolder, kind, label, false, {}, 0};
}

void SetMedia(const std::string& root, const std::vector<std::pair<std::string, std::string>>& disks) {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  winsim::CDrive& drive = winsim::State().ProvideDrive(root);
  // Only an entry with no host folder, no media and the default Fixed kind becomes CdRom; a drive
  // that is already mapped keeps its kind.
  if (drive.hostFolder.empty() && !drive.takesMedia && drive.kind == platform::DriveKind::Fixed) {
    drive.kind = platform::DriveKind::CdRom;  // a drive first named here
  }
  drive.takesMedia = true;
  drive.disks = disks;
  // An empty list still leaves one empty disk, so the drive exists but reports not-ready, and
  // Label stays in range.
  if (drive.disks.empty()) drive.disks.emplace_back("", "");
  drive.currentDisk = 0;
}

void AdvanceMedia() {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  winsim::State().AdvanceMedia();
}

void HoldFile(const std::string& windowsPath) { winsim::HoldFile(windowsPath); }

// Stored exactly as given, without normalising or adding a trailing backslash.
void SetTempFolder(const std::string& windowsPath) {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  winsim::State().tempFolder_ = windowsPath;
}

std::string HostPathOf(const std::string& windowsPath) { return winsim::ResolveHostPath(windowsPath); }

std::string WindowsPathOf(const std::string& hostPath) { return winsim::HostToWindows(hostPath); }

// SetClock(0) runs before the lock is taken; Reset also clears the folder index along with the
// drives and folders.
void ResetFileSystem() {
  SetClock(0);
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  winsim::State().Reset();
}

}  // namespace sim

#pragma GCC visibility pop
