// Files and folders of the simulated file system. Windows rules that the host would not enforce
// (the simulation may run as a privileged user) are checked here: a read-only file cannot be opened
// for writing, deleted or copied over; a hidden or system file cannot be truncated or copied over; a
// file held by another process cannot be written, replaced or deleted; a device name opens the device
// (its bytes go nowhere) and names no file or folder; a read-only folder cannot be removed; and no
// folder is created at a full path of 248 characters or more (CreateDirectoryA keeps room for an 8.3
// name below it).
//
// Rights: the host permission bits stand for what the folder's or file's security grants the
// simulated user, and they are checked here whoever runs the simulation (a privileged host user
// would pass every check of the host): a folder without any write bit takes no new file or folder
// and gives none up, one without read bits cannot be listed, one without execute bits cannot be
// entered, and a file without read bits cannot be read.
//
// Handles of the C runtime style remember their file and mode: one opened without sharing refuses
// every other open of its file, and any open handle refuses deleting the file (the runtime never
// shares deletion); a text-mode handle writes a line feed as CR LF, reads CR LF as a line feed and
// stops reading at a Ctrl-Z.
//
// Host symbolic links stand for Windows' symbolic links and junctions: they report the reparse-point
// attribute, opening follows them, and deleting or removing one removes the link, never its target.
//
// Attributes: read-only is the absence of every write bit; hidden, system and archive (and read-only
// of a folder, which keeps the folder from removal but not its entries from change) live in the
// extended attribute "user.mox.attributes" as a decimal number. A file without that attribute
// reports archive, as a file that Windows has just created or written. Where the host file system
// has no user extended attributes, they are kept for the life of the process only, by device and
// inode.
//
// Times: the host keeps no settable creation time, so the last-write time stands for it. Local
// times convert with the bias in force at the machine's current time (sim::SetClock), daylight
// saving included, in the host's time zone (TZ).
#include "CodePage.h"
#include "DosDateTime.h"
#include "FileSystem.h"
#include "FileSystemMap.h"
#include "LastError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

