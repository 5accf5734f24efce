// `cahost extract` as a person runs it: host paths, a whole cabinet set from its first cabinet whatever
// the letter case of the later ones, exit status and one-line errors.
#include "CahostRun.h"
#include "HostFileBytes.h"
#include "ScratchFolder.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

const std::string CAHOST = std::string(MOX_BINARY_DIR) + "/bin/cahost";

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class ExtractCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(CAHOST)) << CAHOST;
    work_ = scratch_.Root();
  }

  // A three-cabinet set whose middle file spans all three; the later cabinets are stored under names
  // in another letter case than the set records.
  void PutSet() {
    cabtest::CSpanningSet set;
    set.names = {"set1.cab", "set2.cab", "set3.cab"};
    set.contents = {{"a.txt", std::string(20000, 'a')}, {"dir\\b.bin", std::string(90000, 'b')}};
    set.blocksPerCabinet = {2, 1, 1};
    const std::vector<std::string> cabinets = set.Build();
    ASSERT_EQ(cabinets.size(), 3u);
    WriteHostFile(work_ / "in" / "set1.cab", cabinets[0]);
    WriteHostFile(work_ / "in" / "SET2.CAB", cabinets[1]);
    WriteHostFile(work_ / "in" / "Set3.Cab", cabinets[2]);
  }

  CScratchFolder scratch_{"extract"};
  fs::path work_;
};

TEST_F(ExtractCommandTest, ExtractsAWholeSetFromItsFirstCabinet) {
  PutSet();
  const CCahostResult result = RunCahost("extract " + Quoted(work_ / "in" / "set1.cab") + " " + Quoted(work_ / "out"));
  ASSERT_EQ(result.status, 0) << result.Output();
  EXPECT_EQ(result.Output(), "2 files, 110000 bytes extracted into " + (work_ / "out").string() + "\n");
  EXPECT_EQ(ReadHostFile(work_ / "out" / "a.txt"), std::string(20000, 'a'));
  EXPECT_EQ(ReadHostFile(work_ / "out" / "dir" / "b.bin"), std::string(90000, 'b'));

  const CCahostResult quiet =
      RunCahost("extract --quiet " + Quoted(work_ / "in" / "set1.cab") + " " + Quoted(work_ / "again"));
  EXPECT_EQ(quiet.status, 0) << quiet.Output();
  EXPECT_EQ(quiet.Output(), "");
}

// Each failure ends in one line that names the cabinet as it was typed (never its drive Z: form on the
// simulated file system) and says what went wrong.
TEST_F(ExtractCommandTest, FailuresExitWithOneLineNamingTheTypedPath) {
  PutSet();
  fs::remove(work_ / "in" / "Set3.Cab");
  WriteHostFile(work_ / "in" / "text.cab", "not a cabinet at all, just text");
  cabtest::CTestCabinet hostile;
  hostile.AddStoredFolder({{"..\\escaped.txt", "x"}, {"kept.txt", "k"}});
  WriteHostFile(work_ / "in" / "hostile.cab", hostile.Build());
  cabtest::CTestCabinet announcing;  // names a next cabinet that is not there, no file spanning into it
  announcing.hasNext = true;
  announcing.nextCabinet = "gone.cab";
  announcing.AddStoredFolder({{"first.txt", "1"}});
  WriteHostFile(work_ / "in" / "announcing.cab", announcing.Build());
  cabtest::CTestCabinet looping;
  looping.hasNext = true;
  looping.nextCabinet = "LOOPING.cab";
  looping.AddStoredFolder({{"again.txt", "2"}});
  WriteHostFile(work_ / "in" / "looping.cab", looping.Build());
  const std::string absent = (work_ / "in" / "missing.cab").string();

  struct FailureCase {
    std::string cabinet;  // as typed in the test's folder, the target folder being "out"
    std::string message;  // the last line
  } const cases[] = {
      {"in/set1.cab",
       "cahost extract: the set goes on in 'in/set3.cab', which is missing; put it beside 'in/set1.cab'"},
      {"in/missing.cab", "cahost extract: 'in/missing.cab' does not exist or cannot be read; check the path"},
      {absent, "cahost extract: '" + absent + "' does not exist or cannot be read; check the path"},
      {"in", "cahost extract: 'in' is a folder; name a cabinet file"},
      {"in/text.cab", "cahost extract: 'in/text.cab' is not a cabinet; name a .cab file"},
      {"in/announcing.cab",
       "cahost extract: the set goes on in 'in/gone.cab', which is missing; put it beside 'in/announcing.cab'"},
      {"in/looping.cab", "cahost extract: the cabinet set loops back to 'in/LOOPING.cab'"},
      {"in/hostile.cab", "cahost extract: 1 stored name(s) refused: they lead outside out"},
  };
  for (const FailureCase& failureCase : cases) {
    SCOPED_TRACE(failureCase.cabinet);
    const CCahostResult result = RunCahost("extract " + failureCase.cabinet + " out", "cd " + Quoted(work_) + " && ");
    EXPECT_EQ(result.status, 1);
    ASSERT_FALSE(result.Output().empty());
    ASSERT_EQ(result.Output().back(), '\n');
    const size_t lastLine = result.Output().rfind('\n', result.Output().size() - 2);
    const std::string line = result.Output().substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    EXPECT_EQ(line, failureCase.message + "\n") << result.Output();
    EXPECT_EQ(result.Output().find("Z:"), std::string::npos) << result.Output();
  }
  EXPECT_EQ(ReadHostFile(work_ / "out" / "kept.txt"), "k");
  EXPECT_FALSE(fs::exists(work_ / "escaped.txt"));
}

TEST_F(ExtractCommandTest, UsageErrorsAndHelp) {
  EXPECT_EQ(RunCahost("extract").status, 2);
  EXPECT_EQ(RunCahost("extract only-one-path").status, 2);
  EXPECT_EQ(RunCahost("extract --bogus a b").status, 2);
  const CCahostResult help = RunCahost("extract --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.Output().rfind("usage: cahost extract", 0), 0u) << help.Output();
}

}  // namespace
