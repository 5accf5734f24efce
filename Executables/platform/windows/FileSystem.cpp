// Files, folders and drives through kernel32 and the C runtime.
#include "CodePage.h"
#include "FileSystem.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace platform {

namespace {

// Owns a kernel handle (CloseHandle) or a search handle (FindClose).
template <BOOL(WINAPI* Close)(HANDLE)>
class CKernelHandle {
 public:
  explicit CKernelHandle(HANDLE handle) : handle_(handle) {}
  ~CKernelHandle() {
    if (IsValid()) Close(handle_);
  }
  CKernelHandle(const CKernelHandle&) = delete;
  CKernelHandle& operator=(const CKernelHandle&) = delete;
  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

using CFileHandle = CKernelHandle<CloseHandle>;
using CSearchHandle = CKernelHandle<FindClose>;

// A "\" is a character, not a byte: the second byte of a two-byte character can be 5C.
bool EndsWithSeparator(const std::string& path) {
  return platform::EndsWithCharacter(path, '\\') || platform::EndsWithCharacter(path, '/');
}

std::string WithTrailingBackslash(const std::string& root) { return EndsWithSeparator(root) ? root : root + "\\"; }

std::string WithoutTrailingBackslashes(std::string path) {
  while (EndsWithSeparator(path)) path.pop_back();
  return path;
}

int ToDescriptor(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

std::string GetTempFolder() {
  std::string buffer(MAX_PATH + 1, '\0');
  DWORD length = GetTempPathA(static_cast<DWORD>(buffer.size()), &buffer[0]);
  if (length > buffer.size()) {
    buffer.assign(length, '\0');
    length = GetTempPathA(static_cast<DWORD>(buffer.size()), &buffer[0]);
  }
  if (length == 0 || length > buffer.size()) return std::string();
  buffer.resize(length);
  return buffer;
}

std::string GetCurrentFolder() {
  DWORD needed = GetCurrentDirectoryA(0, nullptr);
  if (needed == 0) return std::string();
  std::string buffer(needed, '\0');
  DWORD length = GetCurrentDirectoryA(needed, &buffer[0]);
  if (length == 0 || length >= needed) return std::string();
  buffer.resize(length);
  return buffer;
}

bool SetCurrentFolder(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != FALSE; }

intptr_t OpenFileHandle(const std::string& path, int flags, int permissions) {
  int descriptor = -1;
  if (_sopen_s(&descriptor, path.c_str(), flags, _SH_DENYNO, permissions) != 0) return -1;
  return descriptor;
}

intptr_t OpenFileHandleUnshared(const std::string& path, int flags, int permissions) {
  int descriptor = -1;
  if (_sopen_s(&descriptor, path.c_str(), flags, _SH_DENYRW, permissions) != 0) return -1;
  return descriptor;
}

int ReadFileHandle(intptr_t handle, void* buffer, unsigned count) { return _read(ToDescriptor(handle), buffer, count); }

int WriteFileHandle(intptr_t handle, const void* buffer, unsigned count) {
  return _write(ToDescriptor(handle), buffer, count);
}

long SeekFileHandle(intptr_t handle, long offset, int origin) { return _lseek(ToDescriptor(handle), offset, origin); }

int CloseFileHandle(intptr_t handle) { return _close(ToDescriptor(handle)); }

bool AppendToFile(const std::string& path, const std::string& bytes) {
  // Append-only access makes the system place every write at the end of the file at the moment
  // of writing, so entries of several processes never overwrite or split each other.
  CFileHandle file(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  DWORD written = 0;
  BOOL result = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  return result != FALSE && written == bytes.size();
}

bool CanOpenForReading(const std::string& path) {
  CFileHandle file(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsValid();
}

uint32_t GetPathAttributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

bool SetPathAttributes(const std::string& path, uint32_t attributes) {
  return SetFileAttributesA(path.c_str(), attributes) != FALSE;
}

bool SetFileTimesFromDos(const std::string& path, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local = {};
  FILETIME universal = {};
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local) || !LocalFileTimeToFileTime(&local, &universal)) return false;
  // Setting times needs only the right to write attributes, so a read-only file takes them too.
  CFileHandle file(CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsValid() && SetFileTime(file.Get(), &universal, nullptr, &universal) != FALSE;
}

bool GetFileDosTime(const std::string& path, uint16_t& dosDate, uint16_t& dosTime) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  FILETIME local = {};
  WORD date = 0;
  WORD time = 0;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToDosDateTime(&local, &date, &time)) {
    return false;
  }
  dosDate = date;
  dosTime = time;
  return true;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != FALSE; }

bool MakeFolder(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != FALSE; }

bool RemoveEmptyFolder(const std::string& path) { return RemoveDirectoryA(path.c_str()) != FALSE; }

bool CopyFileOver(const std::string& from, const std::string& to) {
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE;
}

bool ListFolder(const std::string& path, std::vector<FolderEntry>& entries) {
  WIN32_FIND_DATAA found = {};
  std::string pattern = WithoutTrailingBackslashes(path) + "\\*";
  CSearchHandle search(FindFirstFileA(pattern.c_str(), &found));
  entries.clear();
  if (!search.IsValid()) return GetLastError() == ERROR_FILE_NOT_FOUND;  // a drive root with nothing in it
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back(FolderEntry{name, isFolder, found.dwFileAttributes});
  } while (FindNextFileA(search.Get(), &found));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

std::string CreateUniqueFile(const std::string& folder, const std::string& prefix) {
  char path[MAX_PATH] = {};
  if (GetTempFileNameA(folder.c_str(), prefix.c_str(), 0, path) == 0) return std::string();
  return path;
}

DriveKind GetDriveKind(const std::string& root) {
  return static_cast<DriveKind>(GetDriveTypeA(WithTrailingBackslash(root).c_str()));
}

bool GetVolumeLabel(const std::string& root, std::string& label) {
  char name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationA(WithTrailingBackslash(root).c_str(), name, MAX_PATH, nullptr, nullptr, nullptr, nullptr,
                             0)) {
    return false;
  }
  label = name;
  return true;
}

}  // namespace platform