namespace winsim {

namespace {

using platform::ATTRIBUTE_ARCHIVE;
using platform::ATTRIBUTE_DIRECTORY;
using platform::ATTRIBUTE_HIDDEN;
using platform::ATTRIBUTE_NORMAL;
using platform::ATTRIBUTE_READONLY;
using platform::ATTRIBUTE_REPARSE_POINT;
using platform::ATTRIBUTE_SYSTEM;
using platform::SYSTEM_ACCESS_DENIED;
using platform::SYSTEM_SHARING_VIOLATION;
using platform::SYSTEM_SUCCESS;

const char kAttributeName[] = "user.mox.attributes";
const char kCtrlZ = 0x1A;
// CreateDirectoryA refuses a full path of 248 characters or more.
const size_t kMaxFolderPath = 247;
const uint32_t kKeptFileAttributes = ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE;
const uint32_t kKeptFolderAttributes = kKeptFileAttributes | ATTRIBUTE_READONLY;

class CAttributeFallback {
 public:
  bool Find(const struct stat& info, uint32_t& attributes) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = stored_.find({info.st_dev, info.st_ino});
    if (found == stored_.end()) return false;
    attributes = found->second;
    return true;
  }
  void Store(const struct stat& info, uint32_t attributes) {
    std::lock_guard<std::mutex> guard(mutex_);
    stored_[{info.st_dev, info.st_ino}] = attributes;
  }
  void Forget(const struct stat& info) {
    std::lock_guard<std::mutex> guard(mutex_);
    stored_.erase({info.st_dev, info.st_ino});
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, uint32_t> stored_;
};

CAttributeFallback& Fallback() {
  static CAttributeFallback fallback;
  return fallback;
}

bool ReadStoredAttributes(const std::string& host, const struct stat& info, uint32_t& attributes) {
  char text[16] = {};
  ssize_t length = ::getxattr(host.c_str(), kAttributeName, text, sizeof text - 1);
  if (length >= 0) {
    attributes = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return true;
  }
  return Fallback().Find(info, attributes);
}

bool StoreAttributes(const std::string& host, const struct stat& info, uint32_t attributes) {
  std::string text = std::to_string(attributes);
  if (::setxattr(host.c_str(), kAttributeName, text.data(), text.size(), 0) == 0) return true;
  if (errno != ENOTSUP) return false;
  Fallback().Store(info, attributes);
  return true;
}

bool IsWriteProtected(const struct stat& info) { return (info.st_mode & 0222) == 0; }
bool IsReadProtected(const struct stat& info) { return (info.st_mode & 0444) == 0; }

std::string HostParentOf(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : host.substr(0, slash);
}

// Whether the simulated user may add entries to the host folder or delete entries from it.
bool MayChangeEntriesOf(const std::string& hostFolder) {
  struct stat info {};
  return ::stat(hostFolder.c_str(), &info) == 0 && !IsWriteProtected(info);
}

bool IsLink(const std::string& host) {
  struct stat info {};
  return ::lstat(host.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

uint32_t AttributesOf(const std::string& host, const struct stat& info) {
  uint32_t stored = 0;
  bool hasStored = ReadStoredAttributes(host, info, stored);
  if (S_ISDIR(info.st_mode)) return ATTRIBUTE_DIRECTORY | (hasStored ? stored & kKeptFolderAttributes : 0);
  uint32_t attributes = hasStored ? stored & kKeptFileAttributes : ATTRIBUTE_ARCHIVE;
  if (IsWriteProtected(info)) attributes |= ATTRIBUTE_READONLY;
  return attributes == 0 ? ATTRIBUTE_NORMAL : attributes;
}

// Windows tells a missing entry from a missing folder on its way.
uint32_t MissingEntryError(const std::string& host) {
  struct stat parent {};
  const bool parentIsFolder = ::stat(HostParentOf(host).c_str(), &parent) == 0 && S_ISDIR(parent.st_mode);
  return parentIsFolder ? platform::SYSTEM_FILE_NOT_FOUND : platform::SYSTEM_PATH_NOT_FOUND;
}

uint32_t HostFailure(const std::string& host) {
  return errno == ENOENT ? MissingEntryError(host) : SystemErrorOfErrno(errno);
}

// The host path of an existing entry; false, with the system error set, when the path maps nowhere
// or names nothing.
bool StatExisting(const std::string& windowsPath, std::string& host, struct stat& info) {
  host = ResolveHostPath(windowsPath);
  if (host.empty()) return Fail(UnresolvedPathError(windowsPath));
  return ::stat(host.c_str(), &info) == 0 || Fail(HostFailure(host));
}

int HostOpenFlags(int flags) {
  int access = flags & (platform::OPEN_WRITE_ONLY | platform::OPEN_READ_WRITE);
  int host = access == platform::OPEN_READ_WRITE ? O_RDWR : access == platform::OPEN_WRITE_ONLY ? O_WRONLY : O_RDONLY;
  if (flags & platform::OPEN_APPEND) host |= O_APPEND;
  if (flags & platform::OPEN_CREATE) host |= O_CREAT;
  if (flags & platform::OPEN_TRUNCATE) host |= O_TRUNC;
  if (flags & platform::OPEN_EXCLUSIVE) host |= O_EXCL;
  return host | O_CLOEXEC;
}

bool WritesTo(int hostFlags) { return (hostFlags & (O_WRONLY | O_RDWR | O_TRUNC)) != 0; }
bool ReadsFrom(int hostFlags) { return (hostFlags & O_ACCMODE) != O_WRONLY; }

// CreateFile refuses to truncate or replace a hidden or system file unless the caller asks for the
// same attributes, which the C runtime's open never does.
bool BlocksTruncation(const std::string& host, const struct stat& info) {
  uint32_t stored = 0;
  return ReadStoredAttributes(host, info, stored) && (stored & (ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM)) != 0;
}

int OpenDevice(int hostFlags) { return ::open("/dev/null", hostFlags & (O_WRONLY | O_RDWR | O_APPEND | O_CLOEXEC)); }

// What CreateFile says to opening an existing entry: a folder cannot be opened, nor a read-only file
// for writing, nor a file another process holds; a hidden or system file cannot be truncated.
uint32_t RefusalOfExisting(const std::string& windowsPath, const std::string& host, const struct stat& info,
                           int hostFlags) {
  if (S_ISDIR(info.st_mode) || (ReadsFrom(hostFlags) && IsReadProtected(info)) ||
      (WritesTo(hostFlags) && IsWriteProtected(info))) {
    return SYSTEM_ACCESS_DENIED;
  }
  if (WritesTo(hostFlags) && IsHeldByAnotherProcess(windowsPath)) return SYSTEM_SHARING_VIOLATION;
  if ((hostFlags & O_TRUNC) != 0 && BlocksTruncation(host, info)) return SYSTEM_ACCESS_DENIED;
  return SYSTEM_SUCCESS;
}

uint32_t RefusalOfMissing(const std::string& host, int hostFlags) {
  const uint32_t missing = MissingEntryError(host);
  if ((hostFlags & O_CREAT) == 0 || missing == platform::SYSTEM_PATH_NOT_FOUND) return missing;
  return MayChangeEntriesOf(HostParentOf(host)) ? SYSTEM_SUCCESS : SYSTEM_ACCESS_DENIED;
}

int RefuseOpen(uint32_t code) {
  SetLastSystemError(code);
  errno = EACCES;
  return -1;
}

// Opens like the C runtime's open, refusing what Windows refuses.
int OpenHostFile(const std::string& windowsPath, int hostFlags, mode_t mode) {
  if (IsDevicePath(windowsPath)) return OpenDevice(hostFlags);
  std::string host = ResolveHostPath(windowsPath);
  if (host.empty()) return RefuseOpen(UnresolvedPathError(windowsPath));
  struct stat info {};
  const bool exists = ::stat(host.c_str(), &info) == 0;
  const uint32_t refusal =
      exists ? RefusalOfExisting(windowsPath, host, info, hostFlags) : RefusalOfMissing(host, hostFlags);
  if (refusal != SYSTEM_SUCCESS) return RefuseOpen(refusal);
  int descriptor = ::open(host.c_str(), hostFlags, mode);
  if (descriptor < 0) {
    // CREATE_NEW on an existing file, as O_EXCL, fails with its own code.
    SetLastSystemError(errno == EEXIST ? platform::SYSTEM_FILE_EXISTS : HostFailure(host));
    return -1;
  }
  if (::fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(descriptor);
    return RefuseOpen(SYSTEM_ACCESS_DENIED);
  }
  return descriptor;
}

struct COpenHandle {
  std::string sharingName;
  bool text = false;
  bool unshared = false;
};

class CHandleTable {
 public:
  // Opens through open() unless a handle already open refuses the sharing; registers the handle.
  template <typename Open>
  int OpenTracked(const std::string& windowsPath, bool text, bool unshared, Open open) {
    const std::string name = SharingName(windowsPath);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!MayOpenUnlocked(name, unshared) || (unshared && IsHeldByAnotherProcess(windowsPath))) {
      return RefuseOpen(SYSTEM_SHARING_VIOLATION);
    }
    const int descriptor = open();
    if (descriptor >= 0) open_[descriptor] = COpenHandle{name, text, unshared};
    return descriptor;
  }
  bool MayOpen(const std::string& windowsPath) {
    std::lock_guard<std::mutex> guard(mutex_);
    return MayOpenUnlocked(SharingName(windowsPath), false);
  }
  bool IsOpen(const std::string& windowsPath) {
    const std::string name = SharingName(windowsPath);
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& entry : open_) {
      if (entry.second.sharingName == name) return true;
    }
    return false;
  }
  bool IsText(int descriptor) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = open_.find(descriptor);
    return found != open_.end() && found->second.text;
  }
  void Forget(int descriptor) {
    std::lock_guard<std::mutex> guard(mutex_);
    open_.erase(descriptor);
  }

