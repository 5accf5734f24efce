// Plan, extract, maintenance plan and removal of the package tests/packages/deployment-basic through
// the host tool (`cahost run` loading libmoxCabinet), comparing the whole registry file and the folder
// tree after each step.
#include "FileSystem.h"
#include "HostFileBytes.h"
#include "ScratchFolder.h"
#include "Simulator.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

const std::string PACKAGE = std::string(MOX_SOURCE_DIR) + "/tests/packages/deployment-basic";
const std::string CAHOST = std::string(MOX_BINARY_DIR) + "/bin/cahost";

// Every packaged file is stamped with this date and time, and ExpectExtracted requires each
// extracted copy to carry exactly these two words back.
constexpr uint16_t NOON_DATE = 0x5A8C;  // 2025-04-12
constexpr uint16_t NOON_TIME = 0x6000;  // 12:00:00

// One file of a cabinet: its stored name with backslash separators, its length in bytes, and the
// attribute word written into its cabinet entry.
struct PackagedFile {
  const char* name;
  size_t size;
  uint16_t attribs;
};

// The contents add up to the ReserveLocal figures of the package (100000 and 60000 bytes).
const std::vector<PackagedFile> LIBRARY_FILES = {{"readme.txt", 1000, 0x21},
                                                 {"symbols\\gears.sym", 40000, 0x61},
                                                 {"symbols\\bolts\\m6.sym", 59000, 0x20},
                                                 {"empty.txt", 0, 0x20}};
// The three sizes add up to 60000 bytes, the second ReserveLocal figure named above.
const std::vector<PackagedFile> SAMPLES_FILES = {
    {"drawings\\plate.dwg", 30000, 0x20}, {"drawings\\details\\d1.dwg", 20000, 0x22}, {"notes.txt", 10000, 0x20}};

