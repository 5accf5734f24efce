// The extraction driver on cabinets built by the test writer, on a scratch drive of the simulated file
// system: what it reports and in which order, what it writes, how it stops, and which stored names it
// refuses.
#include "DeploymentTestSupport.h"
#include "ExtractionDriver.h"
#include "FileSystem.h"
#include "Simulator.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using deploytest::CProgressRecorder;
using deploytest::CScratchDrive;
using deploytest::Report;

namespace {

constexpr uint16_t NOON_DATE = 0x5A8C;  // 2025-04-12
constexpr uint16_t NOON_TIME = 0x6000;  // 12:00:00

std::string Bytes(size_t count, char seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  return bytes;
}

std::string Summary(const std::string& path, size_t length, int folders, int files) {
  return "Cabinet '" + path + "'\n   Length : " + std::to_string(length) + "   Folders : " + std::to_string(folders) +
         "   Files : " + std::to_string(files) + "   RESERVE? : no";
}

class ExtractionDriverTest : public ::testing::Test {
 protected:
  // Writes the cabinet to D:\cabs\ and returns its Windows path.
  std::string PutCabinet(const std::string& name, const std::string& bytes) {
    drive_.WriteFile("cabs\\" + name, bytes);
    return "D:\\cabs\\" + name;
  }
  std::string PutCabinet(const std::string& name, const cabtest::CTestCabinet& cabinet) {
    return PutCabinet(name, cabinet.Build());
  }
  void MakeHostFolder(const std::string& relative) { std::filesystem::create_directories(drive_.HostPath(relative)); }
  int Extract(const std::string& cabinetPath, const std::string& target = "D:\\t") {
    return ExtractCabinet(cabinetPath, target, CProgressRecorder::Callback);
  }

  CScratchDrive drive_;
  CProgressRecorder recorder_;
};

TEST_F(ExtractionDriverTest, ReportsEachFolderBeforeCreatingItAndEachFileBeforeWritingIt) {
  MakeHostFolder("t");
  cabtest::CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"sub\\deep\\f.txt", "hello"}, {"sub\\deep\\empty.txt", ""}, {"top.txt", "abc"}});
  const std::string bytes = cabinet.Build();
  const std::string path = PutCabinet("a.cab", bytes);

  ASSERT_EQ(Extract(path), EXTRACT_COMPLETE);

  const std::vector<Report> expected = {
      {REPORT_GENERAL, Summary(path, bytes.size(), 1, 3)},
      {REPORT_GENERAL, "D:\\t\\sub\\deep\\"},
      {REPORT_FOLDER, "D:\\t\\sub\\"},
      {REPORT_FOLDER, "D:\\t\\sub\\deep\\"},
      {REPORT_FILE, "D:\\t\\sub\\deep\\f.txt"},
      {REPORT_BYTES, "5"},
      {REPORT_FILE, "D:\\t\\sub\\deep\\empty.txt"},
      {REPORT_FILE, "D:\\t\\top.txt"},
      {REPORT_BYTES, "3"},
  };
  EXPECT_EQ(recorder_.Reports(), expected);
  EXPECT_EQ(drive_.ReadFile("t\\sub\\deep\\f.txt"), "hello");
  EXPECT_TRUE(drive_.Exists("t\\sub\\deep\\empty.txt"));
  EXPECT_EQ(drive_.ReadFile("t\\top.txt"), "abc");
}

TEST_F(ExtractionDriverTest, CreatesAMissingTargetFolderWithItsParents) {
  cabtest::CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"f.txt", "x"}});
  ASSERT_EQ(Extract(PutCabinet("a.cab", cabinet), "D:\\new\\target\\\\"), EXTRACT_COMPLETE);
  EXPECT_EQ(recorder_.TextsOf(REPORT_FOLDER), (std::vector<std::string>{"D:\\new\\", "D:\\new\\target\\"}));
  EXPECT_EQ(recorder_.TextsOf(REPORT_FILE), std::vector<std::string>{"D:\\new\\target\\f.txt"});
  EXPECT_EQ(drive_.ReadFile("new\\target\\f.txt"), "x");
}