 private:
  bool MayOpenUnlocked(const std::string& name, bool unshared) const {
    for (const auto& entry : open_) {
      if (entry.second.sharingName == name && (entry.second.unshared || unshared)) return false;
    }
    return true;
  }

  std::mutex mutex_;
  std::map<int, COpenHandle> open_;
};

CHandleTable& Handles() {
  static CHandleTable table;
  return table;
}

int ReadText(int descriptor, char* buffer, unsigned count) {
  ssize_t raw = ::read(descriptor, buffer, count);
  if (raw <= 0) return static_cast<int>(raw);
  // Ctrl-Z ends a text-mode read as the end of the file would; the position stays on it, so every
  // later read ends there too.
  const char* const end = std::find(buffer, buffer + raw, kCtrlZ);
  if (end != buffer + raw) {
    ::lseek(descriptor, -(raw - (end - buffer)), SEEK_CUR);
    raw = end - buffer;
    if (raw == 0) return 0;
  }
  // A CR at the end of the bytes read may begin a CR LF: the next byte decides.
  if (buffer[raw - 1] == '\r') {
    char next = 0;
    if (::read(descriptor, &next, 1) == 1) {
      if (next == '\n') {
        buffer[raw - 1] = '\n';
      } else {
        ::lseek(descriptor, -1, SEEK_CUR);
      }
    }
  }
  ssize_t kept = 0;
  for (ssize_t index = 0; index < raw; ++index) {
    if (buffer[index] == '\r' && index + 1 < raw && buffer[index + 1] == '\n') continue;
    buffer[kept++] = buffer[index];
  }
  return static_cast<int>(kept);
}

int WriteText(int descriptor, const char* bytes, unsigned count) {
  std::string translated;
  translated.reserve(count + count / 8);
  for (unsigned index = 0; index < count; ++index) {
    if (bytes[index] == '\n') translated += '\r';
    translated += bytes[index];
  }
  for (size_t written = 0; written < translated.size();) {
    ssize_t result = ::write(descriptor, translated.data() + written, translated.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return -1;
    written += static_cast<size_t>(result);
  }
  return static_cast<int>(count);
}

intptr_t OpenHandle(const std::string& path, int flags, int permissions, bool unshared) {
  mode_t mode = (permissions & platform::PERMIT_WRITE) ? 0666 : 0444;
  return Handles().OpenTracked(path, (flags & platform::OPEN_BINARY) == 0, unshared,
                               [&] { return OpenHostFile(path, HostOpenFlags(flags), mode); });
}

bool CopyContent(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(from, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    for (ssize_t written = 0; written < count;) {
      ssize_t result = ::write(to, buffer + written, static_cast<size_t>(count - written));
      if (result < 0 && errno == EINTR) continue;
      if (result <= 0) return false;
      written += result;
    }
  }
}

std::atomic<time_t> SimulatedNow{0};  // 0: the host's clock

// LocalFileTimeToFileTime and FileTimeToLocalFileTime apply the bias in force now, daylight saving
// included, whatever the date converted: a summer time converted in winter ends an hour off the wall
// clock of its own date, as on Windows.
long CurrentUtcOffset() {
  const time_t set = SimulatedNow.load();
  const time_t now = set != 0 ? set : std::time(nullptr);
  struct tm local {};
  return ::localtime_r(&now, &local) == nullptr ? 0 : local.tm_gmtoff;
}

bool DosToUniversalTime(uint16_t dosDate, uint16_t dosTime, time_t& result) {
  struct tm fields {};
  if (!ReadDosDateTime(dosDate, dosTime, fields)) return false;
  result = ::timegm(&fields) - CurrentUtcOffset();
  return true;
}

std::string UniqueNameCandidate(const std::string& prefix, unsigned number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", number & 0xFFFFu);
  return prefix.substr(0, 3) + digits + ".TMP";
}

}  // namespace

}  // namespace winsim

