// The registry through advapi32. A RegistryKey is the HKEY itself, so the predefined hives pass
// through unchanged.
#include "Registry.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

namespace {

const REGSAM kReadAccess = KEY_READ;
const REGSAM kWriteAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

HKEY ToHkey(RegistryKey key) { return reinterpret_cast<HKEY>(key); }
RegistryKey FromHkey(HKEY key) { return reinterpret_cast<RegistryKey>(key); }

REGSAM ViewFlag(RegistryView view) {
  switch (view) {
    case RegistryView::Bits64:
      return KEY_WOW64_64KEY;
    case RegistryView::Bits32:
      return KEY_WOW64_32KEY;
    case RegistryView::Own:
      break;
  }
  return 0;
}

// The registry calls return their error instead of setting the thread's last error; it is set here so
// that callers read every platform failure the same way (LastSystemError).
bool Succeeded(LSTATUS result) {
  if (result == ERROR_SUCCESS) return true;
  SetLastError(static_cast<DWORD>(result));
  return false;
}

bool IsPredefined(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER; }

}  // namespace

RegistryKey MachineHive() { return FromHkey(HKEY_LOCAL_MACHINE); }
RegistryKey UserHive() { return FromHkey(HKEY_CURRENT_USER); }

// On 32-bit Windows there is one view, and both flags are ignored.
RegistryView OtherRegistryView() { return sizeof(void*) == 8 ? RegistryView::Bits32 : RegistryView::Bits64; }

bool OpenRegistryKey(RegistryKey parent, const std::string& path, RegistryKey& key, RegistryView view) {
  HKEY opened = nullptr;
  if (!Succeeded(RegOpenKeyExA(ToHkey(parent), path.c_str(), 0, kReadAccess | ViewFlag(view), &opened))) return false;
  key = FromHkey(opened);
  return true;
}

bool CreateRegistryKey(RegistryKey parent, const std::string& path, RegistryKey& key, RegistryView view) {
  HKEY created = nullptr;
  LONG result = RegCreateKeyExA(ToHkey(parent), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                kWriteAccess | ViewFlag(view), nullptr, &created, nullptr);
  if (!Succeeded(result)) return false;
  key = FromHkey(created);
  return true;
}

void CloseRegistryKey(RegistryKey key) {
  if (key != nullptr && !IsPredefined(ToHkey(key))) RegCloseKey(ToHkey(key));
}

bool QueryRegistryValue(RegistryKey key, const std::string& name, uint32_t& type, uint32_t& size) {
  DWORD valueType = 0;
  DWORD valueSize = 0;
  if (!Succeeded(RegQueryValueExA(ToHkey(key), name.c_str(), nullptr, &valueType, nullptr, &valueSize))) return false;
  type = valueType;
  size = valueSize;
  return true;
}

bool ReadRegistryValue(RegistryKey key, const std::string& name, std::vector<uint8_t>& data) {
  DWORD size = 0;
  if (!Succeeded(RegQueryValueExA(ToHkey(key), name.c_str(), nullptr, nullptr, nullptr, &size))) return false;
  // The value may grow between the two calls; read again at the size reported.
  for (;;) {
    data.resize(size);
    LONG result = RegQueryValueExA(ToHkey(key), name.c_str(), nullptr, nullptr, data.data(), &size);
    if (result == ERROR_MORE_DATA) continue;
    if (!Succeeded(result)) return false;
    data.resize(size);
    return true;
  }
}

bool WriteRegistryValue(RegistryKey key, const std::string& name, uint32_t type, const void* data, uint32_t size) {
  return Succeeded(RegSetValueExA(ToHkey(key), name.c_str(), 0, type, static_cast<const BYTE*>(data), size));
}

bool DeleteRegistryValue(RegistryKey key, const std::string& name) {
  return Succeeded(RegDeleteValueA(ToHkey(key), name.c_str()));
}

bool EnumRegistrySubkey(RegistryKey key, uint32_t index, std::string& name, uint32_t nameCapacity) {
  std::vector<char> buffer(nameCapacity + 1u);
  DWORD length = nameCapacity;
  if (!Succeeded(RegEnumKeyExA(ToHkey(key), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr))) {
    return false;
  }
  name.assign(buffer.data(), length);
  return true;
}

bool EnumRegistryValue(RegistryKey key, uint32_t index, std::string& name, uint32_t& type, uint32_t nameCapacity) {
  std::vector<char> buffer(nameCapacity + 1u);
  DWORD length = nameCapacity;
  DWORD valueType = 0;
  if (!Succeeded(RegEnumValueA(ToHkey(key), index, buffer.data(), &length, nullptr, &valueType, nullptr, nullptr))) {
    return false;
  }
  name.assign(buffer.data(), length);
  type = valueType;
  return true;
}

}  // namespace platform