TEST_F(ExtractionDriverTest, ByteReportsAddUpToTheBytesWrittenInPiecesOfAtMostABlock) {
  const std::string first = Bytes(40000, 'a');
  const std::string second = Bytes(70000, 'k');
  cabtest::CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"first.bin", first}, {"second.bin", second}});
  ASSERT_EQ(Extract(PutCabinet("a.cab", cabinet)), EXTRACT_COMPLETE);

  EXPECT_EQ(recorder_.SumOfByteReports(), first.size() + second.size());
  const std::vector<std::string> pieces = recorder_.TextsOf(REPORT_BYTES);
  EXPECT_EQ(pieces.front(), "32768");
  for (const std::string& piece : pieces) EXPECT_LE(std::stoul(piece), 32768u);
  EXPECT_EQ(drive_.ReadFile("t\\first.bin"), first);
  EXPECT_EQ(drive_.ReadFile("t\\second.bin"), second);
}

TEST_F(ExtractionDriverTest, FilesGetTheStoredTimesAndOnlyTheKeptAttributes) {
  struct AttributeCase {
    const char* name;
    uint16_t stored;
    uint32_t kept;  // of read-only, hidden, system and archive
  } const cases[] = {
      {"run-after.txt", 0x61, 0x21},  // read-only, archive, run after extraction
      {"all-kept.txt", 0x27, 0x27},  {"archive.txt", 0x20, 0x20},  {"run-only.txt", 0x40, 0x00},
      {"none.txt", 0x00, 0x00},      {"utf-name.txt", 0xA0, 0x20},
  };
  cabtest::CTestCabinet cabinet;
  cabinet.AddFolder(cabtest::TYPE_STORED, cabtest::StoredBlocks("0123456789", 32768));
  for (const AttributeCase& attributeCase : cases) {
    cabinet.AddFile(attributeCase.name, 0, 0, 10, attributeCase.stored);
    cabinet.files.back().date = NOON_DATE;
    cabinet.files.back().time = NOON_TIME;
  }
  ASSERT_EQ(Extract(PutCabinet("a.cab", cabinet)), EXTRACT_COMPLETE);

  constexpr uint32_t KEPT = platform::ATTRIBUTE_READONLY | platform::ATTRIBUTE_HIDDEN | platform::ATTRIBUTE_SYSTEM |
                            platform::ATTRIBUTE_ARCHIVE;
  for (const AttributeCase& attributeCase : cases) {
    const std::string path = std::string("D:\\t\\") + attributeCase.name;
    const uint32_t attributes = platform::GetPathAttributes(path);
    ASSERT_NE(attributes, platform::INVALID_ATTRIBUTES) << path;
    EXPECT_EQ(attributes & KEPT, attributeCase.kept) << path;
    uint16_t date = 0;
    uint16_t time = 0;
    ASSERT_TRUE(platform::GetFileDosTime(path, date, time)) << path;
    EXPECT_EQ(date, NOON_DATE) << path;
    EXPECT_EQ(time, NOON_TIME) << path;
  }
}

TEST_F(ExtractionDriverTest, OverwritesReadOnlyHiddenAndSystemTargetsAndGivesThemTheStoredAttributes) {
  const std::vector<uint32_t> blockingAttributes = {
      platform::ATTRIBUTE_READONLY, platform::ATTRIBUTE_HIDDEN, platform::ATTRIBUTE_SYSTEM,
      platform::ATTRIBUTE_HIDDEN | platform::ATTRIBUTE_SYSTEM | platform::ATTRIBUTE_READONLY};
  for (uint32_t blocking : blockingAttributes) {
    SCOPED_TRACE(blocking);
    drive_.WriteFile("t\\f.txt", "the old and longer contents");
    ASSERT_TRUE(platform::SetPathAttributes("D:\\t\\f.txt", blocking));
    cabtest::CTestCabinet cabinet;
    cabinet.AddStoredFolder({{"f.txt", "new"}});
    ASSERT_EQ(Extract(PutCabinet("a.cab", cabinet)), EXTRACT_COMPLETE);
    EXPECT_EQ(drive_.ReadFile("t\\f.txt"), "new");
    EXPECT_EQ(platform::GetPathAttributes("D:\\t\\f.txt"), platform::ATTRIBUTE_ARCHIVE);
  }
}

