#include "KeyFile.h"

#include "FileSystem.h"
#include "PropertyHelpers.h"
#include "SessionContext.h"

namespace {

const char KEY_FILE_LOG[] = "tqCustom.log";
const char KEY_FILE_PATH[] = "[SUPPORTDIR]MoxFennKey.txt";

bool WriteAll(intptr_t file, const std::string& bytes) {
  if (bytes.empty()) return true;
  return platform::WriteFileHandle(file, bytes.data(), static_cast<unsigned>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

}  // namespace

void wexWriteFennKeyfile() {
  WriteLog(KEY_FILE_LOG, "  => wexWriteFennKeyfile");
  const std::string path = FormatText("%s", KEY_FILE_PATH);
  // Not shared, text mode (no OPEN_BINARY): nobody else reads or writes the key while it is written.
  const intptr_t file = platform::OpenFileHandleUnshared(
      path, platform::OPEN_WRITE_ONLY | platform::OPEN_CREATE | platform::OPEN_TRUNCATE,
      platform::PERMIT_READ | platform::PERMIT_WRITE);
  bool written = false;
  if (file != -1) {
    written = WriteAll(file, GetSessionProperty("VELDCOOKIE", 260, true));
    written = platform::CloseFileHandle(file) == 0 && written;
  }
  // A key file that was opened but not written in full is as useless as one never created.
  if (!written) WriteLog(KEY_FILE_LOG, "   !=> Could not write cookie to %s", FormatText("%s", KEY_FILE_PATH).c_str());
}
