// The container the writer lays out: checksums, refused names and options, MSZIP history.
#include "WriterTestSupport.h"

#include "MemoryFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace writertest {
namespace {

TEST(CabinetWriter, ChecksumsCoverEveryBlockSoACorruptByteIsCaught) {
  cabwriter::CWriterOptions options;
  options.method = Method("none");
  options.dataReserve = 3;
  CPacked packed = Pack(options, {{"a", TextData(5000, 9)}});
  ASSERT_TRUE(packed.ok);
  std::string& bytes = packed.cabinets[0].bytes;
  const uint32_t dataStart = U32At(bytes, 36 + 4);  // coffCabStart after the reserve record
  EXPECT_NE(U32At(bytes, dataStart), 0u);
  EXPECT_TRUE(Unpack(packed.cabinets).ok);
  bytes[bytes.size() - 10] ^= 0x20;
  const CUnpacked unpacked = Unpack(packed.cabinets);
  EXPECT_FALSE(unpacked.ok);
  EXPECT_EQ(unpacked.errorCode, 4);
}

TEST(CabinetWriter, RefusesNamesTheDecoderWouldNotTake) {
  const char* const refused[] = {"", "\\abs", "/abs", "c:\\x", "a\\..\\b", "..", "a\\\\b", "a\\", ".\\a", "a/b"};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    const CPacked packed = Pack(cabwriter::CWriterOptions(), {{name, "x"}});
    EXPECT_FALSE(packed.ok);
    EXPECT_FALSE(packed.error.empty());
  }
  EXPECT_FALSE(Pack(cabwriter::CWriterOptions(), {{std::string(256, 'x'), "x"}}).ok);
  EXPECT_TRUE(Pack(cabwriter::CWriterOptions(), {{std::string(255, 'x'), "x"}}).ok);
  EXPECT_TRUE(Pack(cabwriter::CWriterOptions(), {{"..a\\b..\\.c", "x"}}).ok);
}

TEST(CabinetWriter, CabinetTooSmallForItsContentIsAnError) {
  cabwriter::CWriterOptions options;
  options.method = Method("none");
  options.nextNamePattern = "n%d.cab";
  options.maxCabinetSize = 100;
  CPacked packed = Pack(options, {{"a", "x"}});
  EXPECT_FALSE(packed.ok);
  EXPECT_NE(packed.error.find("--max-cabinet-size"), std::string::npos);
  options.maxCabinetSize = 2000;  // a full stored block cannot fit in a fresh cabinet
  packed = Pack(options, {{"a", RandomData(40000, 1)}});
  EXPECT_FALSE(packed.ok);
  EXPECT_NE(packed.error.find("--max-cabinet-size"), std::string::npos);
}

TEST(CabinetWriter, OptionsAreChecked) {
  std::string error;
  cabwriter::CWriterOptions options;
  options.maxCabinetSize = 100000;
  EXPECT_FALSE(cabwriter::CCabinetWriter::CheckOptions(options, error));  // no next-name pattern
  options.nextNamePattern = std::string(250, 'c') + "%d.cab";
  EXPECT_FALSE(cabwriter::CCabinetWriter::CheckOptions(options, error));
  options.nextNamePattern = "c%d.cab";
  EXPECT_TRUE(cabwriter::CCabinetWriter::CheckOptions(options, error)) << error;
  options.headerReserve = 60001;
  EXPECT_FALSE(cabwriter::CCabinetWriter::CheckOptions(options, error));
}

