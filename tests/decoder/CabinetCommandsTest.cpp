// cahost list and cahost test over cabinets written to a scratch folder.
#include "Commands.h"
#include "Sha256.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace cabtest;
namespace fs = std::filesystem;

// Each test gets its own folder in the build tree, named by process id so that concurrent test
// processes do not share one; TearDown removes the folder and everything in it.
class CabinetCommands : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(MOX_BINARY_DIR) / "test-scratch" / ("cabinet-commands-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete by the
    // time its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  struct CRun {
    int status;
    std::string out;
    std::string err;
  };
  // Runs a command in this process with both streams captured. stdout is flushed before the
  // capture is read so that buffered output is not lost.
  static CRun Run(int (*command)(const Arguments&), const Arguments& arguments) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = command(arguments);
    std::fflush(stdout);
    CRun run{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return run;
  }

  fs::path folder_;
};

// Three cabinets over 7000 bytes in 1024-byte blocks: 3 + 2 + 2 = 7 blocks, the fewest that hold
// 7000 bytes. last.txt is only in disk3.cab.
CSpanningSet ThreeParts() {
  CSpanningSet set;
  set.names = {"disk1.cab", "disk2.cab", "disk3.cab"};
  set.contents = {{"first.bin", std::string(3000, 'f')}, {"second.bin", std::string(4000, 's')}};
  set.lastCabinetFiles = {{"last.txt", "the end"}};
  set.blockSize = 1024;
  set.blocksPerCabinet = {3, 2, 2};
  set.splitBoundaryBlocks = true;
  return set;
}

TEST_F(CabinetCommands, TestGoesThroughTheSetFindingPartsWhateverTheirCase) {
  const CSpanningSet set = ThreeParts();
  const std::vector<std::string> cabinets = set.Build();
  const std::string first = Write("disk1.cab", cabinets[0]);
  // The later parts differ in case from the names the set gives them, so test must find them
  // regardless of case.
  Write("DISK2.CAB", cabinets[1]);
  Write("Disk3.Cab", cabinets[2]);

  const CRun run = Run(RunTestCommand, {"--sha256", first});
  EXPECT_EQ(run.status, 0) << run.err;
  // One line per file across all three cabinets in order: the SHA-256 in hex, the size
  // right-aligned, then the name.
  const std::string expected = CSha256::HexOf(std::string(3000, 'f')) + "         3000 first.bin\n" +
                               CSha256::HexOf(std::string(4000, 's')) + "         4000 second.bin\n" +
                               CSha256::HexOf("the end") + "            7 last.txt\n";
  EXPECT_EQ(run.out, expected);

  const CRun json = Run(RunTestCommand, {"--json", first});
  EXPECT_EQ(json.status, 0);
  // The record uses the name the set gives, disk3.cab, not the case of the file on disk.
  EXPECT_NE(json.out.find("{\"cabinet\":\"disk3.cab\",\"name\":\"last.txt\",\"size\":7}\n"), std::string::npos)
      << json.out;
}

// An MSZIP cabinet of one 32768-byte file whose block's Deflate stream goes on after its output is
// complete: a non-final stored block of 32767 bytes, then a final fixed-code block of the literals
// 'x' and 'y' and the end code (bits 1 10, 10101000, 10101001, 0000000, packed least significant first).
std::string MszipBlockThatGoesOn() {
  // The 32767 stored bytes plus the two literals would make 32769 bytes, one more than the block's
  // cbUncomp of 32768, so input is left over once the output is complete.
  std::string stored = std::string("CK\x00\xFF\x7F\x00\x80", 7) + std::string(32767, 'x');
  stored += std::string("\xAB\xA8\x04\x00", 4);
  CTestBlock block;
  block.stored = stored;
  block.cbUncomp = 32768;
  CTestCabinet cabinet;
  const uint16_t folder = cabinet.AddFolder(TYPE_MSZIP, {block});
  cabinet.AddFile("whole.bin", folder, 0, 32768);
  return cabinet.Build();
}