#pragma GCC visibility push(default)

namespace platform {

intptr_t OpenFileHandle(const std::string& path, int flags, int permissions) {
  return winsim::OpenHandle(path, flags, permissions, false);
}

intptr_t OpenFileHandleUnshared(const std::string& path, int flags, int permissions) {
  return winsim::OpenHandle(path, flags, permissions, true);
}

int ReadFileHandle(intptr_t handle, void* buffer, unsigned count) {
  if (handle < 0 || handle > INT_MAX || count > INT_MAX) return -1;
  const int descriptor = static_cast<int>(handle);
  if (winsim::Handles().IsText(descriptor)) return winsim::ReadText(descriptor, static_cast<char*>(buffer), count);
  return static_cast<int>(::read(descriptor, buffer, count));
}

int WriteFileHandle(intptr_t handle, const void* buffer, unsigned count) {
  if (handle < 0 || handle > INT_MAX || count > INT_MAX) {
    winsim::SetLastSystemError(SYSTEM_INVALID_HANDLE);
    return -1;
  }
  const int descriptor = static_cast<int>(handle);
  const int written = winsim::Handles().IsText(descriptor)
                          ? winsim::WriteText(descriptor, static_cast<const char*>(buffer), count)
                          : static_cast<int>(::write(descriptor, buffer, count));
  if (written < 0) winsim::SetLastSystemError(winsim::SystemErrorOfErrno(errno));
  return written;
}

long SeekFileHandle(intptr_t handle, long offset, int origin) {
  if (handle < 0 || handle > INT_MAX) return -1;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  return static_cast<long>(::lseek(static_cast<int>(handle), offset, whence));
}

int CloseFileHandle(intptr_t handle) {
  if (handle < 0 || handle > INT_MAX) {
    winsim::SetLastSystemError(SYSTEM_INVALID_HANDLE);
    return -1;
  }
  winsim::Handles().Forget(static_cast<int>(handle));
  if (::close(static_cast<int>(handle)) == 0) return 0;
  winsim::SetLastSystemError(winsim::SystemErrorOfErrno(errno));
  return -1;
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
  if (!winsim::Handles().MayOpen(path)) return winsim::Fail(SYSTEM_SHARING_VIOLATION);
  int descriptor = winsim::OpenHostFile(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
  const uint32_t writeError = written < 0 ? winsim::SystemErrorOfErrno(errno) : SYSTEM_DISK_FULL;
  bool closed = ::close(descriptor) == 0;
  if (written != static_cast<ssize_t>(bytes.size())) return winsim::Fail(writeError);
  return closed || winsim::Fail(winsim::SystemErrorOfErrno(errno));
}

bool CanOpenForReading(const std::string& path) {
  if (!winsim::Handles().MayOpen(path)) return winsim::Fail(SYSTEM_SHARING_VIOLATION);
  int descriptor = winsim::OpenHostFile(path, O_RDONLY | O_CLOEXEC, 0);
  if (descriptor < 0) return false;
  ::close(descriptor);
  return true;
}

uint32_t GetPathAttributes(const std::string& path) {
  std::string host;
  struct stat info {};
  if (!winsim::StatExisting(path, host, info)) return INVALID_ATTRIBUTES;
  return winsim::AttributesOf(host, info) | (winsim::IsLink(host) ? uint32_t{ATTRIBUTE_REPARSE_POINT} : 0u);
}

bool SetPathAttributes(const std::string& path, uint32_t attributes) {
  std::string host;
  struct stat info {};
  if (!winsim::StatExisting(path, host, info)) return false;
  if (S_ISDIR(info.st_mode)) {
    return winsim::StoreAttributes(host, info, attributes & winsim::kKeptFolderAttributes) ||
           winsim::Fail(winsim::SystemErrorOfErrno(errno));
  }
  mode_t mode = info.st_mode & 07777;
  mode = (attributes & ATTRIBUTE_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (::chmod(host.c_str(), mode) != 0) return winsim::Fail(winsim::SystemErrorOfErrno(errno));
  return winsim::StoreAttributes(host, info, attributes & winsim::kKeptFileAttributes) ||
         winsim::Fail(winsim::SystemErrorOfErrno(errno));
}

bool SetFileTimesFromDos(const std::string& path, uint16_t dosDate, uint16_t dosTime) {
  std::string host;
  struct stat info {};
  time_t when = 0;
  if (!winsim::DosToUniversalTime(dosDate, dosTime, when)) return winsim::Fail(SYSTEM_INVALID_PARAMETER);
  if (!winsim::StatExisting(path, host, info)) return false;
  if (S_ISDIR(info.st_mode)) return winsim::Fail(SYSTEM_ACCESS_DENIED);
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  return ::utimensat(AT_FDCWD, host.c_str(), times, 0) == 0 || winsim::Fail(winsim::SystemErrorOfErrno(errno));
}

bool GetFileDosTime(const std::string& path, uint16_t& dosDate, uint16_t& dosTime) {
  std::string host;
  struct stat info {};
  struct tm local {};
  if (!winsim::StatExisting(path, host, info)) return false;
  const time_t localTime = info.st_mtime + winsim::CurrentUtcOffset();
  if (::gmtime_r(&localTime, &local) == nullptr) return winsim::Fail(SYSTEM_INVALID_PARAMETER);
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return winsim::Fail(SYSTEM_INVALID_PARAMETER);
  dosDate = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  dosTime = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return true;
}

bool RemoveFile(const std::string& path) {
  std::string host;
  struct stat info {};
  if (!winsim::StatExisting(path, host, info)) return false;
  if (!S_ISREG(info.st_mode) || winsim::IsWriteProtected(info) ||
      !winsim::MayChangeEntriesOf(winsim::HostParentOf(host))) {
    return winsim::Fail(SYSTEM_ACCESS_DENIED);
  }
  // The C runtime never shares deletion, so any open handle keeps the file.
  if (winsim::IsHeldByAnotherProcess(path) || winsim::Handles().IsOpen(path)) {
    return winsim::Fail(SYSTEM_SHARING_VIOLATION);
  }
  if (::unlink(host.c_str()) != 0) return winsim::Fail(winsim::HostFailure(host));
  winsim::Fallback().Forget(info);
  return true;
}

bool MakeFolder(const std::string& path) {
  winsim::CWindowsPath full;
  if (!winsim::MakeFullPath(path, full)) return winsim::Fail(winsim::UnresolvedPathError(path));
  if (winsim::FormatWindowsPath(full).size() > winsim::kMaxFolderPath) return winsim::Fail(SYSTEM_FILENAME_EXCED_RANGE);
  std::string host = winsim::ResolveHostPath(path);
  if (host.empty()) return winsim::Fail(winsim::UnresolvedPathError(path));
  struct stat existing {};
  if (::stat(host.c_str(), &existing) == 0) return winsim::Fail(SYSTEM_ALREADY_EXISTS);
  if (winsim::MissingEntryError(host) == SYSTEM_PATH_NOT_FOUND) return winsim::Fail(SYSTEM_PATH_NOT_FOUND);
  if (!winsim::MayChangeEntriesOf(winsim::HostParentOf(host))) return winsim::Fail(SYSTEM_ACCESS_DENIED);
  return ::mkdir(host.c_str(), 0777) == 0 || winsim::Fail(winsim::HostFailure(host));
}

bool RemoveEmptyFolder(const std::string& path) {
  std::string host;
  struct stat info {};
  if (!winsim::StatExisting(path, host, info)) return false;
  if (!S_ISDIR(info.st_mode)) return winsim::Fail(SYSTEM_DIRECTORY);
  if (!winsim::MayChangeEntriesOf(winsim::HostParentOf(host))) return winsim::Fail(SYSTEM_ACCESS_DENIED);
  // Removing a folder link removes the link, whatever its target holds.
  if (winsim::IsLink(host)) return ::unlink(host.c_str()) == 0 || winsim::Fail(winsim::SystemErrorOfErrno(errno));
  if ((winsim::AttributesOf(host, info) & ATTRIBUTE_READONLY) != 0) return winsim::Fail(SYSTEM_ACCESS_DENIED);
  if (::rmdir(host.c_str()) != 0) {
    // Hosts say a folder is not empty in either of two ways.
    return winsim::Fail(errno == EEXIST ? SYSTEM_DIR_NOT_EMPTY : winsim::SystemErrorOfErrno(errno));
  }
  winsim::Fallback().Forget(info);
  return true;
}

bool CopyFileOver(const std::string& from, const std::string& to) {
  std::string sourceHost;
  struct stat source {};
  if (!winsim::StatExisting(from, sourceHost, source)) return false;
  if (S_ISDIR(source.st_mode)) return winsim::Fail(SYSTEM_ACCESS_DENIED);
  // Windows refuses to replace a read-only, hidden or system file, or one another process holds.
  uint32_t targetAttributes = GetPathAttributes(to);
  if (targetAttributes != INVALID_ATTRIBUTES &&
      (targetAttributes & (ATTRIBUTE_READONLY | ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_DIRECTORY)) != 0) {
    return winsim::Fail(SYSTEM_ACCESS_DENIED);
  }
  if (winsim::IsHeldByAnotherProcess(to) || !winsim::Handles().MayOpen(from) || !winsim::Handles().MayOpen(to)) {
    return winsim::Fail(SYSTEM_SHARING_VIOLATION);
  }
  int input = winsim::OpenHostFile(from, O_RDONLY | O_CLOEXEC, 0);
  if (input < 0) return false;
  int output = winsim::OpenHostFile(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const uint32_t openError = platform::LastSystemError();
  bool copied = output >= 0 && winsim::CopyContent(input, output);
  const uint32_t copyError = output < 0 ? openError : winsim::SystemErrorOfErrno(errno);
  ::close(input);
  if (output >= 0 && ::close(output) != 0) copied = false;
  if (!copied) return winsim::Fail(copyError);
  // Like CopyFile, the copy keeps the source's attributes and last-write time.
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = source.st_mtim;
  std::string targetHost = winsim::ResolveHostPath(to);
  ::utimensat(AT_FDCWD, targetHost.c_str(), times, 0);
  return SetPathAttributes(to, winsim::AttributesOf(sourceHost, source));
}

bool ListFolder(const std::string& path, std::vector<FolderEntry>& entries) {
  std::string host;
  struct stat info {};
  if (!winsim::StatExisting(path, host, info)) {
    // FindFirstFile looks for the entries below the folder, so a missing folder is a path not found.
    const uint32_t missing = LastSystemError();
    return winsim::Fail(missing == SYSTEM_FILE_NOT_FOUND ? SYSTEM_PATH_NOT_FOUND : missing);
  }
  if (!S_ISDIR(info.st_mode)) return winsim::Fail(SYSTEM_DIRECTORY);
  if (winsim::IsReadProtected(info)) return winsim::Fail(SYSTEM_ACCESS_DENIED);
  DIR* folder = ::opendir(host.c_str());
  if (folder == nullptr) return winsim::Fail(winsim::SystemErrorOfErrno(errno));
  entries.clear();
  while (const dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = host + (host.back() == '/' ? "" : "/") + name;
    struct stat childInfo {};
    if (::stat(child.c_str(), &childInfo) != 0) continue;
    uint32_t attributes =
        winsim::AttributesOf(child, childInfo) | (winsim::IsLink(child) ? uint32_t{ATTRIBUTE_REPARSE_POINT} : 0u);
    entries.push_back(FolderEntry{name, S_ISDIR(childInfo.st_mode) != 0, attributes});
  }
  ::closedir(folder);
  // Windows lists a folder in the order of its names' upper case.
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& left, const FolderEntry& right) {
    return winsim::FoldName(left.name) < winsim::FoldName(right.name);
  });
  return true;
}

std::string CreateUniqueFile(const std::string& folder, const std::string& prefix) {
  std::string host;
  struct stat info {};
  if (!winsim::StatExisting(folder, host, info) || !S_ISDIR(info.st_mode)) {
    winsim::SetLastSystemError(SYSTEM_DIRECTORY);
    return std::string();
  }
  std::string windowsFolder = folder;
  if (!platform::EndsWithCharacter(windowsFolder, '\\') && !platform::EndsWithCharacter(windowsFolder, '/')) {
    windowsFolder += '\\';
  }
  unsigned start = static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(::getpid());
  for (unsigned attempt = 0; attempt < 0x10000; ++attempt) {
    unsigned number = (start + attempt) & 0xFFFFu;
    if (number == 0) continue;
    std::string windowsPath = windowsFolder + winsim::UniqueNameCandidate(prefix, number);
    int descriptor = winsim::OpenHostFile(windowsPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
      ::close(descriptor);
      return windowsPath;
    }
    if (errno != EEXIST) return std::string();
  }
  winsim::SetLastSystemError(SYSTEM_FILE_EXISTS);
  return std::string();
}

}  // namespace platform

namespace sim {

void SetClock(time_t now) { winsim::SimulatedNow.store(now); }

}  // namespace sim

#pragma GCC visibility pop
