// System error codes of the simulated Windows, with the texts FormatMessage gives for them on an
// English Windows.
#include "LastError.h"

#include <cerrno>
#include <map>

namespace winsim {

namespace {

// Each thread keeps its own last error, as Windows does, and each one starts at success.
thread_local uint32_t lastSystemError = platform::SYSTEM_SUCCESS;

const std::map<uint32_t, const char*>& SystemErrorTexts() {
  // Built on the first call as a function-local static, so its initialization is thread-safe and
  // independent of other statics' order.
  static const std::map<uint32_t, const char*> texts = {
      {platform::SYSTEM_SUCCESS, "The operation completed successfully."},
      {platform::SYSTEM_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {platform::SYSTEM_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {platform::SYSTEM_ACCESS_DENIED, "Access is denied."},
      {platform::SYSTEM_INVALID_HANDLE, "The handle is invalid."},
      {platform::SYSTEM_WRITE_PROTECT, "The media is write protected."},
      {platform::SYSTEM_NOT_READY, "The device is not ready."},
      {platform::SYSTEM_GEN_FAILURE, "A device attached to the system is not functioning."},
      {platform::SYSTEM_SHARING_VIOLATION,
       "The process cannot access the file because it is being used by another process."},
      {platform::SYSTEM_FILE_EXISTS, "The file exists."},
      {platform::SYSTEM_INVALID_PARAMETER, "The parameter is incorrect."},
      {platform::SYSTEM_DISK_FULL, "There is not enough space on the disk."},
      {platform::SYSTEM_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
      {platform::SYSTEM_DIR_NOT_EMPTY, "The directory is not empty."},
      {platform::SYSTEM_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
      {platform::SYSTEM_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
      {platform::SYSTEM_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
      {platform::SYSTEM_MORE_DATA, "More data is available."},
      {platform::SYSTEM_NO_MORE_ITEMS, "No more data is available."},
      {platform::SYSTEM_DIRECTORY, "The directory name is invalid."},
      {platform::SYSTEM_REGISTRY_IO_FAILED,
       "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write "
       "out, or flush, one of the files that contain the system's image of the registry."},
      {platform::SYSTEM_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file."},
      {platform::SYSTEM_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file."},
  };
  return texts;
}

}  // namespace

// Any code is accepted, even one missing from the table; DescribeSystemError then reports it as
// "Unknown error.".
void SetLastSystemError(uint32_t code) { lastSystemError = code; }

// Translates a host errno into the nearest Windows code, with several errno values sharing one
// code. For example, EISDIR from opening a folder as a file gives access denied, and EDQUOT counts
// as a full disk.
uint32_t SystemErrorOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return platform::SYSTEM_FILE_NOT_FOUND;
    case ENOTDIR:
      return platform::SYSTEM_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return platform::SYSTEM_ACCESS_DENIED;
    case EEXIST:
      // An existing target maps to SYSTEM_ALREADY_EXISTS and never to SYSTEM_FILE_EXISTS.
      return platform::SYSTEM_ALREADY_EXISTS;
    case ENOTEMPTY:
      return platform::SYSTEM_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return platform::SYSTEM_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
      return platform::SYSTEM_DISK_FULL;
    case EROFS:
      return platform::SYSTEM_WRITE_PROTECT;
    case EBADF:
      return platform::SYSTEM_INVALID_HANDLE;
    case EINVAL:
      return platform::SYSTEM_INVALID_PARAMETER;
    default:
      // Any errno not listed, such as EIO, becomes a general device failure.
      return platform::SYSTEM_GEN_FAILURE;
  }
}

}  // namespace winsim

#pragma GCC visibility push(default)

namespace platform {

// Reads only the calling thread's value, so a thread that never set one gets success.
uint32_t LastSystemError() { return winsim::lastSystemError; }

// FormatMessage knows thousands of codes; the simulator produces only those above.
std::string DescribeSystemError(uint32_t code) {
  // Texts come back unformatted; the "%1" in the bad-format text stays as written. Both calls
  // return the same static map, so comparing against its end is valid.
  const auto found = winsim::SystemErrorTexts().find(code);
  return found != winsim::SystemErrorTexts().end() ? found->second : "Unknown error.";
}

}  // namespace platform

#pragma GCC visibility pop