TEST_F(CabinetCommands, FailuresExitWithOneLineAndStatus1) {
  const CSpanningSet set = ThreeParts();
  const std::vector<std::string> cabinets = set.Build();
  const std::string first = Write("disk1.cab", cabinets[0]);
  std::string corrupt = cabinets[0];
  // Flipping bits of the last byte damages the cabinet without changing its size.
  corrupt[corrupt.size() - 1] ^= 0x55;
  const std::string bad = Write("corrupt.cab", corrupt);
  fs::create_directories(folder_ / "alone");
  // The alone folder holds only disk1.cab, so the set cannot go on into disk2.cab.
  const std::string alone = Write("alone/disk1.cab", cabinets[0]);
  // disk2.cab is tested from itself while disk3.cab does not yet exist in the folder.
  const std::string middle = Write("disk2.cab", cabinets[1]);
  const std::string damaged = Write("damaged.cab", MszipBlockThatGoesOn());

  struct {
    std::string cabinet;
    std::string message;
  } const cases[] = {
      {(folder_ / "absent.cab").string(), "absent.cab: Cabinet not found; check the path\n"},
      {bad, "corrupt.cab: Corrupt cabinet; the file is damaged; copy it again from its source\n"},
      {damaged,
       "damaged.cab: Failure decompressing data in folder 0, block 0, at byte 0 of the folder: "
       "stream goes on past the block's end; the file is damaged; copy it again from its source\n"},
      {alone, "cahost test: disk2.cab: Cabinet not found; the set goes on in it; put it beside the first cabinet\n"},
      {middle, "disk3.cab: Cabinet not found; the set goes on in it; put it beside the first cabinet\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.cabinet);
    const CRun run = Run(RunTestCommand, {"--quiet", test.cabinet});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Guards the substr below. Each message is compared as a suffix of stderr, since other text
    // may come before it.
    ASSERT_GE(run.err.size(), test.message.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - test.message.size()), test.message) << run.err;
  }
  fs::remove(folder_ / "disk2.cab");
  Write("disk3.cab", cabinets[2]);
  // With disk2.cab gone, a test started at disk3.cab meets second.bin, which begins in disk2.cab
  // and so cannot be decoded.
  const CRun partial = Run(RunTestCommand, {"--quiet", (folder_ / "disk3.cab").string()});
  EXPECT_EQ(partial.status, 1) << "files that begin in an earlier cabinet are not decoded";
  EXPECT_NE(partial.err.find("second.bin continues from disk2.cab"), std::string::npos) << partial.err;
}

TEST_F(CabinetCommands, UsageErrorsAndHelp) {
  // Status 2 marks usage errors: no cabinet, an unknown option, or two cabinets.
  EXPECT_EQ(Run(RunTestCommand, {}).status, 2);
  EXPECT_EQ(Run(RunTestCommand, {"--bogus", "a.cab"}).status, 2);
  EXPECT_EQ(Run(RunTestCommand, {"a.cab", "b.cab"}).status, 2);
  EXPECT_EQ(Run(RunListCommand, {}).status, 2);
  const CRun help = Run(RunTestCommand, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: cahost test"), std::string::npos);
}

TEST_F(CabinetCommands, ListShowsEachEntryWithItsFolderAndMethod) {
  CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"readme.txt", "hello"}});
  // An LZX folder with no data blocks; its file is only listed and never decoded.
  cabinet.AddFolder(TypeLzx(17), {});
  cabinet.AddFile("data\\big.bin", 1, 0, 123456, 0x0060);
  // 0x0023 is read-only, hidden and archive, shown as "rh-a--". The second file's 0x0060 adds 0x40
  // to archive and is shown as "---ax-".
  cabinet.files[0].attribs = 0x0023;
  // DOS date: years since 1980 in bits 9 and up, the month in bits 5 to 8 and the day in bits 0 to
  // 4, giving 2024-07-31.
  cabinet.files[0].date = static_cast<uint16_t>((2024 - 1980) << 9 | 7 << 5 | 31);
  // DOS time stores the seconds halved, so 29 is shown as 58, giving 23:59:58.
  cabinet.files[0].time = static_cast<uint16_t>(23 << 11 | 59 << 5 | 29);
  const CRun run = Run(RunListCommand, {Write("list.cab", cabinet.Build())});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("2024-07-31 23:59:58 rh-a--            5 0     stored     readme.txt\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" ---ax-       123456 1     LZX:17     data\\big.bin\n"), std::string::npos) << run.out;
}

}  // namespace
