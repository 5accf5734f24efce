// Registry key wrappers: each owns at most one open key. Only REG_SZ and REG_DWORD values are read or
// written; enumeration, counting and DeleteAllValues see every value.
#pragma once

#include "Registry.h"
#include "SystemError.h"

#include <cstdint>
#include <string>
#include <vector>

using RegistryHandle = platform::RegistryKey;

class CRegistryKey {
 public:
  CRegistryKey() = default;
  virtual ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  virtual bool Open(RegistryHandle parent, const std::string& path);
  // Open in the registry view asked for.
  virtual bool OpenInView(RegistryHandle parent, const std::string& path, platform::RegistryView view);
  virtual void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  RegistryHandle GetHandle() const { return handle_; }
  // The system error code of the last open, write or deletion of this key that failed.
  uint32_t Error() const { return error_; }

  uint32_t GetValueType(const std::string& name, uint32_t& size) const;  // 0 when it cannot be queried
  uint32_t GetDword(const std::string& name) const;
  std::string GetString(const std::string& name) const;
  bool SetDword(const std::string& name, uint32_t value);
  bool SetString(const std::string& name, const std::string& value);
  bool DeleteValue(const std::string& name);
  bool EnumSubkey(uint32_t index, std::string& name) const;
  bool EnumValue(uint32_t index, std::string& name, uint32_t* type = nullptr) const;
  int CountValuesDeep() const;

 protected:
  // Keeps the platform's code of the failure that just happened and returns false.
  bool Failed();
  bool Failed(uint32_t code);

  RegistryHandle handle_ = nullptr;
  uint32_t error_ = platform::SYSTEM_SUCCESS;
};

class CRegistryKeyWriter : public CRegistryKey {
 public:
  CRegistryKeyWriter() = default;
  CRegistryKeyWriter(RegistryHandle parent, const std::string& path);
  bool Open(RegistryHandle parent, const std::string& path) override;
  bool OpenInView(RegistryHandle parent, const std::string& path, platform::RegistryView view) override;
};

class CRegistryKeyEraser : public CRegistryKeyWriter {
 public:
  using CRegistryKeyWriter::CRegistryKeyWriter;
  bool DeleteAllValues();
};

constexpr uint32_t REG_NAME_CAPACITY = 1024;

// The registry view that holds the machine's key: this process's own, or the other one when only that
// holds it (DLLs of the other bitness wrote it on 64-bit Windows); the own view when neither does.
platform::RegistryView MachineKeyView(const std::string& path);
bool CopyKeyTree(const CRegistryKey& source, CRegistryKey& target);
size_t ReadSortedStringValues(const CRegistryKey& key, std::vector<std::string>& list);
void SortStrings(std::vector<std::string>& list);
