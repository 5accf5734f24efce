// A simulated session on the test package of this folder, with a scenario written by the test.
#pragma once

#include "ScratchFolder.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline const std::string PACKAGE_DIR = std::string(MOX_SOURCE_DIR) + "/tests/platform-installer/package";

class InstallerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = scratch_.Root();
    handlesAtStart_ = sim::LiveHandleCount();
  }

  void TearDown() override {
    if (session_ != 0) sim::CloseSession(session_);
  }

  std::string WriteFile(const std::string& name, const std::string& content) const {
    const std::string path = work_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Opens the session on the test package (or packageDir) played by the scenario text.
  void Open(const std::string& scenarioText, const std::string& packageDir = PACKAGE_DIR) {
    sim::LoadError error;
    const std::string scenario = scenarioText.empty() ? "" : WriteFile("scenario.ini", scenarioText);
    session_ = sim::OpenSession(packageDir, scenario, error);
    ASSERT_NE(session_, 0u) << error.Describe();
  }

  std::string Property(const char* name) const {
    DWORD count = 0;
    char probe[1] = {};
    MsiGetPropertyA(session_, name, probe, &count);
    std::vector<char> buffer(count + 1);
    count = static_cast<DWORD>(buffer.size());
    EXPECT_EQ(MsiGetPropertyA(session_, name, buffer.data(), &count), static_cast<UINT>(ERROR_SUCCESS));
    return std::string(buffer.data());
  }

  CScratchFolder scratch_{"installer"};
  std::string work_;
  MSIHANDLE session_ = 0;
  size_t handlesAtStart_ = 0;
};