TEST_F(ExtractionDriverTest, ATargetHeldByAnotherProcessEndsTheCopyWithALineNamingIt) {
  drive_.WriteFile("t\\f.txt", "in use");
  sim::HoldFile("D:\\t\\f.txt");
  cabtest::CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"f.txt", "x"}, {"g.txt", "y"}});
  EXPECT_EQ(Extract(PutCabinet("a.cab", cabinet)), EXTRACT_COPY_FAILED);
  EXPECT_EQ(drive_.ReadFile("t\\f.txt"), "in use");
  EXPECT_FALSE(drive_.Exists("t\\g.txt"));
  EXPECT_NE(drive_.Log().find("   !=> Unable to open 'D:\\t\\f.txt' for output\n"), std::string::npos) << drive_.Log();
}

TEST_F(ExtractionDriverTest, FailuresBeforeTheCopyReportOneLineAndNoSummary) {
  const std::string notCabinet = PutCabinet("text.cab", std::string("just some text, long enough for a header"));
  EXPECT_EQ(Extract(notCabinet), EXTRACT_NOT_STARTED);
  EXPECT_EQ(recorder_.Reports(),
            (std::vector<Report>{{REPORT_GENERAL, "FDIIsCabinet() failed: '" + notCabinet + "' is not a cabinet"}}));

  CProgressRecorder missingRecorder;
  EXPECT_EQ(Extract("D:\\cabs\\missing.cab"), EXTRACT_NOT_STARTED);
  EXPECT_EQ(missingRecorder.Reports(),
            (std::vector<Report>{{REPORT_GENERAL, "Unable to open 'D:\\cabs\\missing.cab' for input"}}));
  EXPECT_FALSE(drive_.Exists("t"));
}

TEST_F(ExtractionDriverTest, ATargetThatCannotBeCreatedEndsTheCopy) {
  MakeHostFolder("t\\f.txt");  // a folder where the file should go
  cabtest::CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"f.txt", "x"}, {"g.txt", "y"}});
  EXPECT_EQ(Extract(PutCabinet("a.cab", cabinet)), EXTRACT_COPY_FAILED);
  EXPECT_EQ(recorder_.Reports().back(), (Report{REPORT_GENERAL, "FDICopy() failed: code 11 [User aborted]"}));
  EXPECT_FALSE(drive_.Exists("t\\g.txt"));
  EXPECT_NE(drive_.Log().find("FDICopy() failed: code 11 [User aborted]\n"), std::string::npos) << drive_.Log();
}

// Windows takes names that differ only in the case of letters of the code page (Windows-1252) for
// one name: the later entry overwrites the earlier file, whose spelling stays.
TEST_F(ExtractionDriverTest, EntriesThatDifferOnlyInTheCaseOfAnAccentedLetterLandInOneFile) {
  cabtest::CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"\xC9t\xE9\\Caf\xE9.txt", "first"}, {"\xE9T\xC9\\CAF\xC9.TXT", "second"}});
  ASSERT_EQ(Extract(PutCabinet("a.cab", cabinet)), EXTRACT_COMPLETE);
  EXPECT_EQ(drive_.Tree("t"), (std::vector<std::string>{"\xC9t\xE9\\", "\xC9t\xE9\\Caf\xE9.txt"}));
  EXPECT_EQ(drive_.ReadFile("t\\\xC9t\xE9\\Caf\xE9.txt"), "second");
}

