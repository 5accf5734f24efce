// `cahost pack` as a person runs it: a folder tree into a cabinet set that `cahost extract` gives back,
// stored names relative to each argument, and the exit status and one-line message of each mistake.
#include "CahostRun.h"
#include "HostFileBytes.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

class CPackCommand : public ::testing::Test {
 protected:
  CScratchFolder scratch_{"pack"};
  fs::path root_{scratch_.Root()};
};

TEST_F(CPackCommand, FolderTreeBecomesASetThatExtractsAgain) {
  // Poorly compressible, so that it spans several cabinets whatever the method.
  std::string big;
  uint32_t state = 12345;
  for (int index = 0; index < 150000; ++index) {
    state = state * 1103515245u + 12345u;
    big += static_cast<char>(state >> 24);
  }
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
      {"--folder-size 0 " + out + " " + in, 2, "--folder-size needs a positive number"},
      {"--reserve 1,2 " + out + " " + in, 2, "--reserve needs H,F,D"},
      {"--set-id 70000 " + out + " " + in, 2, "--set-id needs a number from 0 to 65535"},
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

}  // namespace
