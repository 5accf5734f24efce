#include "RegistryKey.h"

#include <algorithm>
#include <cstring>

CRegistryKey::~CRegistryKey() { CRegistryKey::Close(); }

bool CRegistryKey::Open(RegistryHandle parent, const std::string& path) {
  return OpenInView(parent, path, platform::RegistryView::Own);
}

bool CRegistryKey::OpenInView(RegistryHandle parent, const std::string& path, platform::RegistryView view) {
  Close();
  RegistryHandle opened = nullptr;
  if (!platform::OpenRegistryKey(parent, path, opened, view)) return Failed();
  handle_ = opened;
  return true;
}

bool CRegistryKey::Failed() { return Failed(platform::LastSystemError()); }

bool CRegistryKey::Failed(uint32_t code) {
  error_ = code;
  return false;
}

void CRegistryKey::Close() {
  if (handle_ != nullptr) platform::CloseRegistryKey(handle_);
  handle_ = nullptr;
}

uint32_t CRegistryKey::GetValueType(const std::string& name, uint32_t& size) const {
  uint32_t type = 0;
  if (handle_ == nullptr || !platform::QueryRegistryValue(handle_, name, type, size)) return 0;
  return type;
}

uint32_t CRegistryKey::GetDword(const std::string& name) const {
  uint32_t size = sizeof(uint32_t);
  if (GetValueType(name, size) != platform::REGISTRY_DWORD) return 0;
  std::vector<uint8_t> data;
  if (!platform::ReadRegistryValue(handle_, name, data) || data.size() < sizeof(uint32_t)) return 0;
  uint32_t value = 0;
  std::memcpy(&value, data.data(), sizeof value);
  return value;
}

std::string CRegistryKey::GetString(const std::string& name) const {
  uint32_t size = 0;
  if (GetValueType(name, size) != platform::REGISTRY_SZ) return "";
  std::vector<uint8_t> data;
  if (!platform::ReadRegistryValue(handle_, name, data)) return "";
  const auto terminator = std::find(data.begin(), data.end(), uint8_t{0});
  return std::string(data.begin(), terminator);
}

bool CRegistryKey::SetDword(const std::string& name, uint32_t value) {
  if (handle_ == nullptr) return Failed(platform::SYSTEM_INVALID_HANDLE);
  return platform::WriteRegistryValue(handle_, name, platform::REGISTRY_DWORD, &value, sizeof value) || Failed();
}

bool CRegistryKey::SetString(const std::string& name, const std::string& value) {
  if (handle_ == nullptr) return Failed(platform::SYSTEM_INVALID_HANDLE);
  return platform::WriteRegistryValue(handle_, name, platform::REGISTRY_SZ, value.c_str(),
                                      static_cast<uint32_t>(value.size() + 1)) ||
         Failed();
}

bool CRegistryKey::DeleteValue(const std::string& name) {
  if (handle_ == nullptr) return Failed(platform::SYSTEM_INVALID_HANDLE);
  return platform::DeleteRegistryValue(handle_, name) || Failed();
}

bool CRegistryKey::EnumSubkey(uint32_t index, std::string& name) const {
  return handle_ != nullptr && platform::EnumRegistrySubkey(handle_, index, name, REG_NAME_CAPACITY);
}

bool CRegistryKey::EnumValue(uint32_t index, std::string& name, uint32_t* type) const {
  uint32_t valueType = 0;
  if (handle_ == nullptr || !platform::EnumRegistryValue(handle_, index, name, valueType, REG_NAME_CAPACITY))
    return false;
  if (type != nullptr) *type = valueType;
  return true;
}

int CRegistryKey::CountValuesDeep() const {
  int count = 0;
  std::string name;
  while (EnumValue(static_cast<uint32_t>(count), name)) ++count;
  for (uint32_t index = 0; EnumSubkey(index, name); ++index) {
    CRegistryKey subkey;
    if (subkey.Open(handle_, name)) count += subkey.CountValuesDeep();
  }
  return count;
}

CRegistryKeyWriter::CRegistryKeyWriter(RegistryHandle parent, const std::string& path) {
  CRegistryKeyWriter::Open(parent, path);
}

bool CRegistryKeyWriter::Open(RegistryHandle parent, const std::string& path) {
  return OpenInView(parent, path, platform::RegistryView::Own);
}

bool CRegistryKeyWriter::OpenInView(RegistryHandle parent, const std::string& path, platform::RegistryView view) {
  Close();
  RegistryHandle opened = nullptr;
  if (!platform::CreateRegistryKey(parent, path, opened, view)) return Failed();
  handle_ = opened;
  return true;
}

bool CRegistryKeyEraser::DeleteAllValues() {
  // Deleting while enumerating would shift the indices, so every name is collected first.
  std::vector<std::string> names;
  std::string name;
  for (uint32_t index = 0; EnumValue(index, name); ++index) names.push_back(name);
  for (const std::string& each : names) DeleteValue(each);
  return true;
}

platform::RegistryView MachineKeyView(const std::string& path) {
  CRegistryKey own;
  if (own.Open(platform::MachineHive(), path)) return platform::RegistryView::Own;
  CRegistryKey other;
  const platform::RegistryView otherView = platform::OtherRegistryView();
  return other.OpenInView(platform::MachineHive(), path, otherView) ? otherView : platform::RegistryView::Own;
}

bool CopyKeyTree(const CRegistryKey& source, CRegistryKey& target) {
  std::string name;
  uint32_t type = 0;
  for (uint32_t index = 0; source.EnumValue(index, name, &type); ++index) {
    if (type == platform::REGISTRY_SZ)
      target.SetString(name, source.GetString(name));
    else if (type == platform::REGISTRY_DWORD)
      target.SetDword(name, source.GetDword(name));
  }
  for (uint32_t index = 0; source.EnumSubkey(index, name); ++index) {
    CRegistryKey sourceSubkey;
    sourceSubkey.Open(source.GetHandle(), name);
    CRegistryKeyWriter targetSubkey(target.GetHandle(), name);
    CopyKeyTree(sourceSubkey, targetSubkey);
  }
  return true;
}

size_t ReadSortedStringValues(const CRegistryKey& key, std::vector<std::string>& list) {
  std::vector<std::string> names;
  std::string name;
  uint32_t type = 0;
  for (uint32_t index = 0; key.EnumValue(index, name, &type); ++index) {
    if (type == platform::REGISTRY_SZ) names.push_back(name);
  }
  SortStrings(names);
  for (const std::string& each : names) list.push_back(key.GetString(each));
  return list.size();
}

void SortStrings(std::vector<std::string>& list) {
  // Byte order, case-sensitive (std::string compares its characters as unsigned char), so "1" < "10" < "9".
  std::sort(list.begin(), list.end());
}
