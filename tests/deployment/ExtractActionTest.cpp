// moxExtractCab on the simulated installer: where each cabinet is taken from, which cabinets are
// extracted and recorded, disk prompts, halts, the patch pass and the log lines of every failure.
#include "DeploymentActions.h"
#include "DeploymentTestSupport.h"
#include "PlanRecord.h"
#include "RegistryKey.h"
#include "Simulator.h"
#include "TestCabinet.h"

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

// Builds a single cabinet with every pair in one folder through AddStoredFolder; tests that need
// spoiled blocks or spanning build their cabinets by hand instead.
std::string StoredCabinet(const std::vector<std::pair<std::string, std::string>>& contents) {
  cabtest::CTestCabinet cabinet;
  cabinet.AddStoredFolder(contents);
  return cabinet.Build();
}

// Each test gets one scratch drive. Run is the usual path, while tests that must script answers or
// set properties before the action repeat its steps inline.
class ExtractActionTest : public ::testing::Test {
 protected:
  // Writes the plan into the registry of drive_, makes a deferred session whose CustomActionData
  // is the main key (or whatever text a test passes), applies the drive and runs the action.
  // session_ stays alive so the test can read its messages afterwards.
  UINT Run(const PlanRecord& plan, const std::string& customActionData = MAIN_KEY) {
    deploytest::LoadRegistryText(drive_, plan.ToRegistryText());
    session_ = std::make_unique<CDeferredSession>(customActionData);
    drive_.Apply();
    const UINT result = ExtractPlannedCabinets(session_->Get());
    // Every Run also requires that the action closed each session handle and registry key it
    // opened.
    EXPECT_EQ(session_->HandlesOpenedSinceStart(), 0u);
    EXPECT_EQ(sim::OpenRegistryKeyCount(), 0u);
    return result;
  }
  // Because "\n" is appended, the match must end where a log line ends; it may still start
  // mid-line, which lets a test match the tail of a line.
  bool LogHas(const std::string& line) const { return drive_.Log().find(line + "\n") != std::string::npos; }

  CScratchDrive drive_;
  std::unique_ptr<CDeferredSession> session_;
};

TEST_F(ExtractActionTest, ExtractsPlannedCabinetsFromTheSourceAndRecordsEachFile) {
  drive_.WriteFile("src\\Content\\Library.cab", StoredCabinet({{"a.txt", "alpha"}, {"sub\\b.txt", "beta"}}));
  drive_.WriteFile("src\\Content\\Samples.cab", StoredCabinet({{"s.txt", "sample"}}));
  PlanRecord plan;
  plan.directories["SAMPLEDIR"] = "D:\\Data\\Samples\\";
  // Rows list their fields by position: cabinet name, action word, side, source folder and
  // directory key. A row naming only the cabinet lands in D:\Data\Library, as the checks below
  // show, while Samples carries the action word "Null" and must be neither extracted nor recorded.
  plan.cabinets = {{"Library.cab"}, {"Samples.cab", "Null", "Null", "Content", "SAMPLEDIR"}};

  ASSERT_EQ(Run(plan), ERROR_SUCCESS);

  EXPECT_EQ(drive_.ReadFile("Data\\Library\\a.txt"), "alpha");
  EXPECT_EQ(drive_.ReadFile("Data\\Library\\sub\\b.txt"), "beta");
  EXPECT_FALSE(drive_.Exists("Data\\Samples"));
  EXPECT_EQ(RecordedFiles("Library.cab"),
            (std::vector<std::string>{"D:\\Data\\Library\\a.txt", "D:\\Data\\Library\\sub\\b.txt"}));
  bool samplesRecorded = true;
  // The flag is cleared when the cabinet has no record at all, which is stronger than an empty
  // list.
  RecordedFiles("Samples.cab", &samplesRecorded);
  EXPECT_FALSE(samplesRecorded);
  // The log must begin with the separator and the action name, not merely contain them.
  EXPECT_EQ(drive_.Log().rfind("_____________\nmoxExtractCab\n", 0), 0u) << drive_.Log();
  long long ticks = 0;
  // Field 2 of each progress message is its tick count: "alpha" and "beta" give 5 + 4 = 9, and
  // Samples adds nothing because it is not extracted.
  for (const auto& progress : session_->MessagesOf(INSTALLMESSAGE_PROGRESS)) ticks += std::stoll(Field(progress, 2));
  EXPECT_EQ(ticks, 9) << "one tick per byte written";
  // A plan without patch folders still succeeds; the missing patch key only leaves this line in
  // the log.
  EXPECT_TRUE(LogHas(" !=> Could not open patch key: PatchFolders"));
}

