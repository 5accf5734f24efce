// `cahost pack --directives`: a MakeCab directive file moves over unchanged. It builds the spanning set it
// describes, where it says; what only shapes MakeCab's side files is passed over with a warning naming
// its line, and what would change the cabinets and is not built is an error naming its line.
#include "CahostRun.h"
#include "HostFileBytes.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

TEST(CahostDirectives, ADirectiveFileBuildsTheSpanningSetItDescribes) {
  const CScratchFolder scratch("directives-set");
  const std::string big = NoiseBytes(150000);
  WriteHostFile(scratch.Path("src/big.bin"), big);
  WriteHostFile(scratch.Path("src/sub/readme.txt"), "read me");
  // As a Windows build script has it: CR LF line ends, backslashes, quotes, comments, INF settings.
  WriteHostFile(scratch.Path("build.ddf"),
                "; the content set\r\n"
                ".Option Explicit\r\n"
                ".Define Product=Demo\r\n"
                ".Set CabinetNameTemplate=%Product%*.cab   ; one name per disk\r\n"
                ".Set DiskDirectoryTemplate=out\\disk*\r\n"
                ".Set DiskLabelTemplate=\"Demo Disk *\"\r\n"
                ".Set MaxDiskSize=70000\r\n"
                ".Set CompressionType=LZX\r\n"
                ".Set CompressionMemory=16\r\n"
                ".Set RptFileName=nul\r\n"
                ".Set SourceDir=src\r\n"
                "\"big.bin\" data\\big.bin /inf=no\r\n"
                "sub\\readme.txt\r\n");
  const std::string inScratch = "cd " + scratch.Path("") + " && ";
  const CCahostResult pack = RunCahost("pack --directives build.ddf", inScratch);
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(pack.err,
            "cahost pack: warning: build.ddf:10: RptFileName shapes MakeCab's INF or report files, which are "
            "not written here; passed over\n");
  for (const char* cabinet : {"out/disk1/Demo1.cab", "out/disk2/Demo2.cab", "out/disk3/Demo3.cab"}) {
    EXPECT_TRUE(fs::exists(scratch.Path(cabinet))) << cabinet;
  }
  const CCahostResult header = RunCahost("list --json " + scratch.Path("out/disk1/Demo1.cab"));
  EXPECT_NE(header.out.find("\"next\":\"Demo2.cab\""), std::string::npos) << header.out;
  EXPECT_NE(header.out.find("\"method\":\"LZX:16\""), std::string::npos) << header.out;

  // The disks' cabinets side by side, as from one drive: the set extracts whole.
  fs::create_directories(scratch.Path("all"));
  for (const char* cabinet : {"out/disk1/Demo1.cab", "out/disk2/Demo2.cab", "out/disk3/Demo3.cab"}) {
    fs::copy_file(scratch.Path(cabinet), scratch.Path("all/" + fs::path(cabinet).filename().string()));
  }
  ASSERT_EQ(RunCahost("extract " + scratch.Path("all/Demo1.cab") + " " + scratch.Path("back")).status, 0);
  EXPECT_EQ(ReadHostFile(scratch.Path("back/data/big.bin")), big);
  EXPECT_EQ(ReadHostFile(scratch.Path("back/readme.txt")), "read me");
}

TEST(CahostDirectives, WhatIsNotBuiltIsAnErrorNamingItsLine) {
  const CScratchFolder scratch("directives-errors");
  WriteHostFile(scratch.Path("a.txt"), "a");
  struct RefusedCase {
    std::string directives;
    std::string message;  // after "cahost pack: x.ddf:"
  } const cases[] = {
      {"a.txt\n.New Cabinet\n", "2: .New Cabinet is not supported"},
      {".Set Cabinet=OFF\na.txt\n", "1: Cabinet=OFF (files copied outside cabinets) is not supported here"},
      {".Set CabinetName1=first.cab\na.txt\n", "1: CabinetName1 is not supported here"},
      {".Option Explicit\n.Set Mine=1\na.txt\n", "2: 'mine' is set before it is defined (.Option Explicit)"},
      {"; nothing\n.Set CompressionType=LZX\n.Set CompressionMemory=25\na.txt\n",
       "3: CompressionMemory: LZX window exponent must be 15 to 21"},
      {".Set MaxDiskSize=lots\na.txt\n", "1: maxdisksize=lots is not a size in bytes"},
      {"a.txt\nmissing.txt\n", "2: cannot read missing.txt: No such file or directory"},
      {"%Undefined%\n", "1: the variable 'undefined' is not defined"},
      {".Frobnicate\n", "1: unknown directive .Frobnicate"},
  };
  for (const RefusedCase& refused : cases) {
    SCOPED_TRACE(refused.directives);
    WriteHostFile(scratch.Path("x.ddf"), refused.directives);
    const CCahostResult result = RunCahost("pack --directives x.ddf", "cd " + scratch.Path("") + " && ");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("cahost pack: x.ddf:" + refused.message, 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_FALSE(fs::exists(scratch.Path("disk1/1.cab")));
  }
  const CCahostResult mixed = RunCahost("pack --directives x.ddf out.cab a.txt", "cd " + scratch.Path("") + " && ");
  EXPECT_EQ(mixed.status, 2);
}

}  // namespace
