// `cahost pack` as a person runs it: a folder tree into a cabinet set that `cahost extract` gives back,
// stored names relative to each argument, and the exit status and one-line message of each mistake.
#include "CahostRun.h"
#include "HostFileBytes.h"
#include "ScratchFolder.h"
#include "WriterTestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cabtest::FolderEntryNames;
using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

class CPackCommand : public ::testing::Test {
 protected:
  CScratchFolder scratch_{"pack"};
  fs::path root_{scratch_.Root()};
};

TEST_F(CPackCommand, FolderTreeBecomesASetThatExtractsAgain) {
  // Poorly compressible, so that it spans several cabinets whatever the method.
  const std::string big = writertest::RandomData(150000, 12345);
  WriteHostFile(root_ / "in" / "top.txt", "top");
  WriteHostFile(root_ / "in" / "sub" / "deeper" / "big.txt", big);
  WriteHostFile(root_ / "in" / "sub" / "empty", "");
  WriteHostFile(root_ / "single.bin", std::string(5000, '\xE8'));
  const std::string out = (root_ / "set.cab").string();
  const CCahostResult pack = RunCahost("pack --method lzx:16 --max-cabinet-size 40000 --reserve 6,0,4 --set-id 9 " +
                                       out + " " + (root_ / "in").string() + " " + (root_ / "single.bin").string());
  ASSERT_EQ(pack.status, 0) << pack.Output();
  EXPECT_TRUE(pack.Output().empty()) << pack.Output();
  EXPECT_TRUE(fs::exists(root_ / "set2.cab"));

  const CCahostResult list = RunCahost("list " + out);
  EXPECT_NE(list.Output().find("sub\\deeper\\big.txt"), std::string::npos) << list.Output();

  const CCahostResult extract = RunCahost("extract " + out + " " + (root_ / "out").string());
  ASSERT_EQ(extract.status, 0) << extract.Output();
  EXPECT_EQ(ReadHostFile(root_ / "out" / "sub" / "deeper" / "big.txt"), big);
  EXPECT_EQ(ReadHostFile(root_ / "out" / "top.txt"), "top");
  EXPECT_EQ(ReadHostFile(root_ / "out" / "single.bin"), std::string(5000, '\xE8'));
  EXPECT_TRUE(fs::exists(root_ / "out" / "sub" / "empty"));
}

