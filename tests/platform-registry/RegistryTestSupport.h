// Shared pieces of the registry tests: whole-file reads and writes, a key owner, and a fixture that
// starts every test on an empty registry with a scratch folder of its own.
#pragma once

#include "HostFileBytes.h"
#include "Registry.h"
#include "ScratchFolder.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace registry_test {

using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

// CKey owns at most one registry handle and closes it on destruction or before reopening. Copying
// is deleted so no two owners ever close the same handle.
class CKey {
 public:
  CKey() = default;
  ~CKey() { Close(); }
  CKey(const CKey&) = delete;
  CKey& operator=(const CKey&) = delete;
  bool Open(platform::RegistryKey parent, const std::string& path) {
    Close();
    // On failure the comma expression resets key_ to nullptr, so whatever the failed call left
    // there is never closed later.
    return platform::OpenRegistryKey(parent, path, key_) || (key_ = nullptr, false);
  }
  bool Create(platform::RegistryKey parent, const std::string& path) {
    Close();
    return platform::CreateRegistryKey(parent, path, key_) || (key_ = nullptr, false);
  }
  void Close() {
    if (key_ != nullptr) platform::CloseRegistryKey(key_);
    key_ = nullptr;
  }
  platform::RegistryKey Get() const { return key_; }

  bool SetString(const std::string& name, const std::string& text, uint32_t type = platform::REGISTRY_SZ) {
    // Passing size + 1 stores the terminating NUL as well, so "kept" becomes 5 bytes.
    return platform::WriteRegistryValue(key_, name, type, text.c_str(), static_cast<uint32_t>(text.size() + 1));
  }
  bool SetBytes(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
    return platform::WriteRegistryValue(key_, name, type, data.data(), static_cast<uint32_t>(data.size()));
  }
  bool SetDword(const std::string& name, uint32_t number) {
    // The four bytes of number are written as they lie in memory.
    return platform::WriteRegistryValue(key_, name, platform::REGISTRY_DWORD, &number, 4);
  }
  std::vector<uint8_t> Bytes(const std::string& name) const {
    std::vector<uint8_t> data;
    // The success flag of ReadRegistryValue is dropped; data is returned as the call left it.
    platform::ReadRegistryValue(key_, name, data);
    return data;
  }
  std::vector<std::string> SubkeyNames() const {
    std::vector<std::string> names;
    std::string name;
    // Enumeration runs from index 0 up to the first failure with a capacity of 1024, so a name too
    // long for that capacity ends the list early.
    for (uint32_t index = 0; platform::EnumRegistrySubkey(key_, index, name, 1024); ++index) names.push_back(name);
    return names;
  }
  std::vector<std::string> ValueNames() const {
    std::vector<std::string> names;
    std::string name;
    uint32_t type = 0;
    for (uint32_t index = 0; platform::EnumRegistryValue(key_, index, name, type, 1024); ++index) {
      names.push_back(name);
    }
    return names;
  }

 private:
  platform::RegistryKey key_ = nullptr;
};

// Copies every char including embedded NULs, so callers build the string with an explicit length
// to include terminators.
inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class RegistryTest : public ::testing::Test {
 protected:
  // Loading "" starts each test on an empty registry with no file behind it.
  void SetUp() override {
    sim::LoadError error;
    ASSERT_TRUE(sim::LoadRegistryFile("", error)) << error.Describe();
  }
  void TearDown() override {
    sim::LoadError error;
    // TearDown also restores Administrator rights and the 64-bit bitness that some tests change.
    sim::LoadRegistryFile("", error);
    sim::SetUserRights(sim::UserRights::Administrator);
    sim::SetProcessBitness(sim::Bitness::X64);
  }
  // Failure is reported through EXPECT, and the flag is returned so callers can ASSERT on it.
  bool Load(const std::string& path) {
    sim::LoadError error;
    bool loaded = sim::LoadRegistryFile(path, error);
    EXPECT_TRUE(loaded) << error.Describe();
    return loaded;
  }

  CScratchFolder scratch_{"registry"};
};

}  // namespace registry_test
