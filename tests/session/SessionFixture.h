// A simulated install session with its own temporary folder, so each test reads only its own log.
#pragma once

#include "ScratchFolder.h"
#include "SessionContext.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hostTemp_ = scratch_.Root();
    sim::ResetFileSystem();
    sim::SetTempFolder(WindowsPathOf(hostTemp_) + "\\");
    CurrentSession = SessionSlot{};
    sim::LoadError error;
    session_ = sim::OpenSession("", "", error);
    ASSERT_NE(session_, 0u) << error.Describe();
  }

  void TearDown() override {
    sim::CloseSession(session_);
    CurrentSession = SessionSlot{};
  }

  // The host root is drive Z: in the simulated file system.
  static std::string WindowsPathOf(const std::string& hostPath) {
    std::string path = "Z:" + hostPath;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  std::string ReadLog(const std::string& name = "wexInstall.log") const {
    std::ifstream in(hostTemp_ + "/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  MSIHANDLE session_ = 0;
  CScratchFolder scratch_{"session"};
  std::string hostTemp_;
};
