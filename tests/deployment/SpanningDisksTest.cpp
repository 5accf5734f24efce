// A cabinet set that continues on the next CD: the package tests/packages/deployment-spanning planned
// and extracted on the simulated installer, with Guide.cab on disk 1 continuing in Guide2.cab on
// disk 2, so that moxExtractCab has to ask for disk 2 in the middle of a cabinet.
#include "DeploymentActions.h"
#include "HostFileBytes.h"
#include "ScratchFolder.h"
#include "PlanningActions.h"
#include "RegistryKey.h"
#include "SessionContext.h"
#include "Simulator.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

const std::string PACKAGE = std::string(MOX_SOURCE_DIR) + "/tests/packages/deployment-spanning";
constexpr const char* MAIN_KEY = "Software\\Maker\\Host\\R1\\C01\\moxCabinet";
constexpr const char* DISK_PROMPT_ERROR = "1302";

// Bytes that differ from block to block, so that data read from the wrong place show.
std::string Pattern(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 251 + i / 4099);
  return bytes;
}

const std::string INTRO = Pattern(20000, 'i');
const std::string CROSSING = Pattern(60000, 'c');  // starts in Guide.cab, ends in the next cabinet
const std::string APPENDIX = Pattern(5000, 'a');   // only in the next cabinet

class SpanningDisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = scratch_.Root();
    fs::create_directories(work_ / "c" / "Temp");
    sim::ResetFileSystem();
    sim::LoadError error;
    ASSERT_TRUE(sim::LoadRegistryFile("", error)) << error.Describe();
    CurrentSession = SessionSlot{};
  }
  void TearDown() override {
    if (session_ != 0) sim::CloseSession(session_);
    CurrentSession = SessionSlot{};
  }

  // Guide.cab on disk 1, naming its next cabinet as given; that cabinet lies on disk 2 as fileOnDisk2.
  void PutSet(const std::string& nextCabinet, const std::string& fileOnDisk2) {
    cabtest::CSpanningSet set;
    set.names = {"Guide.cab", nextCabinet};
    set.contents = {{"intro.txt", INTRO}, {"chapters\\crossing.txt", CROSSING}};
    set.lastCabinetFiles = {{"appendix.txt", APPENDIX}};
    set.blocksPerCabinet = {2, 1};
    const std::vector<std::string> cabinets = set.Build();
    ASSERT_EQ(cabinets.size(), 2u);
    WriteHostFile(work_ / "media/disk1/Content/Guide.cab", cabinets[0]);
    WriteHostFile(work_ / "media/disk2/Content" / fileOnDisk2, cabinets[1]);
  }

  // Plans the first install of the scenario, then runs moxExtractCab deferred; its result.
  UINT Install(const std::string& scenario) {
    sim::LoadError error;
    session_ = sim::OpenSession(PACKAGE, PACKAGE + "/" + scenario, work_.string(), error);
    EXPECT_NE(session_, 0u) << error.Describe();
    if (session_ == 0) return ERROR_FUNCTION_FAILED;
    EXPECT_EQ(PlanCabinets(session_), static_cast<UINT>(ERROR_SUCCESS));
    sim::EnterDeferredMode(session_, sim::GetProperty(session_, "moxExtractCab"));
    return ExtractPlannedCabinets(session_);
  }

  // The answers given to the disk prompts, in order.
  std::vector<int> DiskPromptAnswers() const {
    std::vector<int> answers;
    for (const sim::RecordedMessage& message : sim::Transcript(session_)) {
      // The message kind is the top byte of the type; the lower bits carry the message box flags.
      const bool isUser =
          (static_cast<unsigned>(message.type) & 0xFF000000u) == static_cast<unsigned>(INSTALLMESSAGE_USER);
      if (isUser && message.fields.size() > 2 && message.fields[1] == std::string(DISK_PROMPT_ERROR)) {
        EXPECT_EQ(message.fields[2], std::string("Maker Guide Disk 2"));
        answers.push_back(message.answer);
      }
    }
    return answers;
  }

  // The log with CR LF turned into LF.
  std::string Log() const {
    std::string log = ReadHostFile(work_ / "c/Temp/wexInstall.log");
    log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
    return log;
  }
  std::string Deployed(const std::string& relative) const { return ReadHostFile(work_ / "c/Data/Guide" / relative); }
  bool IsDeployed(const std::string& relative) const { return fs::exists(work_ / "c/Data/Guide" / relative); }

  static std::vector<std::string> RecordedFiles(const std::string& cabinet) {
    CRegistryKey files;
    std::vector<std::string> names;
    if (!files.Open(platform::UserHive(), std::string(MAIN_KEY) + "\\CabFiles\\" + cabinet + "\\Files")) return names;
    std::string name;
    for (uint32_t index = 0; files.EnumValue(index, name); ++index) names.push_back(name);
    return names;
  }

  CScratchFolder scratch_{"span"};
  fs::path work_;
  MSIHANDLE session_ = 0;
};