TEST_F(CPackCommand, MistakesGiveTheirStatusAndOneLine) {
  WriteHostFile(root_ / "a.txt", "a");
  const std::string out = (root_ / "x.cab").string();
  const std::string in = (root_ / "a.txt").string();
  struct {
    std::string arguments;
    int status;
    std::string message;
  } const cases[] = {
      {"--method lzx:22 " + out + " " + in, 2, "LZX window exponent must be 15 to 21"},
      {"--method zip " + out + " " + in, 2, "unknown method 'zip'"},
      {"--level max " + out + " " + in, 2, "unknown level 'max' (fast, default or best)"},
      {"--folder-size 0 " + out + " " + in, 2, "--folder-size needs a positive number"},
      {"--reserve 1,2 " + out + " " + in, 2, "--reserve needs H,F,D"},
      {"--set-id 70000 " + out + " " + in, 2, "--set-id needs a number from 0 to 65535"},
      {"--threads 0 " + out + " " + in, 2, "--threads needs a number from 1 to 64: '0'"},
      {"--threads 65 " + out + " " + in, 2, "--threads needs a number from 1 to 64: '65'"},
      {"--frobnicate " + out + " " + in, 2, "unknown option '--frobnicate'"},
      {"--method", 2, "--method needs a value"},
      {out, 2, "needs OUT.cab and at least one FILE or DIR"},
      {out + " " + (root_ / "missing").string(), 1, "cannot read "},
      {"--max-cabinet-size 100 " + out + " " + in, 1, "--max-cabinet-size is too small"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.arguments);
    const CCahostResult result = RunCahost("pack " + entry.arguments);
    EXPECT_EQ(result.status, entry.status) << result.Output();
    EXPECT_EQ(result.Output().rfind("cahost pack: ", 0), 0u) << result.Output();
    EXPECT_NE(result.Output().find(entry.message), std::string::npos) << result.Output();
    EXPECT_EQ(result.Output().find('\n'), result.Output().size() - 1) << result.Output();
  }
  const CCahostResult help = RunCahost("pack --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.Output().rfind("usage: cahost pack", 0), 0u) << help.Output();
}

// What cannot be packed is refused before any input is read: a named pipe listed first would hold up
// a run that read it, so each of these ends at once with its message and leaves nothing behind.
TEST_F(CPackCommand, FilesTooLargeAndUnwritableOutputAreRefusedBeforeAnyInputIsRead) {
  const fs::path pipe = root_ / "in" / "pipe";
  fs::create_directories(root_ / "in");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Sparse: 2 GiB of file, almost nothing on disk.
  const fs::path huge = root_ / "in" / "huge.bin";
  WriteHostFile(huge, "");
  fs::resize_file(huge, uint64_t{1} << 31);
  WriteHostFile(root_ / "not-a-folder", "x");
  const std::string out = (root_ / "x.cab").string();
  struct {
    std::string arguments;
    std::string message;
  } const cases[] = {
      {out + " " + pipe.string() + " " + huge.string(),
       huge.string() +
           ": file too large for a cabinet folder: huge.bin (2147483648 bytes; a folder holds at most 2147450880)"},
      {(root_ / "not-a-folder" / "x.cab").string() + " " + pipe.string(), "not-a-folder is not a folder"},
      {(root_ / "missing" / "x.cab").string() + " " + pipe.string(), "No such file or directory"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.arguments);
    // A run that waited on the pipe fails here instead of holding up the suite.
    const CCahostResult result = RunCahost("pack " + entry.arguments, "timeout 60 ");
    EXPECT_EQ(result.status, 1) << result.Output();
    EXPECT_NE(result.Output().find(entry.message), std::string::npos) << result.Output();
    EXPECT_EQ(FolderEntryNames(root_), (std::vector<std::string>{"in", "not-a-folder"}));
  }
}

// A set that fails after its first cabinets were made leaves neither them nor any scratch file.
TEST_F(CPackCommand, SetThatFailsHalfwayLeavesNothing) {
  WriteHostFile(root_ / "in" / "a.bin", writertest::RandomData(200000, 99));
  WriteHostFile(root_ / "old.cab", "kept");
  const CCahostResult result = RunCahost("pack --method none --max-cabinet-size 20000 " + (root_ / "old.cab").string() +
                                         " " + (root_ / "in").string());
  EXPECT_EQ(result.status, 1) << result.Output();
  EXPECT_NE(result.Output().find("--max-cabinet-size is too small"), std::string::npos) << result.Output();
  EXPECT_EQ(FolderEntryNames(root_), (std::vector<std::string>{"in", "old.cab"}));
  EXPECT_EQ(ReadHostFile(root_ / "old.cab"), "kept");
}

// The command on two threads writes the cabinet of one thread; a worker that fails, or a cabinet that
// cannot be written while workers run, ends the run with its one line and leaves nothing behind.
TEST_F(CPackCommand, SeveralThreadsWriteTheSameCabinetAndFailuresLeaveNothing) {
  WriteHostFile(root_ / "in" / "a.txt", writertest::TextData(300000, 1));
  WriteHostFile(root_ / "in" / "b.exe", writertest::ExecutableData(200000, 2));
  WriteHostFile(root_ / "late" / "c.bin", writertest::RandomData(2000000, 3));
  WriteHostFile(root_ / "old.cab", "kept");
  const std::string inputs = (root_ / "in").string() + " " + (root_ / "late").string();
  const std::string common = "pack --method lzx:18 --folder-size 150000 ";
  ASSERT_EQ(RunCahost(common + "--threads 1 " + (root_ / "one.cab").string() + " " + inputs).status, 0);
  ASSERT_EQ(RunCahost(common + "--threads 2 " + (root_ / "two.cab").string() + " " + inputs).status, 0);
  EXPECT_TRUE(ReadHostFile(root_ / "one.cab") == ReadHostFile(root_ / "two.cab"));
  fs::remove(root_ / "one.cab");
  fs::remove(root_ / "two.cab");

  struct {
    std::string prefix;
    std::string inputs;
    std::string message;
  } const cases[] = {
      // Listed with no size, read with some: a file that changed, found by the worker of a middle folder.
      {"", (root_ / "in").string() + " /proc/self/status " + (root_ / "late").string(),
       "cahost pack: /proc/self/status changed while it was being packed; pack it again\n"},
      // The data outgrow the file size limit while the workers still compress.
      {"ulimit -f 600; ", inputs, "File too large"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.prefix + entry.inputs);
    const CCahostResult result =
        RunCahost(common + "--threads 2 " + (root_ / "old.cab").string() + " " + entry.inputs, entry.prefix);
    EXPECT_EQ(result.status, 1) << result.Output();
    EXPECT_NE(result.Output().find(entry.message), std::string::npos) << result.Output();
    EXPECT_EQ(result.Output().find('\n'), result.Output().size() - 1) << result.Output();
    EXPECT_EQ(FolderEntryNames(root_), (std::vector<std::string>{"in", "late", "old.cab"}));
    EXPECT_EQ(ReadHostFile(root_ / "old.cab"), "kept");
  }
}

}  // namespace