// A name flagged as UTF-8 (attribute 0x80) is written in the system's code page, as every other path of
// the installation is; a name that is not UTF-8, or whose characters that code page cannot write, is
// refused with its reason instead of creating a file under a garbled or look-alike name. Unflagged names
// are taken byte for byte.
TEST_F(ExtractionDriverTest, NamesFlaggedAsUtf8AreWrittenInTheSystemsCodePage) {
  constexpr uint16_t NAME_IS_UTF = 0x80;
  struct NameCase {
    unsigned codePage;
    std::string stored;
    bool flagged;
    std::string written;  // below the target folder; empty: refused
  };
  const std::vector<NameCase> cases = {
      {1252, "Caf\xC3\xA9.txt", true, "Caf\xE9.txt"},
      {1252, "\xC3\x89t\xC3\xA9\\\xE2\x82\xAC.txt", true, "\xC9t\xE9\\\x80.txt"},
      {1252, "plain.txt", true, "plain.txt"},
      {1252, "Caf\xC3\xA9.txt", false, "Caf\xC3\xA9.txt"},
      {1252, "\xE3\x83\x87.txt", true, ""},        // a katakana letter: no Windows-1252 form
      {1252, "\xC0\xAF..\\escape.txt", true, ""},  // an overlong "/": not UTF-8
      {1252, "half\xE2\x82.txt", true, ""},        // a character cut short
      {1252, "\xED\xA0\x80.txt", true, ""},        // a surrogate
      {932, "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\\f.txt", true, "\x83\x66\x81\x5B\x83\x5E\\f.txt"},
      {932, "\xC3\xA9.txt", true, ""},  // no Shift-JIS form
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.stored);
    sim::SetActiveCodePage(c.codePage);
    CProgressRecorder recorder;
    cabtest::CTestCabinet cabinet;
    cabinet.AddStoredFolder({{c.stored, "named"}, {"after.txt", "after"}});
    if (c.flagged) cabinet.files[0].attribs |= NAME_IS_UTF;
    MakeHostFolder("u");
    const int result = Extract(PutCabinet("a.cab", cabinet), "D:\\u");
    sim::SetActiveCodePage(1252);
    EXPECT_EQ(result, EXTRACT_COMPLETE);
    std::vector<std::string> files = {"D:\\u\\after.txt"};
    if (!c.written.empty()) files.insert(files.begin(), "D:\\u\\" + c.written);
    EXPECT_EQ(recorder.TextsOf(REPORT_FILE), files);
    if (c.written.empty()) {
      const std::string line = std::string(REFUSED_NAME_REPORT) + "'" + c.stored +
                               "': it is marked as UTF-8 but is not valid UTF-8, or holds characters that this "
                               "system's code page cannot write";
      const std::vector<std::string> general = recorder.TextsOf(REPORT_GENERAL);
      EXPECT_NE(std::find(general.begin(), general.end(), line), general.end());
      EXPECT_EQ(drive_.Tree("u"), (std::vector<std::string>{"after.txt"}));
    } else {
      EXPECT_EQ(drive_.ReadFile("u\\" + c.written), "named");
    }
    std::filesystem::remove_all(drive_.HostPath("u"));
  }
}

// In Japanese (code page 932) 表 is 95 5C and ソ 83 5C: a target folder and stored names made of them
// keep their characters whole, whether the name comes in the code page or flagged as UTF-8.
TEST_F(ExtractionDriverTest, TwoByteCharactersWhoseSecondByteIsABackslashStayWhole) {
  const std::string hyou = "\x95\x5C", so = "\x83\x5C";
  cabtest::CTestCabinet cabinet;
  cabinet.AddStoredFolder({{so + "\\" + hyou + ".txt", "code page"}, {"\xE8\xA1\xA8\\utf.txt", "utf-8"}});
  cabinet.files[1].attribs |= 0x80;
  const std::string path = PutCabinet("a.cab", cabinet);
  sim::SetActiveCodePage(932);
  const int result = Extract(path, "D:\\" + hyou + "\\");
  const std::vector<std::string> written = recorder_.TextsOf(REPORT_FILE);
  sim::SetActiveCodePage(1252);
  EXPECT_EQ(result, EXTRACT_COMPLETE);
  EXPECT_EQ(written, (std::vector<std::string>{"D:\\" + hyou + "\\" + so + "\\" + hyou + ".txt",
                                               "D:\\" + hyou + "\\" + hyou + "\\utf.txt"}));
  std::vector<std::string> tree = {"cabs\\",
                                   "cabs\\a.cab",
                                   hyou + "\\",
                                   hyou + "\\" + so + "\\",
                                   hyou + "\\" + so + "\\" + hyou + ".txt",
                                   hyou + "\\" + hyou + "\\",
                                   hyou + "\\" + hyou + "\\utf.txt"};
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(drive_.Tree(), tree);
}

