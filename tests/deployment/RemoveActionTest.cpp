// moxRemoveCab on the simulated installer: recorded files deleted, emptied folders pruned, the user's
// own files and the personal folder kept, records cleared, and a cancel that leaves the record whole.
#include "DeploymentActions.h"
#include "DeploymentTestSupport.h"
#include "FileSystem.h"
#include "PlanRecord.h"
#include "RegistryKey.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using deploytest::CabinetRecord;
using deploytest::CDeferredSession;
using deploytest::CScratchDrive;
using deploytest::Field;
using deploytest::MAIN_KEY;
using deploytest::PlanRecord;
using deploytest::RecordedFiles;

namespace {

class RemoveActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.WriteFile("Data\\Library\\a.txt", "a");
    drive_.WriteFile("Data\\Library\\sub\\b.txt", "b");
    drive_.WriteFile("Data\\Library\\sub\\deep\\c.txt", "c");
    drive_.WriteFile("Data\\Library\\keep\\inner\\user.txt", "the user's own");
    std::filesystem::create_directories(drive_.HostPath("Data\\Library\\empty\\sibling"));
    std::filesystem::create_directories(drive_.HostPath("Data\\Personal\\emptied"));
    drive_.WriteFile("Data\\Samples\\s.txt", "s");
    drive_.Apply();
    // b.txt is read-only, yet the expected log and tree show it deleted.
    platform::SetPathAttributes("D:\\Data\\Library\\sub\\b.txt", platform::ATTRIBUTE_READONLY);

    CabinetRecord library{"Library.cab", "Remove"};
    library.files = {"D:\\Data\\Library\\a.txt", "D:\\Data\\Library\\sub\\b.txt", "D:\\Data\\Library\\sub\\deep\\c.txt",
                     "D:\\Data\\Library\\gone.txt"};
    CabinetRecord samples{"Samples.cab", "Extract", "Client", "Content", "SAMPLEDIR"};
    samples.files = {"D:\\Data\\Samples\\s.txt"};
    plan_.cabinets = {library, samples};
    // PersonalFolder is a registered directory. The tests expect it and its empty subfolder to be
    // kept, and never logged as removed.
    plan_.directories = {{"LIBDIR", "D:\\Data\\Library\\"},
                         {"SAMPLEDIR", "D:\\Data\\Samples\\"},
                         {"PersonalFolder", "D:\\Data\\Personal\\"}};
  }

  // Loads the plan as the registry and opens a deferred session with the given CustomActionData. A
  // non-zero cancelActionData scripts IDCANCEL for that ActionData message: 3 cancels at the third
  // recorded file. session_ outlives the call so tests can read its messages afterwards. Every run
  // must leave no session handle or registry key open.
  UINT Run(const std::string& customActionData = MAIN_KEY, int cancelActionData = 0) {
    deploytest::LoadRegistryText(drive_, plan_.ToRegistryText());
    session_ = std::make_unique<CDeferredSession>(customActionData);
    drive_.Apply();
    if (cancelActionData != 0)
      sim::ScriptAnswer(session_->Get(), INSTALLMESSAGE_ACTIONDATA, cancelActionData, IDCANCEL);
    const UINT result = RemoveDeployedCabinets(session_->Get());
    EXPECT_EQ(session_->HandlesOpenedSinceStart(), 0u);
    EXPECT_EQ(sim::OpenRegistryKeyCount(), 0u);
    return result;
  }
  // The text must be followed by a newline, so "...\Library" does not match a line
  // "...\Library\sub".
  bool LogHas(const std::string& line) const { return drive_.Log().find(line + "\n") != std::string::npos; }

  CScratchDrive drive_;
  PlanRecord plan_;
  std::unique_ptr<CDeferredSession> session_;
};

