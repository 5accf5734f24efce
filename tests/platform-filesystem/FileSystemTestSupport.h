// Shared pieces of the file-system tests: a scratch host folder mapped as drive C:, and host-side
// helpers to prepare and inspect files behind the simulated paths.
#pragma once

#include "FileSystem.h"
#include "HostFileBytes.h"
#include "ScratchFolder.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace filesystem_test {

using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = scratch_.Root();
    std::filesystem::create_directories(Host("c"));
    sim::ResetFileSystem();
    sim::MapDrive("C:", Host("c"), platform::DriveKind::Fixed, "SYSTEM");
    ASSERT_TRUE(platform::SetCurrentFolder("C:\\"));
  }
  void TearDown() override { sim::ResetFileSystem(); }
  // A path below the scratch host folder.
  std::string Host(const std::string& relative) const { return host_ + "/" + relative; }

  CScratchFolder scratch_{"filesystem"};
  std::string host_;
};

}  // namespace filesystem_test
