// A simulated install session with its own temporary folder, so each test reads only its own log.
#pragma once

#include "HostFileBytes.h"
#include "ScratchFolder.h"
#include "SessionContext.h"
#include "SimulatedMachine.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hostTemp_ = scratch_.Root();
    StartSimulatedMachine(WindowsPathOf(hostTemp_) + "\\");
    sim::LoadError error;
    session_ = sim::OpenSession("", "", error);
    ASSERT_NE(session_, 0u) << error.Describe();
  }

  void TearDown() override {
    sim::CloseSession(session_);
    CurrentSession = SessionSlot{};
  }

  std::string ReadLog(const std::string& name = "wexInstall.log") const {
    return cabtest::ReadHostFile(hostTemp_ + "/" + name);
  }

  MSIHANDLE session_ = 0;
  CScratchFolder scratch_{"session"};
  std::string hostTemp_;
};