TEST_F(RemoveActionTest, DeletesRecordedFilesPrunesEmptiedFoldersAndKeepsTheRest) {
  ASSERT_EQ(Run(), ERROR_SUCCESS);

  // sub, sub\deep, empty and empty\sibling are pruned once empty. keep stays because user.txt is
  // in it, and Personal\emptied stays even though it is empty.
  EXPECT_EQ(drive_.Tree("Data"), (std::vector<std::string>{"Library\\", "Library\\keep\\", "Library\\keep\\inner\\",
                                                           "Library\\keep\\inner\\user.txt", "Personal\\",
                                                           "Personal\\emptied\\", "Samples\\", "Samples\\s.txt"}));
  EXPECT_TRUE(RecordedFiles("Library.cab").empty());
  EXPECT_EQ(RecordedFiles("Samples.cab"), std::vector<std::string>{"D:\\Data\\Samples\\s.txt"});

  EXPECT_TRUE(LogHas("    => Deleting D:\\Data\\Library\\sub\\b.txt"));
  // The missing gone.txt fails with error 2. The run still succeeds, and the Library.cab record is
  // cleared.
  EXPECT_TRUE(
      LogHas("    => Deleting D:\\Data\\Library\\gone.txt\n     !=> Failed to delete D:\\Data\\Library\\gone.txt\n"
             "     (error 2: The system cannot find the file specified.)"));
  EXPECT_TRUE(LogHas("  => Removing LIBDIR directory: D:\\Data\\Library\\"));
  EXPECT_FALSE(LogHas("  => Removing PersonalFolder directory: D:\\Data\\Personal\\"));

  const auto progress = session_->MessagesOf(INSTALLMESSAGE_PROGRESS);
  ASSERT_EQ(progress.size(), 1u);
  // There is a single progress message whose fields 1 to 3 are each "1".
  EXPECT_EQ(Field(progress[0], 1) + Field(progress[0], 2) + Field(progress[0], 3), "111");
  std::vector<std::string> announced;
  for (const auto& message : session_->MessagesOf(INSTALLMESSAGE_ACTIONDATA)) announced.push_back(Field(message, 1));
  // Each recorded Library.cab file is announced in recorded order, missing gone.txt included.
  // Samples.cab files are not announced.
  EXPECT_EQ(announced, plan_.cabinets[0].files);
}

TEST_F(RemoveActionTest, PruningNeverFollowsALinkOutOfTheDeploymentFolders) {
  // Empty folders elsewhere, reached through a folder link in the deployment folder and through a
  // link in place of the folder of a recorded file.
  std::filesystem::create_directories(drive_.HostPath("Elsewhere\\empty\\deeper"));
  std::filesystem::create_directories(drive_.HostPath("Target"));
  std::filesystem::create_directory_symlink(drive_.HostPath("Elsewhere"),
                                            drive_.HostPath("Data\\Library\\empty\\junction"));
  drive_.WriteFile("Target\\linked.txt", "recorded through a link");
  std::filesystem::create_directory_symlink(drive_.HostPath("Target"), drive_.HostPath("Data\\Library\\viaLink"));
  plan_.cabinets[0].files.push_back("D:\\Data\\Library\\viaLink\\linked.txt");

  ASSERT_EQ(Run(), ERROR_SUCCESS);

  // Both symlinked targets survive pruning, while the recorded file reached through viaLink is
  // still deleted.
  EXPECT_TRUE(drive_.Exists("Elsewhere\\empty\\deeper"));
  EXPECT_TRUE(drive_.Exists("Target"));
  EXPECT_FALSE(drive_.Exists("Target\\linked.txt")) << "the recorded file itself goes";
  EXPECT_TRUE(std::filesystem::is_symlink(drive_.HostPath("Data\\Library\\empty\\junction")));
  EXPECT_TRUE(std::filesystem::is_symlink(drive_.HostPath("Data\\Library\\viaLink")));
}

TEST_F(RemoveActionTest, AFileHeldByAnotherProcessStaysWithItsFolderAndIsLogged) {
  // The held file fails with error 32 and stays, so deep and sub are not pruned. The other
  // recorded files still go.
  sim::HoldFile("D:\\Data\\Library\\sub\\deep\\c.txt");
  ASSERT_EQ(Run(), ERROR_SUCCESS);
  EXPECT_EQ(drive_.ReadFile("Data\\Library\\sub\\deep\\c.txt"), "c");
  EXPECT_FALSE(drive_.Exists("Data\\Library\\a.txt"));
  EXPECT_TRUE(
      LogHas("     !=> Failed to delete D:\\Data\\Library\\sub\\deep\\c.txt\n"
             "     (error 32: The process cannot access the file because it is being used by another process.)"));
}