// Action words match case-sensitively: "extract" never extracts, while "Extract" does. A
// server-side row is passed over only when the deployment value is exactly "True"; lower-case
// "true" behaves like "False".
TEST_F(ExtractActionTest, PassesOverCabinetsByActionWordAndServerSideInDeploymentMode) {
  struct ModeCase {
    const char* deployment;
    bool serverExtracted;
  } const cases[] = {{"True", false}, {"False", true}, {"true", true}};
  for (const ModeCase& modeCase : cases) {
    SCOPED_TRACE(modeCase.deployment);
    CScratchDrive drive;
    drive.WriteFile("src\\Content\\Lower.cab", StoredCabinet({{"lower.txt", "l"}}));
    drive.WriteFile("src\\Content\\Server.cab", StoredCabinet({{"server.txt", "s"}}));
    PlanRecord plan;
    plan.deployment = modeCase.deployment;
    plan.cabinets = {{"Lower.cab", "extract"}, {"Server.cab", "Extract", "Server"}};
    deploytest::LoadRegistryText(drive, plan.ToRegistryText());
    CDeferredSession session(MAIN_KEY);
    drive.Apply();

    ASSERT_EQ(ExtractPlannedCabinets(session.Get()), ERROR_SUCCESS);
    EXPECT_FALSE(drive.Exists("Data\\Library\\lower.txt"));
    EXPECT_EQ(drive.Exists("Data\\Library\\server.txt"), modeCase.serverExtracted);
    // A server-side cabinet's files are never recorded.
    EXPECT_TRUE(RecordedFiles("Server.cab").empty());
  }
}

// E: holds an empty DISK1 while the cabinet lies in D:\cache; taking the cabinet from the cache
// must raise no user message asking for a disk.
TEST_F(ExtractActionTest, TakesACabinetFromTheCacheWithoutAskingForItsDisk) {
  std::filesystem::create_directories(drive_.HostPath("disk1"));
  drive_.WriteFile("cache\\Library.cab", StoredCabinet({{"a.txt", "cached"}}));
  sim::MapDrive("E:", drive_.HostPath("disk1"), platform::DriveKind::CdRom, "DISK1");
  PlanRecord plan;
  plan.sourceDir = "E:\\";
  plan.cabinets = {{"Library.cab"}};

  ASSERT_EQ(Run(plan), ERROR_SUCCESS);
  EXPECT_EQ(drive_.ReadFile("Data\\Library\\a.txt"), "cached");
  EXPECT_TRUE(session_->MessagesOf(INSTALLMESSAGE_USER).empty());
}

class DiskPromptTest : public ExtractActionTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(drive_.HostPath("disk1"));
    drive_.WriteFile("disk2\\Content\\A.cab", StoredCabinet({{"a.txt", "a"}}));
    drive_.WriteFile("disk2\\Content\\B.cab", StoredCabinet({{"b.txt", "b"}}));
    plan_.sourceDir = "E:\\";
    plan_.cabinets = {{"A.cab"}, {"B.cab"}};
  }
  // The first pair is the disk in E: at the start; SetMedia hands the simulator every disk the
  // drive can hold, each a host folder with its volume label.
  void InsertDisks(const std::vector<std::pair<std::string, std::string>>& disks) {
    sim::MapDrive("E:", disks.front().first, platform::DriveKind::CdRom, disks.front().second);
    sim::SetMedia("E:", disks);
  }

  PlanRecord plan_;
};

