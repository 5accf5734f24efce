// The extraction driver on the shared cabinet fixtures: the stored-method conformance cabinets extract
// with their manifest's content, the five-part set extracts across its parts, and hostile or broken
// cabinets leave nothing outside the target folder.
#include "DeploymentTestSupport.h"
#include "ExtractionDriver.h"
#include "FileSystem.h"
#include "Sha256.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using deploytest::CProgressRecorder;
using deploytest::CScratchDrive;

namespace {

const std::string FIXTURES = std::string(MOX_FIXTURES_DIR) + "/cab";

struct ManifestFile {
  std::string name;
  size_t size = 0;
  std::string sha256;
};

// cabinet name -> its files, as MANIFEST.txt lists them.
std::map<std::string, std::vector<ManifestFile>> ReadManifest() {
  std::map<std::string, std::vector<ManifestFile>> manifest;
  std::ifstream in(FIXTURES + "/conformance/MANIFEST.txt");
  std::string line;
  std::string cabinet;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "cabinet") {
      words >> cabinet;
    } else if (word == "file") {
      ManifestFile file;
      words >> file.name >> file.size >> file.sha256;
      manifest[cabinet].push_back(file);
    }
  }
  return manifest;
}

std::string Sha256Of(const std::string& bytes) {
  CSha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.FinishHex();
}

class FixtureExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(FIXTURES)) GTEST_SKIP() << "cabinet fixtures not found at " << FIXTURES;
    sim::MapDrive("F:", FIXTURES, platform::DriveKind::Fixed, "FIXTURES");
  }

  // Every entry of the scratch drive lies below the given folder (or is one of its parents).
  void ExpectNothingOutside(const std::string& folder) {
    for (const std::string& entry : drive_.Tree()) {
      const bool inside = entry.rfind(folder, 0) == 0 || folder.rfind(entry, 0) == 0;
      EXPECT_TRUE(inside) << entry << " lies outside " << folder;
    }
    const std::filesystem::path parent = std::filesystem::path(drive_.HostRoot()).parent_path();
    EXPECT_FALSE(std::filesystem::exists(parent / "relative")) << "written next to the scratch folder";
  }

  void ExpectManifestContent(const std::vector<ManifestFile>& files, const std::string& folder = "t\\") {
    for (const ManifestFile& file : files) {
      const std::string content = drive_.ReadFile(folder + file.name);
      EXPECT_EQ(content.size(), file.size) << file.name;
      EXPECT_EQ(Sha256Of(content), file.sha256) << file.name;
    }
  }

  CScratchDrive drive_;
  CProgressRecorder recorder_;
};

TEST_F(FixtureExtractionTest, StoredConformanceCabinetsExtractWithTheirManifestContent) {
  const auto manifest = ReadManifest();
  const std::vector<std::string> storedCabinets = {
      "simple.cab",      "normal_2files_1folder.cab", "dir.cab",         "normal_255c_filename.cab",
      "reserve_---.cab", "reserve_--D.cab",           "reserve_-F-.cab", "reserve_-FD.cab",
      "reserve_H--.cab", "reserve_H-D.cab",           "reserve_HF-.cab", "reserve_HFD.cab",
  };
  for (const std::string& cabinet : storedCabinets) {
    SCOPED_TRACE(cabinet);
    ASSERT_EQ(manifest.count(cabinet), 1u);
    // A path holds at most 259 characters: the 255-character name fits only directly below a root.
    const std::string folder = "x" + std::to_string(&cabinet - storedCabinets.data());
    const bool longName = cabinet == "normal_255c_filename.cab";
    EXPECT_EQ(
        ExtractCabinet("F:\\conformance\\" + cabinet, longName ? "D:\\" : "D:\\" + folder, CProgressRecorder::Callback),
        EXTRACT_COMPLETE);
    ExpectManifestContent(manifest.at(cabinet), longName ? "" : folder + "\\");
  }
}

TEST_F(FixtureExtractionTest, TheFivePartSetExtractsEveryFileOnceAcrossItsParts) {
  std::map<std::string, int> fileReports;
  for (int part = 1; part <= 5; ++part) {
    const std::string cabinet = "F:\\conformance\\cabd_multi_basic_pt" + std::to_string(part) + ".cab";
    CProgressRecorder recorder;
    ASSERT_EQ(ExtractCabinet(cabinet, "D:\\t", CProgressRecorder::Callback), EXTRACT_COMPLETE) << cabinet;
    for (const std::string& path : recorder.TextsOf(REPORT_FILE)) ++fileReports[path];
  }
  const std::vector<ManifestFile> files = ReadManifest().at("cabd_multi_basic_pt1.cab");
  ASSERT_EQ(fileReports.size(), files.size());
  for (const ManifestFile& file : files) EXPECT_EQ(fileReports["D:\\t\\" + file.name], 1) << file.name;
  ExpectManifestContent(files);
}

TEST_F(FixtureExtractionTest, DirectoryWalkingNamesStayInsideTheTarget) {
  EXPECT_EQ(ExtractCabinet("F:\\malformed\\dirwalk-vulns.cab", "D:\\a\\b\\t", CProgressRecorder::Callback),
            EXTRACT_COMPLETE);
  ExpectNothingOutside("a\\b\\t\\");
  size_t refused = 0;
  for (const std::string& text : recorder_.TextsOf(REPORT_GENERAL)) {
    if (text.rfind(REFUSED_NAME_REPORT, 0) == 0) ++refused;
  }
  // Of its 29 names, 13 are absolute or climb out; the 15 flagged as UTF-8 hide "/" or a zero in overlong
  // forms, which are not UTF-8. Only "relative/../path" stays inside.
  EXPECT_EQ(refused, 28u);
  EXPECT_EQ(recorder_.TextsOf(REPORT_FILE), (std::vector<std::string>{"D:\\a\\b\\t\\path"}));
  EXPECT_TRUE(drive_.Exists("a\\b\\t\\path"));
}

TEST_F(FixtureExtractionTest, MalformedCabinetsFailCleanlyAndWriteOnlyBelowTheTarget) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FIXTURES + "/malformed")) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CProgressRecorder recorder;
    const int result = ExtractCabinet("F:\\malformed\\" + name, "D:\\m\\" + name, CProgressRecorder::Callback);
    EXPECT_TRUE(result == EXTRACT_NOT_STARTED || result == EXTRACT_COMPLETE || result == EXTRACT_COPY_FAILED);
  }
  ExpectNothingOutside("m\\");
}

}  // namespace