TEST_F(SpanningDisksTest, ASetAcrossTwoDisksExtractsCompletelyWithOnePromptAnsweredOk) {
  // The set names its next cabinet in capitals: the row of Guide2.cab still gives its disk.
  PutSet("GUIDE2.CAB", "Guide2.cab");
  ASSERT_EQ(Install("first-install.scenario"), static_cast<UINT>(ERROR_SUCCESS)) << Log();

  EXPECT_EQ(DiskPromptAnswers(), (std::vector<int>{IDOK})) << "the row of Guide2.cab must find disk 2 in the drive";
  EXPECT_EQ(Deployed("intro.txt"), INTRO);
  EXPECT_EQ(Deployed("chapters/crossing.txt"), CROSSING);
  EXPECT_EQ(Deployed("appendix.txt"), APPENDIX);
  EXPECT_EQ(RecordedFiles("Guide.cab"),
            (std::vector<std::string>{"C:\\Data\\Guide\\intro.txt", "C:\\Data\\Guide\\chapters\\crossing.txt"}));
  EXPECT_EQ(RecordedFiles("Guide2.cab"), (std::vector<std::string>{"C:\\Data\\Guide\\appendix.txt"}));
  EXPECT_EQ(Log().find("Unable to continue"), std::string::npos) << Log();
  EXPECT_EQ(sim::OpenRegistryKeyCount(), 0u);
}

TEST_F(SpanningDisksTest, ACancelledPromptInTheMiddleOfASetEndsTheInstallAsACancelledPromptDoes) {
  PutSet("Guide2.cab", "Guide2.cab");
  EXPECT_EQ(Install("cancel-disk2.scenario"), static_cast<UINT>(ERROR_INSTALL_USEREXIT));

  EXPECT_EQ(DiskPromptAnswers(), (std::vector<int>{IDCANCEL}));
  EXPECT_EQ(Deployed("intro.txt"), INTRO);
  EXPECT_LT(Deployed("chapters/crossing.txt").size(), CROSSING.size()) << "the crossing file stays as far as written";
  EXPECT_FALSE(IsDeployed("appendix.txt")) << "no later cabinet may be extracted";
  const std::string log = Log();
  EXPECT_NE(log.find("FDICopy() failed: code 11 [User aborted]\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(" !=> Halting install"), std::string::npos) << log;
  EXPECT_EQ(log.find("Unable to continue"), std::string::npos) << log;
}

TEST_F(SpanningDisksTest, ASilentInstallAsksOnceForTheNextDiskNamesItAndFails) {
  PutSet("Guide2.cab", "Guide2.cab");
  EXPECT_EQ(Install("silent-disk2.scenario"), static_cast<UINT>(ERROR_INSTALL_FAILURE));

  EXPECT_EQ(DiskPromptAnswers(), (std::vector<int>{0})) << "the box is not shown, and not asked for again";
  EXPECT_FALSE(IsDeployed("appendix.txt"));
  const std::string log = Log();
  EXPECT_NE(log.find(" !=> The disk \"Disk 2\" (volume label GUIDE_DISK2) is not in the drive, and this "
                     "installation shows no dialogs to ask for it"),
            std::string::npos)
      << log;
  EXPECT_EQ(sim::OpenRegistryKeyCount(), 0u);
}

TEST_F(SpanningDisksTest, ANextCabinetOnNoPlannedRowEndsTheCopyWithoutAPrompt) {
  PutSet("Extra.cab", "Extra.cab");
  EXPECT_EQ(Install("first-install.scenario"), static_cast<UINT>(ERROR_INSTALL_USEREXIT));

  EXPECT_TRUE(DiskPromptAnswers().empty());
  EXPECT_EQ(Deployed("intro.txt"), INTRO);
  EXPECT_FALSE(IsDeployed("appendix.txt"));
  EXPECT_NE(Log().find("Unable to continue in cabinet 'E:\\Content\\Extra.cab': code 1 [Cabinet not found]\n"
                       "FDICopy() failed: code 11 [User aborted]\n !=> Halting install\n"),
            std::string::npos)
      << Log();
}

}  // namespace