TEST_F(DiskPromptTest, TheFirstCabinetOfADiskAsksUntilTheLabelMatchesAndTheNextFindsItRight) {
  // One prompt is enough: after it DISK2 is in the drive, so B.cab on the same disk is found
  // without asking again.
  InsertDisks({{drive_.HostPath("disk1"), "DISK1"}, {drive_.HostPath("disk2"), "DISK2"}});
  ASSERT_EQ(Run(plan_), ERROR_SUCCESS);
  const auto prompts = session_->MessagesOf(INSTALLMESSAGE_USER);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(Field(prompts[0], 1), "1302");
  EXPECT_EQ(Field(prompts[0], 2), "Insert Content disk");
  EXPECT_EQ(drive_.ReadFile("Data\\Library\\a.txt"), "a");
  EXPECT_EQ(drive_.ReadFile("Data\\Library\\b.txt"), "b");
}

TEST_F(DiskPromptTest, TheRightDiskInTheDriveIsNeverAskedFor) {
  InsertDisks({{drive_.HostPath("disk2"), "DISK2"}});
  ASSERT_EQ(Run(plan_), ERROR_SUCCESS);
  EXPECT_TRUE(session_->MessagesOf(INSTALLMESSAGE_USER).empty());
  EXPECT_EQ(drive_.ReadFile("Data\\Library\\b.txt"), "b");
}

TEST_F(DiskPromptTest, ACancelledPromptStopsTheInstallWithoutAHaltLine) {
  InsertDisks({{drive_.HostPath("disk1"), "DISK1"}, {drive_.HostPath("disk2"), "DISK2"}});
  deploytest::LoadRegistryText(drive_, plan_.ToRegistryText());
  CDeferredSession session(MAIN_KEY);
  drive_.Apply();
  // The answer IDCANCEL is scripted for the first user message before the action runs.
  sim::ScriptAnswer(session.Get(), INSTALLMESSAGE_USER, 1, IDCANCEL);
  // A cancel returns ERROR_INSTALL_USEREXIT with nothing extracted, and without the halt line that
  // a failure writes.
  EXPECT_EQ(ExtractPlannedCabinets(session.Get()), ERROR_INSTALL_USEREXIT);
  EXPECT_FALSE(drive_.Exists("Data"));
  EXPECT_FALSE(LogHas(" !=> Halting install"));
}

