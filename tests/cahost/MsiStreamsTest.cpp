// `cahost list`, `test` and `extract` given a Windows Installer package: they reach the cabinet streams
// that its Media table names, through libmsi, and each line says which stream it comes from. The
// packages are built with msitools' msibuild around cabinets that `cahost pack` wrote.
#include "CahostRun.h"
#include "HostFileBytes.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

// Runs the shell's `command -v`, which exits 0 only when msibuild is on the PATH, so SetUp can
// skip rather than fail where msitools is absent.
bool HasMsibuild() { return std::system("command -v msibuild >/dev/null 2>&1") == 0; }

struct CMediaRow {
  int diskId;
  std::string cabinet;  // "#STREAM" for a cabinet inside the package
};

// A package with a Media table of rows and the streams given as (name, file) pairs.
void BuildPackage(const std::string& package, const std::vector<CMediaRow>& rows,
                  const std::vector<std::pair<std::string, std::string>>& streams) {
  // The first -q creates the Media table, so every INSERT added after it has a table to go into;
  // the streams are attached only after all the rows.
  std::string command = "msibuild '" + package +
                        "' -q 'CREATE TABLE `Media` (`DiskId` SHORT NOT NULL, `LastSequence` SHORT NOT NULL, "
                        "`DiskPrompt` CHAR(64), `Cabinet` CHAR(255), `VolumeLabel` CHAR(32), `Source` CHAR(72) "
                        "PRIMARY KEY `DiskId`)'";
  for (const CMediaRow& row : rows) {
    // Only DiskId, LastSequence and Cabinet are filled, with LastSequence copying DiskId; the
    // backticks are escaped because this query sits in double quotes, where the shell would
    // otherwise run them as a command substitution.
    command += " -q \"INSERT INTO \\`Media\\` (\\`DiskId\\`, \\`LastSequence\\`, \\`Cabinet\\`) VALUES (" +
               std::to_string(row.diskId) + ", " + std::to_string(row.diskId) + ", '" + row.cabinet + "')\"";
  }
  // Each -a pair stores the host file (second) under the stream name (first), so a Media row
  // "#a.cab" matches the stream "a.cab".
  for (const auto& stream : streams) command += " -a '" + stream.first + "' '" + stream.second + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class CahostMsi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasMsibuild()) GTEST_SKIP() << "msibuild (msitools) is not installed";
    WriteHostFile(scratch_.Path("a/one.txt"), "one");
    WriteHostFile(scratch_.Path("a/sub/two.txt"), "two two");
    WriteHostFile(scratch_.Path("b/three.bin"), noise_);
    // a.cab holds two small files, one of them in a subfolder, packed by the default method; b.cab
    // holds the 100000-byte noise file, packed by LZX.
    ASSERT_EQ(RunCahost("pack -q " + scratch_.Path("a.cab") + " " + scratch_.Path("a")).status, 0);
    ASSERT_EQ(RunCahost("pack -q --method lzx:16 " + scratch_.Path("b.cab") + " " + scratch_.Path("b")).status, 0);
  }

  std::string Path(const std::string& name) const { return scratch_.Path(name); }
  // Builds the expected stderr announcement for one stream. Its byte count is read from the
  // cabinet file on disk, because the package stores those same bytes under that stream name.
  std::string StreamLine(const std::string& command, const std::string& package, const std::string& stream) const {
    return "cahost " + command + ": " + package + ": cabinet stream " + stream + " (" +
           std::to_string(ReadHostFile(Path(stream)).size()) + " bytes)\n";
  }

  // This is built when the fixture is constructed, before SetUp writes it to b/three.bin, so the
  // same bytes can be compared after extraction.
  const std::string noise_ = NoiseBytes(100000);

 private:
  CScratchFolder scratch_{"msi"};
};