// Windows creates no folder at a path of 248 characters or more, nor one in a folder the user may not
// write, nor one where a file stands or on a drive that is not there: the copy ends with a line naming
// the folder and why, never with success for files not written.
TEST_F(ExtractionDriverTest, AFolderThatCannotBeCreatedEndsTheCopyWithALineNamingIt) {
  struct FolderCase {
    const char* what;
    std::string target;
    std::string line;
  };
  const std::string deep(236, 'd');
  MakeHostFolder(deep);
  MakeHostFolder("locked");
  std::filesystem::permissions(drive_.HostPath("locked"),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  drive_.WriteFile("t\\sub", "a file, not a folder");
  const std::string deeper = "D:\\" + deep + "\\sub\\deeper\\";
  const std::vector<FolderCase> cases = {
      {"too deep", "D:\\" + deep,
       "Unable to create folder '" + deeper + "': the folder " + deeper + " could not be created"},
      {"not writable", "D:\\locked",
       "Unable to create folder 'D:\\locked\\sub\\deeper\\': the folder D:\\locked\\sub\\ could not be created"},
      {"a file in the folder's place", "D:\\t",
       "Unable to create folder 'D:\\t\\sub\\deeper\\': the folder D:\\t\\sub\\ could not be created"},
      {"a drive that does not exist", "Q:\\t", "Unable to create folder 'Q:\\t\\sub\\deeper\\': there is no drive Q:"},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    CProgressRecorder recorder;
    cabtest::CTestCabinet cabinet;
    cabinet.AddStoredFolder({{"sub\\deeper\\f.txt", "x"}, {"top.txt", "y"}});
    EXPECT_EQ(Extract(PutCabinet("a.cab", cabinet), c.target), EXTRACT_COPY_FAILED);
    EXPECT_TRUE(recorder.TextsOf(REPORT_FILE).empty());
    const std::vector<std::string> general = recorder.TextsOf(REPORT_GENERAL);
    EXPECT_NE(std::find(general.begin(), general.end(), c.line), general.end());
    EXPECT_NE(drive_.Log().find("   !=> " + c.line + "\n"), std::string::npos) << drive_.Log();
  }
  EXPECT_FALSE(drive_.Exists(deep + "\\top.txt"));
  EXPECT_FALSE(drive_.Exists("locked\\sub"));
}

// A cancel answered to each kind of report during the copy.
TEST(ExtractionDriver, CancelEndsTheCopyExceptForAMissingFolderWhichSkipsOneFile) {
  struct CancelCase {
    const char* what;
    int kind;
    int occurrence;
    int result;
    const char* failure;               // last report, when the copy fails
    std::vector<std::string> present;  // files below D:\t afterwards
  };
  const std::string block = Bytes(32768, 'z');
  const std::vector<CancelCase> cases = {
      {"first file", REPORT_FILE, 1, EXTRACT_COPY_FAILED, "FDICopy() failed: code 11 [User aborted]", {}},
      {"second file", REPORT_FILE, 2, EXTRACT_COPY_FAILED, "FDICopy() failed: code 11 [User aborted]", {"sub\\a.txt"}},
      {"first bytes",
       REPORT_BYTES,
       1,
       EXTRACT_COPY_FAILED,
       "FDICopy() failed: code 8 [Failure writing to target file]",
       {"sub\\a.txt"}},
      {"missing folder", REPORT_GENERAL, 2, EXTRACT_COMPLETE, nullptr, {"sub\\b.bin"}},
  };
  for (const CancelCase& cancelCase : cases) {
    SCOPED_TRACE(cancelCase.what);
    CScratchDrive drive;
    CProgressRecorder recorder;
    recorder.Answer(cancelCase.kind, cancelCase.occurrence, PROGRESS_ANSWER_CANCEL);
    cabtest::CTestCabinet cabinet;
    cabinet.AddStoredFolder({{"sub\\a.txt", "aaa"}, {"sub\\b.bin", block}});
    drive.WriteFile("a.cab", cabinet.Build());

    EXPECT_EQ(ExtractCabinet("D:\\a.cab", "D:\\t", CProgressRecorder::Callback), cancelCase.result);
    if (cancelCase.failure != nullptr) {
      EXPECT_EQ(recorder.Reports().back().text, cancelCase.failure);
    }
    std::vector<std::string> files;
    for (const std::string& entry : drive.Tree("t")) {
      if (entry.back() != '\\') files.push_back(entry);
    }
    EXPECT_EQ(files, cancelCase.present);
  }
}

TEST_F(ExtractionDriverTest, AMissingFolderIsAskedForAgainByTheNextFileThatNeedsIt) {
  recorder_.Answer(REPORT_GENERAL, 2, PROGRESS_ANSWER_CANCEL);
  cabtest::CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"sub\\a.txt", "a"}, {"sub\\b.txt", "b"}});
  ASSERT_EQ(Extract(PutCabinet("a.cab", cabinet)), EXTRACT_COMPLETE);
  const std::vector<std::string> general = recorder_.TextsOf(REPORT_GENERAL);
  ASSERT_EQ(general.size(), 3u);
  EXPECT_EQ(general[1], "D:\\t\\sub\\");
  EXPECT_EQ(general[2], "D:\\t\\sub\\");
  EXPECT_FALSE(drive_.Exists("t\\sub\\a.txt"));
  EXPECT_EQ(drive_.ReadFile("t\\sub\\b.txt"), "b");
}