// msiexec /qn shows no box and answers 0: asking again would never end, and going on without the disk
// would report content that is not there.
TEST_F(DiskPromptTest, ASilentInstallAsksOnceNamesTheMissingDiskAndFails) {
  InsertDisks({{drive_.HostPath("disk1"), "DISK1"}, {drive_.HostPath("disk2"), "DISK2"}});
  deploytest::LoadRegistryText(drive_, plan_.ToRegistryText());
  CDeferredSession session(MAIN_KEY);
  drive_.Apply();
  // Set after the session is made and before the action runs. The action then returns
  // ERROR_INSTALL_FAILURE after exactly one user message and names both the disk and its label
  // DISK2.
  sim::SetProperty(session.Get(), "UILevel", "2");
  EXPECT_EQ(ExtractPlannedCabinets(session.Get()), static_cast<UINT>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(session.MessagesOf(INSTALLMESSAGE_USER).size(), 1u);
  EXPECT_FALSE(drive_.Exists("Data"));
  EXPECT_TRUE(
      LogHas(" !=> The disk \"Content disk\" (volume label DISK2) is not in the drive, and this "
             "installation shows no dialogs to ask for it; run the installation with a user interface, or "
             "from a source that holds every disk"))
      << drive_.Log();
}

// A.cab has a good first folder and a second folder whose first block has a spoiled checksum, so
// first.txt extracts and second.txt breaks off.
TEST_F(ExtractActionTest, AFailedCopyHaltsTheInstallAndLeavesLaterCabinetsAlone) {
  cabtest::CTestCabinet broken;
  broken.AddStoredFolder({{"first.txt", "fine"}});
  std::vector<cabtest::CTestBlock> blocks = cabtest::StoredBlocks("spoiled", 32768);
  blocks[0].csumXor = 0x1234;
  broken.AddFolder(cabtest::TYPE_STORED, blocks);
  broken.AddFile("second.txt", 1, 0, 7);
  drive_.WriteFile("src\\Content\\A.cab", broken.Build());
  drive_.WriteFile("src\\Content\\B.cab", StoredCabinet({{"b.txt", "b"}}));
  PlanRecord plan;
  plan.cabinets = {{"A.cab"}, {"B.cab"}};

  EXPECT_EQ(Run(plan), ERROR_INSTALL_USEREXIT);
  // The FDI error line is followed directly by the halt line, and B.cab, planned after A.cab, is
  // never extracted.
  EXPECT_TRUE(LogHas("FDICopy() failed: code 4 [Corrupt cabinet]\n !=> Halting install"));
  EXPECT_EQ(drive_.ReadFile("Data\\Library\\first.txt"), "fine");
  EXPECT_FALSE(drive_.Exists("Data\\Library\\b.txt"));
  // Files are recorded as they are started, so a removal also finds the one that broke off.
  EXPECT_EQ(RecordedFiles("A.cab"),
            (std::vector<std::string>{"D:\\Data\\Library\\first.txt", "D:\\Data\\Library\\second.txt"}));
  bool bRecorded = true;
  RecordedFiles("B.cab", &bRecorded);
  EXPECT_FALSE(bRecorded);
}

// Library.cab is planned with "Null", so the main pass skips it and its files come only from
// patches. Folders apply in their listed order: patch2's f.txt overwrites patch1's, while
// only1.txt from patch1 stays.
TEST_F(ExtractActionTest, ThePatchPassExtractsFromEveryPatchFolderInOrderAndRecordsNothing) {
  drive_.WriteFile("patch1\\Library.cab", StoredCabinet({{"f.txt", "first patch"}, {"only1.txt", "1"}}));
  drive_.WriteFile("patch2\\Library.cab", StoredCabinet({{"f.txt", "second patch"}}));
  PlanRecord plan;
  CabinetRecord library{"Library.cab", "Null"};
  library.patching = "True";
  CabinetRecord notPatched{"Other.cab", "Null"};
  // Lower-case "true" does not mark a cabinet for patching, so Other.cab is passed over even
  // though patch1 holds it.
  notPatched.patching = "true";
  plan.cabinets = {library, notPatched};
  drive_.WriteFile("patch1\\Other.cab", StoredCabinet({{"other.txt", "o"}}));
  // D:\nowhere does not exist and must not make the action fail.
  plan.patchFolders = {"D:\\patch1\\", "D:\\patch2\\", "D:\\nowhere\\"};

  ASSERT_EQ(Run(plan), ERROR_SUCCESS);
  EXPECT_EQ(drive_.ReadFile("Data\\Library\\f.txt"), "second patch");
  EXPECT_EQ(drive_.ReadFile("Data\\Library\\only1.txt"), "1");
  EXPECT_FALSE(drive_.Exists("Data\\Library\\other.txt"));
  EXPECT_TRUE(RecordedFiles("Library.cab").empty());
  // Three action-data messages are expected, as many as the listed patch folders, and patching
  // records no files.
  EXPECT_EQ(session_->MessagesOf(INSTALLMESSAGE_ACTIONDATA).size(), 3u);
}

// Each case removes one piece of the plan and expects its log line, ERROR_SUCCESS, and nothing
// extracted.
TEST_F(ExtractActionTest, EachMissingPieceIsLoggedAndTheActionStillSucceeds) {
  struct MissingCase {
    const char* what;
    PlanRecord plan;
    std::string customActionData;
    std::string logLine;
  };
  PlanRecord noMainKey;
  noMainKey.withMainKey = false;
  PlanRecord noCabFiles;
  noCabFiles.withCabFiles = false;
  PlanRecord noDirectories;
  noDirectories.withDirectories = false;
  noDirectories.cabinets = {{"Library.cab"}};
  PlanRecord noCabinetKey;
  CabinetRecord ghost{"Ghost.cab"};
  ghost.withKey = false;
  noCabinetKey.cabinets = {ghost};
  PlanRecord noFolder;
  noFolder.cabinets = {{"Library.cab", "Extract", "Client", "Content", "NODIR"}};
  PlanRecord noCabinetFile;
  noCabinetFile.cabinets = {{"Absent.cab"}};
  // A key that is not there is, in Windows' words, a file not found.
  const std::string keyMissing = "\n     (error 2: The system cannot find the file specified.)";
  const std::vector<MissingCase> cases = {
      {"no CustomActionData", PlanRecord(), "", " !=> CustomActionData not set."},
      {"no main key", noMainKey, MAIN_KEY, std::string("Could not open main cab key: ") + MAIN_KEY + keyMissing},
      {"no CabFiles", noCabFiles, MAIN_KEY, "Could not open CabFiles sub key: CabFiles" + keyMissing},
      {"no Directories", noDirectories, MAIN_KEY, "Could not open Directories sub key: Directories" + keyMissing},
      {"no cabinet key", noCabinetKey, MAIN_KEY, " !=> Could not open key: Ghost.cab" + keyMissing},
      {"no target folder", noFolder, MAIN_KEY, " !=> No target folder for Library.cab"},
      {"no cabinet file", noCabinetFile, MAIN_KEY, " !=> Could not locate Absent.cab"},
  };
  // Each case gets a fresh drive holding Library.cab in its usual source folder, so only the
  // missing piece can stop extraction.
  for (const MissingCase& missingCase : cases) {
    SCOPED_TRACE(missingCase.what);
    CScratchDrive drive;
    drive.WriteFile("src\\Content\\Library.cab", StoredCabinet({{"a.txt", "a"}}));
    deploytest::LoadRegistryText(drive, missingCase.plan.ToRegistryText());
    CDeferredSession session(missingCase.customActionData);
    drive.Apply();
    EXPECT_EQ(ExtractPlannedCabinets(session.Get()), ERROR_SUCCESS);
    EXPECT_NE(drive.Log().find(missingCase.logLine + "\n"), std::string::npos) << drive.Log();
    EXPECT_FALSE(drive.Exists("Data")) << "nothing may be extracted";
    EXPECT_FALSE(drive.Exists("a.txt")) << "nothing may land in the root";
  }
}

}  // namespace

