// A simulated machine for the planning actions: its own host folder (temporary folder, drives), an
// empty registry, and the checks that every action leaves no installer handle and no key open.
#pragma once

#include "HostFileBytes.h"
#include "ScratchFolder.h"
#include "SessionContext.h"
#include "SimulatedMachine.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class PlanningFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = scratch_.Root();
    std::filesystem::create_directories(host_ + "/temp");
    StartSimulatedMachine(WindowsPathOf(host_ + "/temp") + "\\");
    handlesBefore_ = sim::LiveHandleCount();
  }

  void TearDown() override {
    if (session_ != 0) {
      sim::CloseSession(session_);
    }
    CurrentSession = SessionSlot{};
  }

  // Opens the session on a package folder and scenario below tests/packages ("" for none).
  void OpenSession(const std::string& package, const std::string& scenario = "") {
    sim::LoadError error;
    session_ = sim::OpenSession(package.empty() ? "" : PackagePath(package),
                                scenario.empty() ? "" : PackagePath(package) + "/" + scenario, host_, error);
    ASSERT_NE(session_, 0u) << error.Describe();
  }

  static std::string PackagePath(const std::string& package) {
    return std::string(MOX_SOURCE_DIR) + "/tests/packages/" + package;
  }

  std::string ReadLog() const { return cabtest::ReadHostFile(host_ + "/temp/wexInstall.log"); }

  void ExpectNothingLeftOpen() const {
    EXPECT_EQ(sim::LiveHandleCount(), handlesBefore_) << "an installer handle was left open";
    EXPECT_EQ(sim::OpenRegistryKeyCount(), 0u) << "a registry key was left open";
  }

  CScratchFolder scratch_{"planning"};
  std::string host_;
  MSIHANDLE session_ = 0;
  size_t handlesBefore_ = 0;
};