TEST_F(ExtractionDriverTest, RefusesStoredNamesThatLeaveTheTargetFolderAndGoesOn) {
  // Each refused name with the reason its report gives.
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"..\\escaped.txt", "its '..' climbs above the target folder"},
      {"sub/../../escaped2.txt", "its '..' climbs above the target folder"},
      {"C:\\escaped3.txt", "its ':' would name a drive or a stream"},
      {"\\\\server\\share\\escaped4.txt", "it is an absolute path"},
      {"/escaped5.txt", "it is an absolute path"},
      {"\\escaped6.txt", "it is an absolute path"},
      {"D:escaped7.txt", "its ':' would name a drive or a stream"},
      {"sub\\.. \\escaped8.txt", "its part '.. ' is only dots and spaces, which Windows drops"},
      {"sub\\nul.txt", "its part 'nul.txt' is a device name"},
      {"sub\\..", "it names the target folder itself, not a file in it"},
  };
  cabtest::CTestCabinet cabinet;
  std::vector<std::pair<std::string, std::string>> contents;
  for (const auto& name : hostile) contents.emplace_back(name.first, "evil");
  contents.emplace_back("good.txt", "good");
  contents.emplace_back("sub/../inside.txt", "inside");
  cabinet.AddStoredFolder(contents);
  MakeHostFolder("deep\\t");

  ASSERT_EQ(Extract(PutCabinet("a.cab", cabinet), "D:\\deep\\t"), EXTRACT_COMPLETE);

  std::vector<std::string> refusals;
  for (const auto& name : hostile) {
    refusals.push_back(std::string(REFUSED_NAME_REPORT) + "'" + name.first + "': " + name.second);
  }
  std::vector<std::string> general = recorder_.TextsOf(REPORT_GENERAL);
  general.erase(general.begin());  // the summary
  EXPECT_EQ(general, refusals);
  for (const std::string& refusal : refusals) {
    EXPECT_NE(drive_.Log().find("   !=> " + refusal + "\n"), std::string::npos) << refusal;
  }
  EXPECT_EQ(recorder_.TextsOf(REPORT_FILE),
            (std::vector<std::string>{"D:\\deep\\t\\good.txt", "D:\\deep\\t\\inside.txt"}));
  EXPECT_EQ(drive_.Tree(), (std::vector<std::string>{"cabs\\", "cabs\\a.cab", "deep\\", "deep\\t\\",
                                                     "deep\\t\\good.txt", "deep\\t\\inside.txt"}));
}