namespace {

// A.cab holds first.txt and the start of cross.txt; the rest of cross.txt lies in B.cab.
std::vector<std::string> CrossingSet() {
  // A.cab gets two blocks and B.cab one. The 45536 bytes checked below equal 2 × 32768 − 20000,
  // the part of cross.txt that follows first.txt in A.cab.
  cabtest::CSpanningSet set;
  set.names = {"A.cab", "B.cab"};
  set.contents = {{"first.txt", std::string(20000, 'f')}, {"cross.txt", std::string(60000, 'x')}};
  set.blocksPerCabinet = {2, 1};
  return set.Build();
}

TEST(NextCabinetOfASetTest, IsFoundAsAPlannedCabinetIsAndGivenUpWhenNothingCanChange) {
  struct NextCabinetCase {
    const char* what;
    std::string sourceDir;
    std::vector<std::pair<std::string, std::string>> cabinetFiles;  // where each cabinet lies on D:
    std::string bSource;                                     // the folder on the source that the row of B.cab names
    std::vector<std::pair<std::string, std::string>> disks;  // of the CD drive E:: folder on D:, label
    UINT result;
    size_t prompts;
    std::string logLine;  // "" for none expected
  };
  // The cases are: B's row naming another folder of a fixed source; B only in the cache; A from
  // the cache and B on the second CD, which takes one prompt; and B nowhere while its disk is
  // already in the drive. In that last case no prompt could change anything, so the action gives
  // up without asking.
  const std::vector<NextCabinetCase> cases = {
      {"another folder of a fixed source",
       "D:\\src\\",
       {{"src\\Content\\A.cab", "A"}, {"src\\More\\B.cab", "B"}},
       "More",
       {},
       ERROR_SUCCESS,
       0,
       ""},
      {"the cache",
       "D:\\src\\",
       {{"src\\Content\\A.cab", "A"}, {"cache\\B.cab", "B"}},
       "Content",
       {},
       ERROR_SUCCESS,
       0,
       ""},
      {"the second CD after the first cabinet came from the cache",
       "E:\\",
       {{"cache\\A.cab", "A"}, {"cd2\\Content\\B.cab", "B"}},
       "Content",
       {{"cd1", "DISK1"}, {"cd2", "DISK2"}},
       ERROR_SUCCESS,
       1,
       ""},
      {"nowhere, with its disk in the drive",
       "E:\\",
       {{"cd2\\Content\\A.cab", "A"}},
       "Content",
       {{"cd2", "DISK2"}},
       ERROR_INSTALL_USEREXIT,
       0,
       "Unable to continue in cabinet 'E:\\Content\\B.cab': code 1 [Cabinet not found]\n"
       "FDICopy() failed: code 11 [User aborted]\n !=> Halting install"},
  };
  const std::vector<std::string> set = CrossingSet();
  for (const NextCabinetCase& nextCase : cases) {
    SCOPED_TRACE(nextCase.what);
    CScratchDrive drive;
    for (const auto& [path, which] : nextCase.cabinetFiles) drive.WriteFile(path, which == "A" ? set[0] : set[1]);
    PlanRecord plan;
    plan.sourceDir = nextCase.sourceDir;
    // Both rows give the disk DISK2.
    plan.cabinets = {{"A.cab"}, {"B.cab", "Extract", "Client", nextCase.bSource}};
    deploytest::LoadRegistryText(drive, plan.ToRegistryText());
    CDeferredSession session(MAIN_KEY);
    drive.Apply();
    std::vector<std::pair<std::string, std::string>> media;
    for (const auto& [folder, label] : nextCase.disks) {
      std::filesystem::create_directories(drive.HostPath(folder));
      media.emplace_back(drive.HostPath(folder), label);
    }
    // E: is mapped only in the CD cases; the other cases read everything from D:.
    if (!media.empty()) {
      sim::MapDrive("E:", media.front().first, platform::DriveKind::CdRom, media.front().second);
      sim::SetMedia("E:", media);
    }

    EXPECT_EQ(ExtractPlannedCabinets(session.Get()), nextCase.result) << drive.Log();
    EXPECT_EQ(session.MessagesOf(INSTALLMESSAGE_USER).size(), nextCase.prompts);
    EXPECT_EQ(drive.ReadFile("Data\\Library\\first.txt"), std::string(20000, 'f'));
    // On failure, cross.txt keeps only the bytes that came from A.cab.
    EXPECT_EQ(drive.ReadFile("Data\\Library\\cross.txt").size(), nextCase.result == ERROR_SUCCESS ? 60000u : 45536u);
    if (!nextCase.logLine.empty()) {
      EXPECT_NE(drive.Log().find(nextCase.logLine + "\n"), std::string::npos) << drive.Log();
    }
    // "Unable to continue" must appear in exactly the case that expects a log line, so a
    // successful lookup leaves no such line.
    EXPECT_EQ(drive.Log().find("Unable to continue") == std::string::npos, nextCase.logLine.empty()) << drive.Log();
  }
}

}  // namespace
