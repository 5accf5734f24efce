// The scenario file: how one simulated install session is played (see SCENARIO.md).
#pragma once

#include "Simulator.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct CStateSetting {
  std::string name;
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
};

struct CDriveSetting {
  std::string root;
  std::string hostFolder;
  platform::DriveKind kind = platform::DriveKind::Fixed;
  std::string label;
};

struct CMediaSetting {
  std::string root;
  std::vector<std::pair<std::string, std::string>> disks;  // host folder, label
};

struct CAnswerSetting {
  int kind = 0;
  int occurrence = 0;  // 0: every message of the kind
  int answer = 0;
};

struct CScenario {
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<CStateSetting> features;
  std::vector<CStateSetting> components;
  std::optional<std::string> sourcePath;
  UINT sourceResult = ERROR_SUCCESS;
  std::vector<CDriveSetting> drives;
  std::vector<CMediaSetting> media;
  std::optional<std::string> tempFolder;
  std::vector<CAnswerSetting> answers;
  std::map<std::string, UINT> actionResults;
  std::vector<std::string> deferredActions;
  std::vector<std::string> heldFiles;  // Windows paths another process holds open
  UserRights rights = UserRights::Administrator;
  Bitness bitness = Bitness::X64;
  unsigned codePage = 1252;
  std::map<std::string, std::vector<std::string>> otherSections;  // lower-case names
};

// Reads the scenario; host folders come back as absolute host paths (relative ones taken from the
// scenario's folder, "{work}/..." from workFolder).
bool LoadScenario(const std::string& path, const std::string& workFolder, CScenario& scenario, LoadError& error);

}  // namespace sim
