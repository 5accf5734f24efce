// A deferred action whose process is killed in the middle: what the registry kept and what lies on
// disk must agree as they do on Windows, where every value set stays set whatever becomes of the
// process. Every file on disk is then recorded, so a later removal finds and removes it.
#include "DeploymentActions.h"
#include "DeploymentTestSupport.h"
#include "PlanRecord.h"
#include "RegistryKey.h"
#include "Simulator.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

using deploytest::CabinetRecord;
using deploytest::CDeferredSession;
using deploytest::CScratchDrive;
using deploytest::MAIN_KEY;
using deploytest::PlanRecord;

namespace {

const int kFiles = 12;

std::string CabinetOfManyFiles() {
  std::vector<std::pair<std::string, std::string>> contents;
  for (int index = 0; index < kFiles; ++index) {
    contents.emplace_back("part" + std::to_string(index / 4) + "\\file" + std::to_string(index) + ".dat",
                          std::string(5000, static_cast<char>('a' + index)));
  }
  cabtest::CTestCabinet cabinet;
  cabinet.AddStoredFolder(contents);
  return cabinet.Build();
}

// The cabinet on the source and a plan that extracts it, loaded as the registry.
PlanRecord PlanCabinetOfManyFiles(const CScratchDrive& drive) {
  drive.WriteFile("src\\Content\\Library.cab", CabinetOfManyFiles());
  PlanRecord plan;
  plan.cabinets = {{"Library.cab"}};
  deploytest::LoadRegistryText(drive, plan.ToRegistryText());
  drive.Apply();
  return plan;
}

std::vector<std::string> FilesOnDisk(const CScratchDrive& drive) {
  std::vector<std::string> files;
  for (const std::string& entry : drive.Tree("Data")) {
    if (entry.back() != '\\') files.push_back("D:\\Data\\" + entry);
  }
  return files;
}

// Runs the action in a child process killed at the occurrence-th message of the kind; true when the
// child died of that kill.
template <typename Action>
bool RunKilledAt(int kind, int occurrence, Action action) {
  pid_t child = ::fork();
  if (child == 0) {
    CDeferredSession session(MAIN_KEY);
    sim::ScriptAnswer(session.Get(), kind, occurrence, sim::ANSWER_KILL_PROCESS);
    action(session.Get());
    ::_exit(0);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct KillPoint {
  int kind;
  int occurrence;
  const char* moment;
};

const KillPoint kKillPoints[] = {
    {INSTALLMESSAGE_PROGRESS, 1, "in the middle of the first file"},
    {INSTALLMESSAGE_ACTIONDATA, 3, "after recording the third file, before creating it"},
    {INSTALLMESSAGE_PROGRESS, 7, "in the middle of a later file"},
    {INSTALLMESSAGE_ACTIONDATA, kFiles, "before the last file"},
};

TEST(KilledActionTest, AnExtractionKilledAnywhereLeavesEveryFileOnDiskRecordedAndRemovable) {
  for (const KillPoint& point : kKillPoints) {
    SCOPED_TRACE(point.moment);
    CScratchDrive drive;
    PlanRecord plan = PlanCabinetOfManyFiles(drive);

    ASSERT_TRUE(RunKilledAt(point.kind, point.occurrence, ExtractPlannedCabinets));

    // What the registry kept is what a new process finds.
    sim::LoadError error;
    ASSERT_TRUE(sim::LoadRegistryFile(drive.HostPath("temp\\registry.reg"), error)) << error.Describe();
    std::vector<std::string> recorded = deploytest::RecordedFiles("Library.cab");
    std::vector<std::string> onDisk = FilesOnDisk(drive);
    ASSERT_FALSE(onDisk.empty());
    for (const std::string& file : onDisk) {
      EXPECT_NE(std::find(recorded.begin(), recorded.end(), file), recorded.end()) << file << " is not recorded";
    }
    // Only the file announced last may be recorded and not yet created, as on Windows.
    EXPECT_LE(recorded.size(), onDisk.size() + 1);

    CabinetRecord removal{"Library.cab", "Remove"};
    removal.files = recorded;
    plan.cabinets = {removal};
    deploytest::LoadRegistryText(drive, plan.ToRegistryText());
    CDeferredSession session(MAIN_KEY);
    drive.Apply();
    ASSERT_EQ(RemoveDeployedCabinets(session.Get()), ERROR_SUCCESS);
    EXPECT_TRUE(FilesOnDisk(drive).empty());
  }
}

TEST(KilledActionTest, ARemovalKilledMidwayKeepsTheRecordOfTheFilesItHasNotDeleted) {
  CScratchDrive drive;
  PlanRecord plan = PlanCabinetOfManyFiles(drive);
  {
    CDeferredSession session(MAIN_KEY);
    ASSERT_EQ(ExtractPlannedCabinets(session.Get()), ERROR_SUCCESS);
  }
  CabinetRecord removal{"Library.cab", "Remove"};
  removal.files = deploytest::RecordedFiles("Library.cab");
  ASSERT_EQ(removal.files.size(), static_cast<size_t>(kFiles));
  plan.cabinets = {removal};
  deploytest::LoadRegistryText(drive, plan.ToRegistryText());
  drive.Apply();

  ASSERT_TRUE(RunKilledAt(INSTALLMESSAGE_ACTIONDATA, 5, RemoveDeployedCabinets));

  sim::LoadError error;
  ASSERT_TRUE(sim::LoadRegistryFile(drive.HostPath("temp\\registry.reg"), error)) << error.Describe();
  std::vector<std::string> recorded = deploytest::RecordedFiles("Library.cab");
  for (const std::string& file : FilesOnDisk(drive)) {
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), file), recorded.end()) << file << " is not recorded";
  }
  EXPECT_EQ(FilesOnDisk(drive).size(), static_cast<size_t>(kFiles - 4));
}

}  // namespace