// Disk order, not row order; a cabinet that lies beside the package and a stream the Media table does
// not name are passed over.
TEST_F(CahostMsi, ListTestAndExtractReachEachCabinetStreamInDiskOrder) {
  const std::string package = Path("setup.msi");
  // The rows are given as disks 2, 3, 1. Disk 3 names beside.cab without '#', a file the folder
  // does not hold, and other.cab is a stream that no row names, so only a.cab and then b.cab are
  // expected.
  BuildPackage(package, {{2, "#b.cab"}, {3, "beside.cab"}, {1, "#a.cab"}},
               {{"a.cab", Path("a.cab")}, {"b.cab", Path("b.cab")}, {"other.cab", Path("a.cab")}});
  const std::string announced = StreamLine("list", package, "a.cab") + StreamLine("list", package, "b.cab");

  const CCahostResult names = RunCahost("list --names-only " + package);
  EXPECT_EQ(names.status, 0) << names.err;
  // The names keep the stored backslash separator, and a.cab's two entries come before b.cab's.
  EXPECT_EQ(names.out, "one.txt\nsub\\two.txt\nthree.bin\n");
  EXPECT_EQ(names.err, announced);
  EXPECT_EQ(RunCahost("list --names-only --scan " + package).out, names.out) << "--scan on a package reads its streams";
  const CCahostResult quiet = RunCahost("list -q " + package);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  const CCahostResult json = RunCahost("list --json " + package);
  // The path of a package stream's record is the package path, a colon and the stream name.
  EXPECT_NE(json.out.find("{\"record\":\"cabinet\",\"path\":\"" + package + ":b.cab\","), std::string::npos)
      << json.out;

  const CCahostResult test = RunCahost("test --json --sha256 " + package);
  EXPECT_EQ(test.status, 0) << test.err;
  const std::string plain = RunCahost("test --json --sha256 " + Path("b.cab")).out;
  // The package output must contain the standalone result from its first "name" key on, which
  // includes the digest and the size; the text before that key is left out because the cabinet
  // field differs there.
  EXPECT_NE(test.out.find(plain.substr(plain.find("\"name\""))), std::string::npos) << test.out;
  // Here the cabinet field uses the package's file name rather than its full path; size 7 is "two
  // two".
  EXPECT_NE(test.out.find("{\"cabinet\":\"setup.msi:a.cab\",\"name\":\"sub\\\\two.txt\",\"size\":7"), std::string::npos)
      << test.out;

  const CCahostResult extract = RunCahost("extract " + package + " " + Path("out"));
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(extract.err, StreamLine("extract", package, "a.cab") + StreamLine("extract", package, "b.cab"));
  EXPECT_EQ(ReadHostFile(Path("out/one.txt")), "one");
  EXPECT_EQ(ReadHostFile(Path("out/sub/two.txt")), "two two");
  EXPECT_EQ(ReadHostFile(Path("out/three.bin")), noise_);
  EXPECT_EQ(RunCahost("extract -c " + package + " three.bin").out, noise_);
}

// Each failure names the package or the stream, and none passes for success.
TEST_F(CahostMsi, PackagesWithoutUsableStreamsFailNamingTheStream) {
  const std::string damaged = ReadHostFile(Path("b.cab"));
  // The first half of b.cab's bytes, cut short so that reading the stream fails.
  WriteHostFile(Path("damaged.cab"), damaged.substr(0, damaged.size() / 2));
  BuildPackage(Path("beside.msi"), {{1, "data1.cab"}}, {});
  BuildPackage(Path("missing.msi"), {{1, "#gone.cab"}}, {{"other.cab", Path("a.cab")}});
  BuildPackage(Path("damaged.msi"), {{1, "#a.cab"}, {2, "#bad.cab"}},
               {{"a.cab", Path("a.cab")}, {"bad.cab", Path("damaged.cab")}});
  // A 608-byte file that the tool must reject, with a message beginning "not a Windows Installer
  // package (".
  WriteHostFile(Path("fake.msi"), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));

  struct CCase {
    std::string command;
    std::string errorPart;
  };
  const std::vector<CCase> cases = {
      {"list beside.msi", "beside.msi: holds no cabinet stream; the cabinets its Media table names lie beside it\n"},
      {"test missing.msi",
       "missing.msi: its Media table names the cabinet stream gone.cab, which the package does not hold\n"},
      {"test damaged.msi", "damaged.msi:bad.cab: "},
      {"extract damaged.msi out", "damaged.msi:bad.cab"},
      {"list fake.msi", "fake.msi: not a Windows Installer package ("},
  };
  for (const CCase& each : cases) {
    // Each command runs from inside the scratch folder, so the relative names it is given are the
    // ones its messages show.
    const CCahostResult result = RunCahost(each.command, "cd '" + Path("") + "' &&");
    EXPECT_EQ(result.status, 1) << each.command;
    EXPECT_NE(result.err.find(each.errorPart), std::string::npos) << each.command << "\n" << result.err;
  }
  // out/one.txt comes from a.cab on disk 1, which is extracted before bad.cab on disk 2 fails the
  // run.
  EXPECT_EQ(ReadHostFile(Path("out/one.txt")), "one") << "the good stream before the damaged one is extracted";
}

}  // namespace