// Windows refuses to remove a read-only folder even when it is empty: it stays with its parents, and
// the log names it, but no folder that merely still holds something.
TEST_F(RemoveActionTest, AnEmptyReadOnlyFolderStaysAndIsNamedInTheLog) {
  // deep becomes empty once c.txt is deleted, and empty once sibling is pruned. Both stay, so
  // their parents sub and Library stay too.
  for (const char* folder : {"D:\\Data\\Library\\sub\\deep", "D:\\Data\\Library\\empty"}) {
    ASSERT_TRUE(platform::SetPathAttributes(folder, platform::ATTRIBUTE_READONLY)) << folder;
  }
  ASSERT_EQ(Run(), ERROR_SUCCESS);
  EXPECT_EQ(drive_.Tree("Data\\Library"), (std::vector<std::string>{"empty\\", "keep\\", "keep\\inner\\",
                                                                    "keep\\inner\\user.txt", "sub\\", "sub\\deep\\"}));
  EXPECT_TRUE(LogHas("     !=> Kept read-only folder D:\\Data\\Library\\sub\\deep"));
  EXPECT_TRUE(LogHas("     !=> Kept read-only folder D:\\Data\\Library\\empty"));
  // Library and sub are not read-only; they survive only because they still hold something, so
  // they must not be named.
  EXPECT_EQ(drive_.Log().find("Kept read-only folder D:\\Data\\Library\n"), std::string::npos) << drive_.Log();
  EXPECT_EQ(drive_.Log().find("Kept read-only folder D:\\Data\\Library\\sub\n"), std::string::npos) << drive_.Log();
}

TEST_F(RemoveActionTest, ACancelOnTheThirdFileKeepsItAndTheWholeRecord) {
  // The third announced file is c.txt. a.txt and b.txt are already gone, while c.txt and the whole
  // record remain, and the result is ERROR_INSTALL_USEREXIT.
  EXPECT_EQ(Run(MAIN_KEY, 3), ERROR_INSTALL_USEREXIT);
  EXPECT_FALSE(drive_.Exists("Data\\Library\\a.txt"));
  EXPECT_FALSE(drive_.Exists("Data\\Library\\sub\\b.txt"));
  EXPECT_EQ(drive_.ReadFile("Data\\Library\\sub\\deep\\c.txt"), "c");
  EXPECT_EQ(RecordedFiles("Library.cab"), plan_.cabinets[0].files);
  EXPECT_TRUE(drive_.Exists("Data\\Library\\empty\\sibling")) << "no pruning after a cancel";
}

TEST_F(RemoveActionTest, WithoutCabinetKeysTheFoldersAreStillPruned) {
  // With no CabFiles key nothing is deleted, and the failure is logged. Empty folders under LIBDIR
  // are still pruned.
  plan_.withCabFiles = false;
  ASSERT_EQ(Run(), ERROR_SUCCESS);
  EXPECT_TRUE(LogHas(" !=> Could not open CabKeys"));
  EXPECT_FALSE(drive_.Exists("Data\\Library\\empty"));
  EXPECT_EQ(drive_.ReadFile("Data\\Library\\a.txt"), "a");
}

TEST_F(RemoveActionTest, WithoutItsKeyTheActionDoesNothing) {
  struct NothingCase {
    const char* customActionData;
    bool withMainKey;
    std::string logLine;
  } const cases[] = {
      {"", true, " !=> CustomActionData not set."},
      {MAIN_KEY, false,
       std::string("Could not open main cab key: ") + MAIN_KEY +
           "\n     (error 2: The system cannot find the file specified.)"},
  };
  for (const NothingCase& nothingCase : cases) {
    SCOPED_TRACE(nothingCase.logLine);
    plan_.withMainKey = nothingCase.withMainKey;
    EXPECT_EQ(Run(nothingCase.customActionData), ERROR_SUCCESS);
    EXPECT_TRUE(LogHas(nothingCase.logLine));
    EXPECT_EQ(drive_.ReadFile("Data\\Library\\a.txt"), "a");
    EXPECT_TRUE(drive_.Exists("Data\\Library\\empty\\sibling"));
  }
}

}  // namespace

namespace {

TEST_F(RemoveActionTest, ACabinetWithoutFilesKeyGetsAnEmptyOneAsTheRegistryWrappersCreateIt) {
  // With an empty list the plan writes no Files section. After the run the key exists, and no
  // failure to open it is logged.
  plan_.cabinets[0].files.clear();
  ASSERT_EQ(Run(), ERROR_SUCCESS);
  CRegistryKey files;
  EXPECT_TRUE(files.Open(platform::UserHive(), std::string(MAIN_KEY) + "\\CabFiles\\Library.cab\\Files"));
  EXPECT_FALSE(LogHas(" !=> Could not open Files key under Library.cab"));
}

}  // namespace
