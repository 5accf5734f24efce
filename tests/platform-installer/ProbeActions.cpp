// Custom actions that exercise the runner: each does one thing an action may do, through the same
// installer and platform operations the deliverables use.
#include "FileSystem.h"
#include "MsiApi.h"
#include "Registry.h"

#include <string>
#include <vector>

namespace {

std::string ReadProperty(MSIHANDLE session, const char* name) {
  DWORD count = 0;
  char probe[1] = {};
  MsiGetPropertyA(session, name, probe, &count);
  std::vector<char> buffer(count + 1);
  count = static_cast<DWORD>(buffer.size());
  MsiGetPropertyA(session, name, buffer.data(), &count);
  return buffer.data();
}

void Log(const std::string& text) {
  std::string folder = platform::GetTempFolder();
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  platform::AppendToFile(folder + "\\wexInstall.log", text + "\r\n");
}

}  // namespace

MOX_CUSTOM_ACTION probeResolveSource(MSIHANDLE session) {
  MsiDoActionA(session, "ResolveSource");
  const std::string source = ReadProperty(session, "SourceDir");
  MsiSetPropertyA(session, "PROBE_SOURCE", source.c_str());
  Log("probe source: " + source);
  return ERROR_SUCCESS;
}

MOX_CUSTOM_ACTION probeDeferred(MSIHANDLE session) {
  Log("data: " + ReadProperty(session, "CustomActionData") +
      "; Manufacturer: " + ReadProperty(session, "Manufacturer"));
  return ERROR_SUCCESS;
}

MOX_CUSTOM_ACTION probeWriteRegistry(MSIHANDLE session) {
  platform::RegistryKey key = nullptr;
  if (!platform::CreateRegistryKey(platform::UserHive(), "Software\\Probe", key)) return ERROR_INSTALL_FAILURE;
  const std::string value = ReadProperty(session, "PROBE_VALUE");
  platform::WriteRegistryValue(key, "Value", platform::REGISTRY_SZ, value.c_str(),
                               static_cast<uint32_t>(value.size() + 1));
  platform::CloseRegistryKey(key);
  Log("wrote " + value);
  return ERROR_SUCCESS;
}

MOX_CUSTOM_ACTION probeLeakRecord(MSIHANDLE) {
  MsiCreateRecord(1);
  return ERROR_SUCCESS;
}

MOX_CUSTOM_ACTION probeCancel(MSIHANDLE session) {
  Log("asking");
  const MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringA(record, 1, "item");
  const int answer = MsiProcessMessage(session, INSTALLMESSAGE_ACTIONDATA, record);
  MsiCloseHandle(record);
  return answer == IDCANCEL ? ERROR_INSTALL_USEREXIT : ERROR_SUCCESS;
}

MOX_CUSTOM_ACTION probeWriteRelative(MSIHANDLE) {
  const bool written = platform::AppendToFile("relative.txt", "relative");
  Log(written ? "wrote relative.txt" : "could not write relative.txt");
  return ERROR_SUCCESS;
}