// --- Cabinet sets ------------------------------------------------------------------------------------

class SpanningTest : public ExtractionDriverTest {
 protected:
  // Two cabinets: first.bin lies in the first, second.bin starts there and ends in the second. The
  // second cabinet is written under the given file name ("" leaves it out) and kept in secondCabinet_.
  void PutSet(const std::string& secondFileName, bool splitBoundaryBlocks) {
    cabtest::CSpanningSet set;
    set.names = {"span1.cab", "span2.cab"};
    set.contents = {{"first.bin", first_}, {"second.bin", second_}};
    set.blockSize = 32768;
    set.blocksPerCabinet = {2, 1};
    set.splitBoundaryBlocks = splitBoundaryBlocks;
    const std::vector<std::string> cabinets = set.Build();
    ASSERT_EQ(cabinets.size(), 2u);
    PutCabinet("span1.cab", cabinets[0]);
    secondCabinet_ = cabinets[1];
    if (!secondFileName.empty()) PutCabinet(secondFileName, cabinets[1]);
  }

  const std::string first_ = Bytes(20000, 'f');
  const std::string second_ = Bytes(60000, 's');
  std::string secondCabinet_;
};

class SpanningSetTest : public SpanningTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SpanningSetTest, ExtractsEveryFileOnceFindingTheNextCabinetWhateverItsCase) {
  PutSet("SPAN2.CAB", GetParam());

  ASSERT_EQ(Extract("D:\\cabs\\span1.cab"), EXTRACT_COMPLETE);
  EXPECT_EQ(recorder_.TextsOf(REPORT_FILE), (std::vector<std::string>{"D:\\t\\first.bin", "D:\\t\\second.bin"}));
  const std::vector<std::string> next = recorder_.TextsOf(REPORT_NEXT_CABINET);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0],
            "fdintNEXT_CABINET\n   name of next cabinet where file continued = span2.cab\n"
            "   name of next disk where file continued    = Disk 2\n"
            "   cabinet path name                         = D:\\cabs\\\n");

  CProgressRecorder secondRecorder;
  ASSERT_EQ(Extract("D:\\cabs\\SPAN2.CAB"), EXTRACT_COMPLETE);
  const std::vector<std::string> partial = secondRecorder.TextsOf(REPORT_PARTIAL_FILE);
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].rfind("fdintPARTIAL_FILE\n   name of continued file            = second.bin\n"
                             "   name of cabinet where file starts = span1.cab\n",
                             0),
            0u)
      << partial[0];
  EXPECT_TRUE(secondRecorder.TextsOf(REPORT_FILE).empty());

  EXPECT_EQ(drive_.ReadFile("t\\first.bin"), first_);
  EXPECT_EQ(drive_.ReadFile("t\\second.bin"), second_);
  EXPECT_EQ(recorder_.SumOfByteReports() + secondRecorder.SumOfByteReports(), first_.size() + second_.size());
}

INSTANTIATE_TEST_SUITE_P(BoundaryBlocks, SpanningSetTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& split) { return split.param ? "Split" : "Whole"; });

TEST_F(SpanningTest, AMissingNextCabinetEndsTheCopyAfterOneRetry) {
  PutSet("", false);
  ASSERT_EQ(Extract("D:\\cabs\\span1.cab"), EXTRACT_COPY_FAILED);
  EXPECT_EQ(recorder_.TextsOf(REPORT_NEXT_CABINET).size(), 2u);
  const std::vector<std::string> general = recorder_.TextsOf(REPORT_GENERAL);
  ASSERT_GE(general.size(), 2u);
  EXPECT_EQ(general[general.size() - 2],
            "Unable to continue in cabinet 'D:\\cabs\\span2.cab': code 1 [Cabinet not found]");
  EXPECT_EQ(general.back(), "FDICopy() failed: code 11 [User aborted]");
  EXPECT_EQ(drive_.ReadFile("t\\first.bin"), first_);
}

