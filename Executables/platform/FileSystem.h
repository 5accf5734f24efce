// Files, folders and drives as the custom actions see them, always addressed by Windows path texts
// ("C:\dir\file", "\\server\share\dir"). Windows: kernel32 and the C runtime. Elsewhere: the
// simulated file system, which maps drives and shares onto host folders and simulates drive kinds,
// volume labels and removable media.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Open flags and permission bits of the C runtime's open, with their Windows values; the cabinet
// decoder passes them through its callbacks.
enum : int {
  OPEN_READ_ONLY = 0x0000,
  OPEN_WRITE_ONLY = 0x0001,
  OPEN_READ_WRITE = 0x0002,
  OPEN_APPEND = 0x0008,
  OPEN_SEQUENTIAL = 0x0020,
  OPEN_CREATE = 0x0100,
  OPEN_TRUNCATE = 0x0200,
  OPEN_EXCLUSIVE = 0x0400,
  OPEN_BINARY = 0x8000,
  PERMIT_READ = 0x0100,
  PERMIT_WRITE = 0x0080,
};

// File attribute bits with their Windows values.
enum : uint32_t {
  ATTRIBUTE_READONLY = 0x01,
  ATTRIBUTE_HIDDEN = 0x02,
  ATTRIBUTE_SYSTEM = 0x04,
  ATTRIBUTE_DIRECTORY = 0x10,
  ATTRIBUTE_ARCHIVE = 0x20,
  ATTRIBUTE_NORMAL = 0x80,
  ATTRIBUTE_REPARSE_POINT = 0x400,  // a symbolic link or junction
  INVALID_ATTRIBUTES = 0xFFFFFFFFu,
};

// Drive kinds with the numbers Windows gives them.
enum class DriveKind : int { Unknown = 0, NoRoot = 1, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

// The temporary folder as the system reports it (Windows: GetTempPathA, normally with a trailing
// "\"); "" when the system gives none.
std::string GetTempFolder();
std::string GetCurrentFolder();
bool SetCurrentFolder(const std::string& path);

// C runtime style handles: -1 when the open fails; other readers and writers are never denied.
// Without OPEN_BINARY the handle is in the runtime's text mode: a line feed written becomes CR LF,
// and CR LF read becomes a line feed.
intptr_t OpenFileHandle(const std::string& path, int flags, int permissions);
// As OpenFileHandle, but denying every other opener while the handle is open; fails while the file
// is open elsewhere.
intptr_t OpenFileHandleUnshared(const std::string& path, int flags, int permissions);
int ReadFileHandle(intptr_t handle, void* buffer, unsigned count);
int WriteFileHandle(intptr_t handle, const void* buffer, unsigned count);
long SeekFileHandle(intptr_t handle, long offset, int origin);
int CloseFileHandle(intptr_t handle);

// Appends the bytes with one write on a file opened for appending (created when missing), so entries
// of several processes never interleave.
bool AppendToFile(const std::string& path, const std::string& bytes);
// Whether an existing file can be opened for reading (allowing other readers); a folder gives false.
bool CanOpenForReading(const std::string& path);

uint32_t GetPathAttributes(const std::string& path);  // INVALID_ATTRIBUTES when missing
bool SetPathAttributes(const std::string& path, uint32_t attributes);
// Sets creation and last-write time from a DOS date and time read as local time, converted with
// the time zone's bias in force now (daylight saving included), not the one of that date.
bool SetFileTimesFromDos(const std::string& path, uint16_t dosDate, uint16_t dosTime);
// Last-write time as a DOS date and time in local time, converted with the bias in force now.
bool GetFileDosTime(const std::string& path, uint16_t& dosDate, uint16_t& dosTime);

bool RemoveFile(const std::string& path);
bool MakeFolder(const std::string& path);
bool RemoveEmptyFolder(const std::string& path);
bool CopyFileOver(const std::string& from, const std::string& to);  // replaces an existing target

struct FolderEntry {
  std::string name;
  bool isFolder = false;
  uint32_t attributes = 0;
};
// The entries of a folder, without "." and "..".
bool ListFolder(const std::string& path, std::vector<FolderEntry>& entries);

// Creates a new empty file with a unique name in the folder (Windows: GetTempFileNameA); "" on failure.
std::string CreateUniqueFile(const std::string& folder, const std::string& prefix);

// Drive of a root such as "D:" or "\\server\share".
DriveKind GetDriveKind(const std::string& root);
bool GetVolumeLabel(const std::string& root, std::string& label);

}  // namespace platform
