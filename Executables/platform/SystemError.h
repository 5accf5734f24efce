// Why a call of the platform layer failed, in Windows' own terms: the system error code that
// GetLastError (or the LSTATUS of a registry call) gives, and Windows' text for it. Callers log it
// beside their own line, so an installer engineer reading the log sees the cause, not a guess.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The system error codes the simulated Windows produces, with their Windows numbers (winerror.h).
enum : uint32_t {
  SYSTEM_SUCCESS = 0,
  SYSTEM_FILE_NOT_FOUND = 2,
  SYSTEM_PATH_NOT_FOUND = 3,
  SYSTEM_ACCESS_DENIED = 5,
  SYSTEM_INVALID_HANDLE = 6,
  SYSTEM_WRITE_PROTECT = 19,
  SYSTEM_NOT_READY = 21,
  SYSTEM_GEN_FAILURE = 31,
  SYSTEM_SHARING_VIOLATION = 32,
  SYSTEM_FILE_EXISTS = 80,
  SYSTEM_INVALID_PARAMETER = 87,
  SYSTEM_DISK_FULL = 112,
  SYSTEM_INVALID_NAME = 123,
  SYSTEM_DIR_NOT_EMPTY = 145,
  SYSTEM_ALREADY_EXISTS = 183,
  SYSTEM_BAD_EXE_FORMAT = 193,
  SYSTEM_FILENAME_EXCED_RANGE = 206,
  SYSTEM_MORE_DATA = 234,
  SYSTEM_NO_MORE_ITEMS = 259,
  SYSTEM_DIRECTORY = 267,
  SYSTEM_REGISTRY_IO_FAILED = 1016,
  SYSTEM_RESOURCE_TYPE_NOT_FOUND = 1813,
  SYSTEM_RESOURCE_NAME_NOT_FOUND = 1814,
};

// The code of the calling thread's last failed platform call, as GetLastError gives it. The calls of
// Registry.h, those of FileSystem.h that open, write, copy, list, create or remove, and
// LoadResourceModule and RunFolderDialog set it when they fail; a call that succeeds may change it too (as on Windows),
// so read it right after the failure, before logging.
uint32_t LastSystemError();

// Windows' text for the code ("Access is denied."), without a line break.
std::string DescribeSystemError(uint32_t code);

}  // namespace platform
