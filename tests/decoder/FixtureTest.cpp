// The shared fixture cabinets: conformance cabinets of the stored method against their manifest, and
// every malformed cabinet failing cleanly.
#include "MemoryFiles.h"
#include "Sha256.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace cabtest;

const std::string CABINETS = std::string(MOX_FIXTURES_DIR) + "/cab";

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  bytes = out.str();
  return true;
}

std::vector<std::string> CabinetsIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cab") == 0) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

struct CManifestFile {
  uint64_t size = 0;
  std::string sha256;
};
using Manifest = std::map<std::string, std::map<std::string, CManifestFile>>;

Manifest ReadManifest(const std::string& path) {
  Manifest manifest;
  std::ifstream in(path);
  std::string line;
  std::string cabinet;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "cabinet") {
      words >> cabinet;
    } else if (kind == "file") {
      // The name may hold spaces: it is everything between "file " and the last two words.
      const size_t hashAt = line.rfind(' ');
      const size_t sizeAt = line.rfind(' ', hashAt - 1);
      const size_t nameAt = line.find("file ") + 5;
      CManifestFile file;
      file.size = std::stoull(line.substr(sizeAt + 1, hashAt - sizeAt - 1));
      file.sha256 = line.substr(hashAt + 1);
      manifest[cabinet][line.substr(nameAt, sizeAt - nameAt)] = file;
    }
  }
  return manifest;
}

// Reads the folder entries the way the format lays them out, to tell stored cabinets from the others.
bool AllFoldersStored(const std::string& bytes) {
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  const unsigned folders = u16(26);
  const unsigned flags = u16(30);
  size_t at = 36;
  unsigned folderReserve = 0;
  if (flags & 4) {
    folderReserve = static_cast<uint8_t>(bytes[at + 2]);
    at += 4 + u16(at);
  }
  for (int names = ((flags & 1) ? 2 : 0) + ((flags & 2) ? 2 : 0); names > 0; --names) at = bytes.find('\0', at) + 1;
  for (unsigned i = 0; i < folders; ++i, at += 8 + folderReserve) {
    if ((u16(at + 6) & 0x0F) != 0) return false;
  }
  return true;
}

class FixtureCabinets : public testing::Test {
 protected:
  void SetUp() override {
    if (CabinetsIn(CABINETS + "/conformance").empty()) {
      GTEST_SKIP() << "cabinet fixtures not found under " << CABINETS;
    }
  }
  static void LoadFolder(CMemoryFiles& files, const std::string& folder, const std::string& prefix) {
    for (const std::string& name : CabinetsIn(folder)) {
      std::string bytes;
      ASSERT_TRUE(ReadWholeFile(folder + "/" + name, bytes));
      files.Add(prefix + name, bytes);
    }
  }
};

TEST_F(FixtureCabinets, StoredConformanceCabinetsMatchTheirManifest) {
  const std::string folder = CABINETS + "/conformance";
  const Manifest manifest = ReadManifest(folder + "/MANIFEST.txt");
  CMemoryFiles files;
  LoadFolder(files, folder, "conformance/");
  size_t checked = 0;
  for (const auto& [cabinet, expected] : manifest) {
    if (cabinet.find("_pt") != std::string::npos) continue;  // the set has its own test
    const std::string& bytes = files.Contents("conformance/" + cabinet);
    if (!AllFoldersStored(bytes)) continue;
    SCOPED_TRACE(cabinet);
    const CExtraction result = ExtractAll(files, cabinet, "conformance/");
    ASSERT_TRUE(result.ok) << "error " << result.erf.erfOper;
    EXPECT_EQ(result.files.size(), expected.size());
    for (const auto& [name, file] : expected) {
      ASSERT_EQ(result.files.count(name), 1u) << name;
      EXPECT_EQ(result.files.at(name).size(), file.size) << name;
      EXPECT_EQ(CSha256::HexOf(result.files.at(name)), file.sha256) << name;
    }
    ++checked;
  }
  EXPECT_GE(checked, 12u) << "the stored cabinets of the fixture set were found";
}