// Content is deterministic: byte i is name[i % 7] XOR (i / 7), so for "readme.txt" byte 8 is 'e' ^
// 1 = 'd'. Every name must have at least seven characters, and a size of 0 gives an empty string
// without reading the name.
std::string ContentOf(const PackagedFile& file) {
  std::string bytes(file.size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(file.name[i % 7] ^ static_cast<char>(i / 7));
  return bytes;
}

// Builds one cabinet holding every file in a single folder, then overwrites the attribute, date
// and time of entry i with those of files[i], pairing entries by position.
std::string BuildCabinet(const std::vector<PackagedFile>& files) {
  std::vector<std::pair<std::string, std::string>> contents;
  for (const PackagedFile& file : files) contents.emplace_back(file.name, ContentOf(file));
  cabtest::CTestCabinet cabinet;
  cabinet.AddStoredFolder(contents);
  for (size_t i = 0; i < files.size(); ++i) {
    cabinet.files[i].attribs = files[i].attribs;
    cabinet.files[i].date = NOON_DATE;
    cabinet.files[i].time = NOON_TIME;
  }
  return cabinet.Build();
}

class EndToEndTest : public ::testing::Test {
 protected:
  // Lays out the host folders the run uses: c/Temp, d, and the two cabinets under s/Media/Content.
  // It then resets the simulated file system and maps D: as a fixed drive labelled DATA onto
  // work_/d, so the D:\Data that ExpectExtracted reads through platform calls is the host folder
  // work_/d/Data that DataTree walks.
  void SetUp() override {
    work_ = scratch_.Root();
    fs::create_directories(work_ / "c" / "Temp");
    fs::create_directories(work_ / "d");
    WriteHostFile(work_ / "s/Media/Content/Library.cab", BuildCabinet(LIBRARY_FILES));
    WriteHostFile(work_ / "s/Media/Content/Samples.cab", BuildCabinet(SAMPLES_FILES));
    sim::ResetFileSystem();
    sim::MapDrive("D:", (work_ / "d").string(), platform::DriveKind::Fixed, "DATA");
  }
  // Runs the actions of moxCabinet through `cahost run`; returns its exit status and keeps its output.
  int RunHost(const std::string& scenario, const std::vector<std::string>& actions) {
    // Each path is wrapped in single quotes for the shell that popen starts, and the action names
    // follow moxCabinet in the order given. Every call uses the same registry.reg, so a later run
    // sees the state an earlier run left.
    std::string command = CAHOST + " run --package '" + PACKAGE + "' --scenario '" + PACKAGE + "/" + scenario +
                          "' --registry '" + (work_ / "registry.reg").string() + "' --work '" + work_.string() +
                          "' moxCabinet";
    for (const std::string& action : actions) command += " " + action;
    // Standard error goes into the same pipe, so output_ also holds the error lines that tests
    // search for and print on failure.
    command += " 2>&1";
    output_.clear();
    FILE* pipe = popen(command.c_str(), "r");
    // A pipe that cannot be opened reports -1, the same value as a host that did not exit
    // normally, so neither case can pass for exit status 0 or 1.
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output_.append(buffer, read);
    const int status = pclose(pipe);
    // pclose yields a wait status; only a normal exit gives its exit code, and a host ended by a
    // signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Every file and folder below D:\Data, sorted, folders with a trailing "\".
  std::vector<std::string> DataTree() const {
    std::vector<std::string> entries;
    const fs::path base = work_ / "d" / "Data";
    // The iterator throws if D:\Data does not exist, so a test that expects no Data folder checks
    // fs::exists instead of calling this.
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
      std::string name = fs::relative(it->path(), base).generic_string();
      // Host separators become backslashes so entries read like the Windows paths the expectations
      // list. Sorting then puts "Library\" before "Library\empty.txt", because a prefix sorts
      // first.
      std::replace(name.begin(), name.end(), '/', '\\');
      entries.push_back(it->is_directory() ? name + "\\" : name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  void ExpectRegistry(const std::string& expectedFile) const {
    // Compares the whole registry file byte for byte, so any extra, missing or reordered value
    // fails the step.
    EXPECT_EQ(ReadHostFile((work_ / "registry.reg").string()), ReadHostFile(PACKAGE + "/" + expectedFile))
        << "registry differs from " << expectedFile;
  }

  void ExpectExtracted(const std::string& folder, const std::vector<PackagedFile>& files) const {
    for (const PackagedFile& file : files) {
      // The same file is reached two ways: path is the D: form given to the simulated platform
      // calls, and host is the real file below work_/d, with the stored name's backslashes turned
      // into '/'.
      const std::string path = "D:\\Data\\" + folder + "\\" + file.name;
      std::string host = (work_ / "d" / "Data" / folder).string() + "/" + file.name;
      std::replace(host.begin(), host.end(), '\\', '/');
      EXPECT_EQ(ReadHostFile(host), ContentOf(file)) << path;
      // Only the bits in 0x27 are compared. For gears.sym, 0x61 & 0x27 = 0x21 must come back,
      // while its 0x40 bit may be lost.
      EXPECT_EQ(platform::GetPathAttributes(path) & 0x27u, file.attribs & 0x27u) << path;
      // Both are zeroed first, so a failed GetFileDosTime also shows up as a date and time
      // mismatch rather than as stale values.
      uint16_t date = 0;
      uint16_t time = 0;
      EXPECT_TRUE(platform::GetFileDosTime(path, date, time)) << path;
      EXPECT_EQ(date, NOON_DATE) << path;
      EXPECT_EQ(time, NOON_TIME) << path;
    }
  }

  // Owns the scratch folder whose Root() becomes work_ in SetUp.
  CScratchFolder scratch_{"e2e"};

  // The first install of both features as an administrator, then the maintenance run that removes
  // Samples, each checked against the registry and the folder tree it must leave.
  void PlayFirstInstallAndMaintenance(const std::string& maintenanceScenario);

  // Host root of a run: the cabinets, registry.reg and the folder mapped to D: all lie below it.
  fs::path work_;
  std::string output_;
};

TEST_F(EndToEndTest, PlanExtractRemoveAFeatureAndRemoveItsFiles) {
  PlayFirstInstallAndMaintenance("maintenance.scenario");
}

// A user without administrator rights can read the machine's record but not write it.
TEST_F(EndToEndTest, AMaintenanceRunWithoutAdministratorRightsRemovesAsAnAdministratorsDoes) {
  // This run has the same expectations as the administrator run: the same registry file and the
  // same folder tree after removal.
  PlayFirstInstallAndMaintenance("maintenance-standard-user.scenario");
}

TEST_F(EndToEndTest, AFirstInstallationWithoutAdministratorRightsStopsBeforeExtractingAndSaysWhy) {
  // Exit status 1, moxSetCabData reporting 1603 and no result line for moxExtractCab together show
  // that the host stopped after the first action. The registry gains nothing named moxCabinet, and
  // D:\Data is never created.
  ASSERT_TRUE(fs::exists(CAHOST)) << CAHOST;
  EXPECT_EQ(RunHost("first-install-standard-user.scenario", {"moxSetCabData", "moxExtractCab"}), 1) << output_;
  EXPECT_NE(output_.find("== moxSetCabData returned 1603"), std::string::npos) << output_;
  EXPECT_NE(output_.find(" !=> Halting install: the first installation must record its settings below "
                         "HKEY_LOCAL_MACHINE, which needs administrator rights"),
            std::string::npos)
      << output_;
  EXPECT_EQ(output_.find("moxExtractCab returned"), std::string::npos) << output_;
  EXPECT_EQ(ReadHostFile((work_ / "registry.reg").string()).find("moxCabinet"), std::string::npos);
  EXPECT_FALSE(fs::exists(work_ / "d" / "Data"));
}

void EndToEndTest::PlayFirstInstallAndMaintenance(const std::string& maintenanceScenario) {
  // An ASSERT here returns only from this helper; each test calls the helper as its last
  // statement, so nothing runs after a failed step.
  ASSERT_TRUE(fs::exists(CAHOST)) << CAHOST;

  // First install: plan and extract both cabinets.
  ASSERT_EQ(RunHost("first-install.scenario", {"moxSetCabData", "moxExtractCab"}), 0) << output_;
  // The marker line shows that moxExtractCab itself ran and returned 0, not only that the host
  // exited with 0.
  EXPECT_NE(output_.find("== moxExtractCab returned 0"), std::string::npos) << output_;
  ExpectRegistry("first-install.after.reg");
  // Every stored folder level appears as its own entry, and empty.txt, a file of zero bytes, must
  // still exist.
  EXPECT_EQ(DataTree(),
            (std::vector<std::string>{"Library\\", "Library\\empty.txt", "Library\\readme.txt", "Library\\symbols\\",
                                      "Library\\symbols\\bolts\\", "Library\\symbols\\bolts\\m6.sym",
                                      "Library\\symbols\\gears.sym", "Samples\\", "Samples\\drawings\\",
                                      "Samples\\drawings\\details\\", "Samples\\drawings\\details\\d1.dwg",
                                      "Samples\\drawings\\plate.dwg", "Samples\\notes.txt"}));
  ExpectExtracted("Library", LIBRARY_FILES);
  ExpectExtracted("Samples", SAMPLES_FILES);

  // The user keeps a drawing of their own among the samples.
  WriteHostFile(work_ / "d/Data/Samples/drawings/mine/own.dwg", "the user's drawing");

  // Maintenance: Samples is removed, its recorded files deleted and its emptied folders pruned.
  ASSERT_EQ(RunHost(maintenanceScenario, {"moxSetCabData", "moxRemoveCab"}), 0) << output_;
  EXPECT_NE(output_.find("== moxRemoveCab returned 0"), std::string::npos) << output_;
  ExpectRegistry("maintenance.after.reg");
  // Samples\drawings\details is emptied and pruned. Samples and Samples\drawings stay because they
  // still lead to the user's own.dwg, which was never recorded and so is not deleted.
  EXPECT_EQ(DataTree(),
            (std::vector<std::string>{"Library\\", "Library\\empty.txt", "Library\\readme.txt", "Library\\symbols\\",
                                      "Library\\symbols\\bolts\\", "Library\\symbols\\bolts\\m6.sym",
                                      "Library\\symbols\\gears.sym", "Samples\\", "Samples\\drawings\\",
                                      "Samples\\drawings\\mine\\", "Samples\\drawings\\mine\\own.dwg"}));
  // Removing Samples must leave every Library file with its content, attributes and time
  // unchanged.
  ExpectExtracted("Library", LIBRARY_FILES);
}

}  // namespace
