#include "KeyFile.h"

#include "FileSystem.h"
#include "PropertyHelpers.h"
#include "SessionContext.h"
#include "SystemError.h"

namespace {

const char KEY_FILE_LOG[] = "tqCustom.log";
const char KEY_FILE_PATH[] = "[SUPPORTDIR]MoxFennKey.txt";

bool WriteAll(intptr_t file, const std::string& bytes) {
  if (bytes.empty()) return true;
  return platform::WriteFileHandle(file, bytes.data(), static_cast<unsigned>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

// Writes the key file; the system error code of the step that failed, SYSTEM_SUCCESS when written.
uint32_t WriteKeyFile(const std::string& path) {
  // Not shared, text mode (no OPEN_BINARY): nobody else reads or writes the key while it is written.
  const intptr_t file = platform::OpenFileHandleUnshared(
      path, platform::OPEN_WRITE_ONLY | platform::OPEN_CREATE | platform::OPEN_TRUNCATE,
      platform::PERMIT_READ | platform::PERMIT_WRITE);
  if (file == -1) return platform::LastSystemError();
  const std::string cookie = GetSessionProperty("VELDCOOKIE", 260, true);
  uint32_t error = WriteAll(file, cookie) ? platform::SYSTEM_SUCCESS : platform::LastSystemError();
  if (platform::CloseFileHandle(file) != 0 && error == platform::SYSTEM_SUCCESS) error = platform::LastSystemError();
  return error;
}

}  // namespace

void wexWriteFennKeyfile() {
  WriteLog(KEY_FILE_LOG, "  => wexWriteFennKeyfile");
  const std::string path = FormatText("%s", KEY_FILE_PATH);
  const uint32_t error = WriteKeyFile(path);
  // A key file that was opened but not written in full is as useless as one never created.
  if (error != platform::SYSTEM_SUCCESS) {
    WriteLog(KEY_FILE_LOG, "   !=> Could not write cookie to %s", FormatText("%s", KEY_FILE_PATH).c_str());
    WriteSystemErrorLog(KEY_FILE_LOG, error);
  }
}