TEST_F(FixtureCabinets, FivePartSetExtractsEveryFileOnceAcrossItsParts) {
  const std::string folder = CABINETS + "/conformance";
  const Manifest manifest = ReadManifest(folder + "/MANIFEST.txt");
  CMemoryFiles files;
  LoadFolder(files, folder, "set/");
  std::map<std::string, int> extractions;
  std::map<std::string, std::string> contents;
  for (int part = 1; part <= 5; ++part) {
    const std::string cabinet = "cabd_multi_basic_pt" + std::to_string(part) + ".cab";
    const CExtraction result = ExtractAll(files, cabinet, "set/");
    ASSERT_TRUE(result.ok) << cabinet << ": error " << result.erf.erfOper;
    for (const auto& [name, content] : result.files) {
      ++extractions[name];
      contents[name] = content;
    }
  }
  const auto& expected = manifest.at("cabd_multi_basic_pt1.cab");
  ASSERT_EQ(contents.size(), expected.size());
  for (const auto& [name, file] : expected) {
    EXPECT_EQ(extractions[name], 1) << name;
    EXPECT_EQ(CSha256::HexOf(contents[name]), file.sha256) << name;
  }
}

// Cabinets whose fault lies in the container, whatever the methods do: the code the decoder's rules
// give them. The rest must fail or succeed cleanly.
const std::map<std::string, int> CONTAINER_FAULTS = {
    {"bad_folderindex.cab", 4},
    {"bad_nofolders.cab", 4},
    {"bad_signature.cab", 2},
    {"filename-read-violation-2.cab", 4},
    {"filename-read-violation-3.cab", 4},
    {"filename-read-violation-4.cab", 4},
    {"fname-overread.cab", 4},
    {"folders-segfault.cab", 6},
    {"hidden-file-bad-folderid.cab", 4},
    {"hidden-file-beyond-eof.cab", 4},
    {"mszip-over-read.cab", 3},
    {"partial_nodata.cab", 4},
    {"partial_nofiles.cab", 4},
    {"partial_nofolder.cab", 4},
    {"partial_shortextheader.cab", 2},
    {"partial_shortfile1.cab", 4},
    {"partial_shortfile2.cab", 4},
    {"partial_shortfolder.cab", 4},
    {"partial_shortheader.cab", 2},
    {"partial_str_nofname.cab", 4},
    {"partial_str_noninfo.cab", 4},
    {"partial_str_nonname.cab", 4},
    {"partial_str_nopinfo.cab", 4},
    {"partial_str_nopname.cab", 4},
    {"partial_str_shortfname.cab", 4},
    {"partial_str_shortninfo.cab", 4},
    {"partial_str_shortnname.cab", 4},
    {"partial_str_shortpinfo.cab", 4},
    {"partial_str_shortpname.cab", 4},
    {"search_basic.cab", 2},
    {"search_tricky1.cab", 3},
};

TEST_F(FixtureCabinets, MalformedCabinetsFailCleanlyAndQuickly) {
  const std::string folder = CABINETS + "/malformed";
  CMemoryFiles files;
  LoadFolder(files, folder, "bad/");
  const std::vector<std::string> names = CabinetsIn(folder);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CExtraction settings;
    settings.nextCabinetRetries = 0;
    const auto started = std::chrono::steady_clock::now();
    const CExtraction result = ExtractAll(files, name, "bad/", settings);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    std::printf("%-36s %s error %d, %zu files\n", name.c_str(), result.ok ? "ok    " : "FALSE ", result.erf.erfOper,
                result.files.size());
    EXPECT_LT(elapsed, std::chrono::seconds(20)) << "a hang, not a speed figure";
    if (!result.ok) {
      EXPECT_NE(result.erf.fError, 0);
      EXPECT_GE(result.erf.erfOper, cab::FDIERROR_CABINET_NOT_FOUND);
      EXPECT_LE(result.erf.erfOper, cab::FDIERROR_USER_ABORT);
    }
    const auto fault = CONTAINER_FAULTS.find(name);
    if (fault != CONTAINER_FAULTS.end()) {
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.erf.erfOper, fault->second);
    }
    EXPECT_EQ(files.OpenHandleCount(), 0u);
    EXPECT_EQ(files.liveAllocations, 0u);
  }
}

}  // namespace
