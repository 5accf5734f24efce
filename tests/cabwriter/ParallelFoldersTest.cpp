// Folders compressed on several threads give the cabinets of one thread, byte for byte, and a worker
// that fails ends the run with its own reason.
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

namespace writertest {
namespace {

CFileList SeveralFolders() {
  CFileList files = {
      {"docs\\text.txt", TextData(150000, 1)},
      {"bin\\tool.exe", ExecutableData(120000, 3)},
      {"random.bin", RandomData(50000, 2)},
      {"empty", ""},
      {"runs.dat", RunData(90000)},
      {"docs\\more.txt", TextData(60000, 7)},
  };
  for (int index = 0; index < 40; ++index) {
    files.push_back({"small\\f" + std::to_string(index), TextData(static_cast<size_t>(index * 97), index)});
  }
  return files;
}

struct CSetting {
  const char* method;
  uint64_t folderSize;
  uint64_t maxCabinetSize;
  bool reserve;
};

cabwriter::CWriterOptions OptionsOf(const CSetting& setting, unsigned threads) {
  cabwriter::CWriterOptions options;
  options.method = Method(setting.method);
  options.folderSizeLimit = setting.folderSize;
  options.maxCabinetSize = setting.maxCabinetSize;
  options.nextNamePattern = "more%d.cab";
  if (setting.reserve) {
    options.headerReserve = 20;
    options.folderReserve = 5;
    options.dataReserve = 3;
  }
  options.threads = threads;
  return options;
}

TEST(ParallelFolders, CabinetsAreThoseOfOneThreadForEverySetting) {
  const CSetting settings[] = {
      {"none", 100000, 0, false},
      {"mszip,fast", 100000, 0, false},
      {"mszip", 70000, 0, true},
      {"mszip,best", 100000, 0, false},
      {"lzx:15", 100000, 0, false},
      {"lzx:21,fast", 100000, 0, true},
      {"lzx:21", 130000, 0, false},
      {"lzx:21,best", 100000, 0, false},
      {"quantum:10", 100000, 0, false},
      {"quantum:21,fast", 100000, 0, false},
      {"quantum:21", 150000, 0, true},
      {"quantum:21,best", 100000, 0, false},
      // Every file in a folder of its own: many more folders than workers.
      {"mszip", 1, 0, false},
      {"lzx:16", 1, 0, true},
      // One folder: nothing to share, the worker alone compresses it.
      {"lzx:21", 0, 0, false},
      // Sets split across cabinets are compressed in turn, and still come out the same.
      {"mszip", 100000, 60000, true},
      {"lzx:18", 80000, 50000, false},
  };
  const CFileList files = SeveralFolders();
  for (const CSetting& setting : settings) {
    SCOPED_TRACE(std::string(setting.method) + " folder size " + std::to_string(setting.folderSize) + " set size " +
                 std::to_string(setting.maxCabinetSize));
    const CPacked alone = Pack(OptionsOf(setting, 1), files);
    ASSERT_TRUE(alone.ok) << alone.error;
    for (const unsigned threads : {2u, 3u}) {
      const CPacked shared = Pack(OptionsOf(setting, threads), files);
      ASSERT_TRUE(shared.ok) << shared.error;
      ASSERT_EQ(shared.cabinets.size(), alone.cabinets.size()) << threads << " threads";
      for (size_t index = 0; index < alone.cabinets.size(); ++index) {
        EXPECT_EQ(shared.cabinets[index].name, alone.cabinets[index].name);
        EXPECT_TRUE(shared.cabinets[index].bytes == alone.cabinets[index].bytes)
            << "cabinet " << index + 1 << " with " << threads << " threads";
      }
    }
    const CUnpacked unpacked = Unpack(alone.cabinets);
    ASSERT_TRUE(unpacked.ok) << unpacked.errorCode;
    EXPECT_EQ(unpacked.files.size(), files.size());
  }
}

// Folders compressed ahead fill what they may hold and wait for the one being written; the blocks still
// come out in order. Stored data, so that the folders are larger than the bound at little cost.
TEST(ParallelFolders, FolderAheadThatFillsItsShareWaitsAndKeepsTheOrder) {
  const size_t beyond = cabwriter::FOLDERS_AHEAD_BYTES + 5 * cabwriter::MAX_BLOCK_UNCOMPRESSED + 123;
  const CFileList files = {{"a", RandomData(beyond, 1)},
                           {"b", RandomData(beyond / 2, 2)},
                           {"c", RandomData(beyond, 3)},
                           {"d", RandomData(beyond / 3, 4)}};
  const CSetting setting{"none", beyond / 2, 0, false};
  const CPacked alone = Pack(OptionsOf(setting, 1), files);
  const CPacked shared = Pack(OptionsOf(setting, 2), files);
  ASSERT_TRUE(alone.ok && shared.ok) << alone.error << shared.error;
  ASSERT_EQ(shared.cabinets.size(), 1u);
  EXPECT_EQ(U16At(shared.cabinets[0].bytes, 26), 4u);  // folders
  EXPECT_TRUE(shared.cabinets[0].bytes == alone.cabinets[0].bytes);
}

// A source that gives its bytes and then fails, as a file that cannot be read to its end.
class CFailingSource final : public cabwriter::CFileSource {
 public:
  explicit CFailingSource(size_t size) : content_(RandomData(size, 9)) {}
  bool Read(const CTake& take, std::string& error) override {
    if (!take(reinterpret_cast<const uint8_t*>(content_.data()), content_.size() / 2, error)) return false;
    error = "cannot read broken.bin: Input/output error";
    return false;
  }

 private:
  std::string content_;
};

// Whichever folder a worker fails in, the writer stops with that reason and completes no cabinet, and
// the workers of the folders around it stop too.
TEST(ParallelFolders, WorkerThatCannotReadItsFileEndsTheRunWithTheReason) {
  const CFileList files = SeveralFolders();
  for (const size_t failingAt : {size_t{0}, size_t{4}, files.size() - 1}) {
    SCOPED_TRACE("failing file " + std::to_string(failingAt));
    cabwriter::CWriterOptions options = OptionsOf({"lzx:21", 50000, 0, false}, 2);
    CMemorySink sink;
    std::vector<CStringSource> sources;
    for (const auto& file : files) sources.emplace_back(file.second);
    CFailingSource broken(files[failingAt].second.size());
    cabwriter::CCabinetWriter writer(options, sink);
    std::string error;
    bool added = true;
    for (size_t index = 0; added && index < files.size(); ++index) {
      cabwriter::CFileInfo file;
      file.storedName = files[index].first;
      file.size = files[index].second.size();
      cabwriter::CFileSource& source =
          index == failingAt ? static_cast<cabwriter::CFileSource&>(broken) : sources[index];
      added = writer.AddFile(file, source, error);
    }
    EXPECT_FALSE(added && writer.Finish(error));
    EXPECT_EQ(error, "cannot read broken.bin: Input/output error");
    EXPECT_TRUE(sink.cabinets.empty());
  }
}

}  // namespace
}  // namespace writertest