TEST(CabinetWriter, MethodTexts) {
  struct {
    const char* text;
    bool accepted;
    uint16_t typeCompress;
  } const cases[] = {
      {"none", true, 0x0000},       {"mszip", true, 0x0001},      {"lzx:15", true, 0x0F03}, {"lzx:21", true, 0x1503},
      {"quantum:10", true, 0x0A02}, {"quantum:21", true, 0x1502}, {"lzx:14", false, 0},     {"lzx:22", false, 0},
      {"quantum:9", false, 0},      {"lzx:", false, 0},           {"lzx:1x", false, 0},     {"zip", false, 0},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    cabwriter::CMethod method;
    std::string error;
    EXPECT_EQ(cabwriter::ParseMethod(entry.text, method, error), entry.accepted);
    if (entry.accepted) {
      EXPECT_EQ(method.TypeCompress(), entry.typeCompress);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(CabinetWriter, NamePatternsNumberTheCabinets) {
  EXPECT_EQ(cabwriter::ExpandNamePattern("cab%d.cab", 12), "cab12.cab");
  EXPECT_EQ(cabwriter::ExpandNamePattern("Disk %d of set", 3), "Disk 3 of set");
  EXPECT_EQ(cabwriter::ExpandNamePattern("plain", 3), "plain");
}

// The writer hands every block to the sink as soon as it is full, and each cabinet as soon as the set
// moves on, so it never holds more than a block of data, however large the input.
TEST(CabinetWriter, StreamsBlocksAndCabinetsToTheSinkAsTheyAreMade) {
  cabwriter::CWriterOptions options;
  options.method = Method("none");
  options.maxCabinetSize = 300000;
  options.nextNamePattern = "part%d.cab";
  CMemorySink sink;
  cabwriter::CCabinetWriter writer(options, sink);
  std::string error;
  const std::string content = RandomData(1000000, 8);
  // Read in pieces that do not line up with the blocks.
  CStringSource source(content, 77777);
  source.afterPiece = [&sink](size_t taken) {
    size_t received = sink.DataHeld();
    for (const CCabinetImage& cabinet : sink.cabinets) received += cabinet.bytes.size();
    EXPECT_GE(received + cabwriter::MAX_BLOCK_UNCOMPRESSED, taken);
  };
  ASSERT_TRUE(writer.AddFile({"big.bin", content.size(), 0x21, 0, 0x20}, source, error)) << error;
  EXPECT_EQ(sink.cabinets.size(), 3u);  // the fourth is complete only once the set is
  ASSERT_TRUE(writer.Finish(error)) << error;
  EXPECT_EQ(sink.cabinets.size(), 4u);

  const CPacked whole = Pack(options, {{"big.bin", content}});
  ASSERT_TRUE(whole.ok) << whole.error;
  ASSERT_EQ(whole.cabinets.size(), sink.cabinets.size());
  for (size_t index = 0; index < whole.cabinets.size(); ++index) {
    EXPECT_TRUE(whole.cabinets[index].bytes == sink.cabinets[index].bytes) << "cabinet " << index + 1;
  }
  const CUnpacked unpacked = Unpack(sink.cabinets);
  ASSERT_TRUE(unpacked.ok);
  EXPECT_TRUE(unpacked.files.at("big.bin") == content);
}

// A file's size is given before its data: a source that comes short or long of it is an error, never a
// cabinet whose entry disagrees with its data, whether the file is read at once or by a worker.
TEST(CabinetWriter, DataThatDisagreesWithTheSizeGivenIsRefused) {
  struct {
    const char* name;
    uint64_t size;
    size_t given;
    const char* message;
  } const cases[] = {
      {"short", 10, 9, "fewer bytes than its size were added for short"},
      {"long", 5, 6, "more bytes than its size were added for long"},
  };
  for (const unsigned threads : {1u, 2u}) {
    for (const auto& entry : cases) {
      SCOPED_TRACE(std::string(entry.name) + " with threads " + std::to_string(threads));
      cabwriter::CWriterOptions options;
      options.threads = threads;
      CMemorySink sink;
      CStringSource before(std::string(100, 'b')), wrong(std::string(entry.given, 'x'));
      cabwriter::CCabinetWriter writer(options, sink);
      std::string error;
      const bool added = writer.AddFile({"before", 100, 0x21, 0, 0x20}, before, error) &&
                         writer.AddFile({entry.name, entry.size, 0x21, 0, 0x20}, wrong, error) && writer.Finish(error);
      EXPECT_FALSE(added);
      EXPECT_NE(error.find(entry.message), std::string::npos) << error;
      EXPECT_TRUE(sink.cabinets.empty());
      EXPECT_FALSE(writer.Finish(error));
    }
  }
}

// A folder counts its blocks in 16 bits: the largest file is 65535 full blocks, known from its size alone.
TEST(CabinetWriter, FileBeyondWhatAFolderHoldsIsRefusedFromItsSize) {
  EXPECT_EQ(cabwriter::CheckFile({"fits", cabwriter::MAX_FILE_SIZE, 0x21, 0, 0x20}), "");
  const std::string refusal = cabwriter::CheckFile({"huge", uint64_t{1} << 31, 0x21, 0, 0x20});
  EXPECT_EQ(refusal, "file too large for a cabinet folder: huge (2147483648 bytes; a folder holds at most 2147450880)");
  EXPECT_NE(cabwriter::CheckFile({"a\\..\\b", 1, 0x21, 0, 0x20}), "");
  CMemorySink sink;
  cabwriter::CCabinetWriter writer(cabwriter::CWriterOptions(), sink);
  std::string error;
  CStringSource nothing("");
  EXPECT_FALSE(writer.AddFile({"huge", uint64_t{1} << 31, 0x21, 0, 0x20}, nothing, error));
  EXPECT_EQ(error, refusal);
}

// A block that repeats the previous one is stored as references into it: MSZIP's history is used.
TEST(CabinetWriter, MszipRefersBackIntoThePreviousBlock) {
  cabwriter::CWriterOptions options;
  const std::string first = RandomData(32768, 5);
  const std::string content = first + first.substr(10000);
  const CPacked packed = Pack(options, {{"repeated", content}});
  ASSERT_TRUE(packed.ok);
  EXPECT_LT(packed.cabinets[0].bytes.size(), 32768u + 2000u);
  const CUnpacked unpacked = Unpack(packed.cabinets);
  ASSERT_TRUE(unpacked.ok);
  EXPECT_TRUE(unpacked.files.at("repeated") == content);
}

}  // namespace
}  // namespace writertest
