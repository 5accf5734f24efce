// Every method packs data of every shape into cabinets that our decoder reads back byte for byte.
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace writertest {
namespace {

CFileList Shapes(size_t windowSize) {
  CFileList files = {
      {"empty.txt", ""},
      {"one.bin", "\x7F"},
      {"runs.dat", RunData(100000)},
      {"docs\\text.txt", TextData(200000, 1)},
      {"random.bin", RandomData(70000, 2)},
      {"bin\\tool.exe", ExecutableData(150000, 3)},
      {"another-empty", ""},
  };
  // Repeats at a distance beyond the window, which no match may reach. Windows above 2^17 would make
  // this file megabytes long, too slow for the sanitized suite; the smaller windows cover the bound.
  if (windowSize <= (size_t{1} << 17)) {
    const std::string unit = RandomData(windowSize + 777, 4);
    files.push_back({"beyond-window.bin", unit + unit + unit.substr(0, 5000)});
  }
  for (int index = 0; index < 300; ++index) {
    files.push_back(
        {"small\\f" + std::to_string(index), TextData(static_cast<size_t>(index % 53), static_cast<uint32_t>(index))});
  }
  files.push_back({std::string(251, 'n') + ".txt", "a name of 255 characters"});
  return files;
}

size_t WindowOf(const cabwriter::CMethod& method) {
  return method.windowExponent == 0 ? 32768 : size_t{1} << method.windowExponent;
}

void ExpectRoundTrip(const cabwriter::CWriterOptions& options, const CFileList& files) {
  const CPacked packed = Pack(options, files);
  ASSERT_TRUE(packed.ok) << packed.error;
  const CUnpacked unpacked = Unpack(packed.cabinets);
  ASSERT_TRUE(unpacked.ok) << "error " << unpacked.errorCode << " in " << unpacked.failedCabinet;
  ASSERT_EQ(unpacked.files.size(), files.size());
  for (const auto& [name, content] : files) {
    auto found = unpacked.files.find(name);
    ASSERT_NE(found, unpacked.files.end()) << name;
    EXPECT_TRUE(found->second == content)
        << name << ": " << found->second.size() << " bytes instead of " << content.size();
  }
}

class CMethodRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(CMethodRoundTrip, EveryShapeInOneFolder) {
  cabwriter::CWriterOptions options;
  options.method = Method(GetParam());
  ExpectRoundTrip(options, Shapes(WindowOf(options.method)));
}

TEST_P(CMethodRoundTrip, FoldersSplitBySizeEachDecodeFromAFreshStart) {
  cabwriter::CWriterOptions options;
  options.method = Method(GetParam());
  options.folderSizeLimit = 50000;
  const CFileList files = Shapes(WindowOf(options.method));
  const CPacked packed = Pack(options, files);
  ASSERT_TRUE(packed.ok) << packed.error;
  EXPECT_GE(U16At(packed.cabinets[0].bytes, 26), 6);
  ExpectRoundTrip(options, files);
}

TEST_P(CMethodRoundTrip, FiveCabinetSetWithFilesCrossingEveryBoundary) {
  cabwriter::CWriterOptions options;
  options.method = Method(GetParam());
  options.firstCabinetName = "disk1.cab";
  options.nextNamePattern = "disk%d.cab";
  options.diskNamePattern = "Disk %d";
  options.setId = 0x1234;
  // Incompressible content, so each file is larger than a cabinet whatever the method.
  CFileList files;
  for (int index = 0; index < 6; ++index)
    files.push_back({"part" + std::to_string(index), RandomData(43000, static_cast<uint32_t>(index + 10))});
  options.maxCabinetSize = 60000;
  const CPacked packed = Pack(options, files);
  ASSERT_TRUE(packed.ok) << packed.error;
  ASSERT_EQ(packed.cabinets.size(), 5u);
  for (size_t index = 0; index < packed.cabinets.size(); ++index) {
    const std::string& bytes = packed.cabinets[index].bytes;
    SCOPED_TRACE(packed.cabinets[index].name);
    EXPECT_LE(bytes.size(), options.maxCabinetSize);
    EXPECT_EQ(U32At(bytes, 8), bytes.size());
    EXPECT_EQ(U16At(bytes, 32), 0x1234);
    EXPECT_EQ(U16At(bytes, 34), index);
    EXPECT_EQ(U16At(bytes, 30), (index > 0 ? 1 : 0) | (index + 1 < packed.cabinets.size() ? 2 : 0));
    const std::vector<uint16_t> folders = EntryFolders(bytes);
    ASSERT_FALSE(folders.empty());
    if (index > 0) {
      EXPECT_TRUE(folders.front() == 0xFFFD || folders.front() == 0xFFFF);
    }
    if (index + 1 < packed.cabinets.size()) {
      EXPECT_TRUE(folders.back() == 0xFFFE || folders.back() == 0xFFFF);
    }
  }
  EXPECT_EQ(packed.cabinets[4].name, "disk5.cab");
  ExpectRoundTrip(options, files);
}

TEST_P(CMethodRoundTrip, SetOfManySmallFilesAndReserves) {
  cabwriter::CWriterOptions options;
  options.method = Method(GetParam());
  options.nextNamePattern = "next%d.cab";
  options.diskNamePattern = "D%d";
  options.headerReserve = 300;
  options.folderReserve = 17;
  options.dataReserve = 255;
  options.maxCabinetSize = 40000;
  options.folderSizeLimit = 70000;
  CFileList files;
  for (int index = 0; index < 400; ++index) {
    files.push_back({"dir\\sub" + std::to_string(index % 7) + "\\file" + std::to_string(index),
                     index % 3 == 0 ? RandomData(static_cast<size_t>(index * 37), static_cast<uint32_t>(index))
                                    : TextData(static_cast<size_t>(index * 23), static_cast<uint32_t>(index))});
  }
  const CPacked packed = Pack(options, files);
  ASSERT_TRUE(packed.ok) << packed.error;
  EXPECT_GT(packed.cabinets.size(), 2u);
  for (const CCabinetImage& cabinet : packed.cabinets) {
    EXPECT_LE(cabinet.bytes.size(), options.maxCabinetSize);
    EXPECT_EQ(U16At(cabinet.bytes, 30) & 4, 4);
    EXPECT_EQ(U16At(cabinet.bytes, 36), 300);
  }
  ExpectRoundTrip(options, files);
}

INSTANTIATE_TEST_SUITE_P(Methods, CMethodRoundTrip,
                         ::testing::Values("none", "mszip", "lzx:15", "lzx:16", "lzx:17", "lzx:18", "lzx:19", "lzx:20",
                                           "lzx:21", "quantum:10", "quantum:15", "quantum:21", "mszip,fast",
                                           "mszip,best", "lzx:15,fast", "lzx:21,fast", "lzx:15,best", "lzx:16,best",
                                           "lzx:18,best", "lzx:21,best", "quantum:10,fast", "quantum:21,fast",
                                           "quantum:11,best", "quantum:21,best"),
                         [](const ::testing::TestParamInfo<const char*>& parameter) {
                           std::string name = parameter.param;
                           for (char& character : name)
                             if (character == ':' || character == ',') character = '_';
                           return name;
                         });

size_t PackedSize(const std::string& method, const std::string& content) {
  cabwriter::CWriterOptions options;
  options.method = Method(method);
  const CPacked packed = Pack(options, {{"data.bin", content}});
  EXPECT_TRUE(packed.ok) << packed.error;
  size_t size = 0;
  for (const CCabinetImage& cabinet : packed.cabinets) size += cabinet.bytes.size();
  return size;
}

// Text, an executable, runs around text and random data: where one level's parse or search falls short
// of another's.
std::vector<std::string> LevelShapes() {
  const std::string runs = RunData(30000);
  return {TextData(200000, 1), ExecutableData(150000, 3), runs + TextData(60000, 9) + runs, RandomData(40000, 2)};
}

// The best level prices every way through a block that the default's lazy parse could take, repeated
// offsets included, so a fault in its prices or in the offsets it carries along shows as a larger
// cabinet than the default's, even where the cabinet still decodes.
TEST(LzxLevels, BestIsNeverLargerThanTheDefault) {
  const std::vector<std::string> shapes = LevelShapes();
  for (const char* window : {"15", "18", "21"}) {
    for (size_t shape = 0; shape < std::size(shapes); ++shape) {
      const std::string lzx = std::string("lzx:") + window;
      EXPECT_LE(PackedSize(lzx + ",best", shapes[shape]), PackedSize(lzx, shapes[shape])) << lzx << ", shape " << shape;
    }
  }
}

// Best searches deeper than the default with the same priced parse, and the default prices every way
// through a stretch where fast takes one position at a time: a fault that loses what the deeper level
// found (a followed match cut wrong, a stretch ended early, a choice priced wrong) shows as a larger
// cabinet than the shallower level's, even where every cabinet still decodes.
TEST(QuantumLevels, DeeperLevelsAreNeverLarger) {
  const std::vector<std::string> shapes = LevelShapes();
  for (const char* window : {"10", "15", "21"}) {
    for (size_t shape = 0; shape < std::size(shapes); ++shape) {
      const std::string quantum = std::string("quantum:") + window;
      const size_t fast = PackedSize(quantum + ",fast", shapes[shape]);
      const size_t standard = PackedSize(quantum, shapes[shape]);
      EXPECT_LE(standard, fast) << quantum << ", shape " << shape;
      EXPECT_LE(PackedSize(quantum + ",best", shapes[shape]), standard) << quantum << ", shape " << shape;
    }
  }
}

}  // namespace
}  // namespace writertest