// Answers as scripted and keeps what it was asked, for as long as it is installed.
class CScriptedLocator : public CNextCabinetLocator {
 public:
  CScriptedLocator(NextCabinetAnswer answer, std::string folder) : answer_(answer), folder_(std::move(folder)) {
    SetNextCabinetLocator(this);
  }
  ~CScriptedLocator() override { SetNextCabinetLocator(nullptr); }
  CScriptedLocator(const CScriptedLocator&) = delete;
  CScriptedLocator& operator=(const CScriptedLocator&) = delete;

  NextCabinetAnswer LocateNextCabinet(const std::string& cabinetName, std::string& cabinetFolder) override {
    asked.push_back(cabinetName + " in " + cabinetFolder);
    if (answer_ == NextCabinetAnswer::TryAgain) cabinetFolder = folder_;
    return answer_;
  }

  std::vector<std::string> asked;

 private:
  NextCabinetAnswer answer_;
  std::string folder_;
};

TEST_F(SpanningTest, ALocatorDecidesWhereTheMissingNextCabinetIsLookedForAgain) {
  struct LocatorCase {
    const char* what;
    NextCabinetAnswer answer;
    std::string folder;  // given on TryAgain
    int result;
    bool reportsUnable;  // the "Unable to continue" report
  };
  const std::vector<LocatorCase> cases = {
      {"another folder", NextCabinetAnswer::TryAgain, "D:\\more\\", EXTRACT_COMPLETE, false},
      {"a folder longer than the decoder holds", NextCabinetAnswer::TryAgain, "D:\\" + std::string(252, 'm') + "\\",
       EXTRACT_COPY_FAILED, true},
      {"give up", NextCabinetAnswer::GiveUp, "", EXTRACT_COPY_FAILED, true},
      {"cancel", NextCabinetAnswer::Cancel, "", EXTRACT_COPY_FAILED, false},
  };
  PutSet("", false);
  drive_.WriteFile("more\\span2.cab", secondCabinet_);
  for (const LocatorCase& locatorCase : cases) {
    SCOPED_TRACE(locatorCase.what);
    CProgressRecorder recorder;
    CScriptedLocator locator(locatorCase.answer, locatorCase.folder);

    EXPECT_EQ(Extract("D:\\cabs\\span1.cab"), locatorCase.result);
    EXPECT_EQ(locator.asked, std::vector<std::string>{"span2.cab in D:\\cabs\\"});
    const std::string written = locatorCase.result == EXTRACT_COMPLETE ? second_ : second_.substr(0, 45536);
    EXPECT_EQ(drive_.ReadFile("t\\second.bin"), written);
    const std::vector<std::string> general = recorder.TextsOf(REPORT_GENERAL);
    const std::string unable = "Unable to continue in cabinet 'D:\\cabs\\span2.cab': code 1 [Cabinet not found]";
    EXPECT_EQ(std::count(general.begin(), general.end(), unable), locatorCase.reportsUnable ? 1 : 0);
    if (locatorCase.result != EXTRACT_COMPLETE) {
      EXPECT_EQ(general.back(), "FDICopy() failed: code 11 [User aborted]");
    }
  }
}

TEST_F(SpanningTest, CancelOnTheNextCabinetOrOnAPartialFileEndsTheCopy) {
  PutSet("span2.cab", false);
  recorder_.Answer(REPORT_NEXT_CABINET, 1, PROGRESS_ANSWER_CANCEL);
  EXPECT_EQ(Extract("D:\\cabs\\span1.cab"), EXTRACT_COPY_FAILED);
  EXPECT_EQ(recorder_.Reports().back().text, "FDICopy() failed: code 11 [User aborted]");

  CProgressRecorder partialRecorder;
  partialRecorder.Answer(REPORT_PARTIAL_FILE, 1, PROGRESS_ANSWER_CANCEL);
  EXPECT_EQ(Extract("D:\\cabs\\span2.cab"), EXTRACT_COPY_FAILED);
  EXPECT_TRUE(partialRecorder.TextsOf(REPORT_FILE).empty());
  EXPECT_EQ(partialRecorder.Reports().back().text, "FDICopy() failed: code 11 [User aborted]");
}

}  // namespace
