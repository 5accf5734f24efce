// The registry as the custom actions see it: keys below the machine and user hives holding typed
// values. Windows: advapi32. Elsewhere: the simulated registry store, persisted as a .reg text file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Opaque key handle; a hive handle or one returned by OpenRegistryKey / CreateRegistryKey.
using RegistryKey = struct RegistryKeyTag*;

// Value types with their Windows numbers.
enum : uint32_t {
  REGISTRY_NONE = 0,
  REGISTRY_SZ = 1,
  REGISTRY_EXPAND_SZ = 2,
  REGISTRY_BINARY = 3,
  REGISTRY_DWORD = 4,
  REGISTRY_MULTI_SZ = 7,
  REGISTRY_QWORD = 11,
};

RegistryKey MachineHive();
RegistryKey UserHive();

// 64-bit Windows keeps two views of HKLM\Software: a 32-bit process sees HKLM\Software\WOW6432Node
// in its place unless it asks for the 64-bit view (KEY_WOW64_64KEY); a 64-bit process sees the 32-bit
// view only when it asks for it (KEY_WOW64_32KEY). HKCU\Software is the same in both.
enum class RegistryView { Own, Bits64, Bits32 };
// The view that this process does not see unless it asks for it.
RegistryView OtherRegistryView();

// Opens an existing key for reading only.
bool OpenRegistryKey(RegistryKey parent, const std::string& path, RegistryKey& key,
                     RegistryView view = RegistryView::Own);
// Opens a key for reading and writing, creating it and every missing key on the path.
bool CreateRegistryKey(RegistryKey parent, const std::string& path, RegistryKey& key,
                       RegistryView view = RegistryView::Own);
void CloseRegistryKey(RegistryKey key);

// Type and size in bytes of a value; false when the value cannot be queried.
bool QueryRegistryValue(RegistryKey key, const std::string& name, uint32_t& type, uint32_t& size);
// The value's data; false when it cannot be read.
bool ReadRegistryValue(RegistryKey key, const std::string& name, std::vector<uint8_t>& data);
// Fails on a key opened for reading only.
bool WriteRegistryValue(RegistryKey key, const std::string& name, uint32_t type, const void* data, uint32_t size);
bool DeleteRegistryValue(RegistryKey key, const std::string& name);

// The index-th subkey name (case-insensitive name order) and the index-th value (creation order).
// False past the end, or when the name would not fit in nameCapacity characters with its terminator.
bool EnumRegistrySubkey(RegistryKey key, uint32_t index, std::string& name, uint32_t nameCapacity);
bool EnumRegistryValue(RegistryKey key, uint32_t index, std::string& name, uint32_t& type, uint32_t nameCapacity);

}  // namespace platform
