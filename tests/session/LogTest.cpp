#include "PropertyHelpers.h"
#include "SessionFixture.h"

using LogTest = SessionFixture;

TEST_F(LogTest, ActionHeaderIsARuleAsLongAsTheNameCappedAtEighty) {
  BeginAction(session_, "moxExtractCab");
  BeginAction(session_, std::string(95, 'n'));
  EXPECT_EQ(ReadLog(),
            "_____________\r\nmoxExtractCab\r\n" + std::string(80, '_') + "\r\n" + std::string(95, 'n') + "\r\n");
  EXPECT_TRUE(HasSession());
  EXPECT_EQ(CurrentSession.session, session_);
}

TEST_F(LogTest, HeaderAndArgumentsAreWrittenVerbatimNeverAsFormats) {
  BeginAction(session_, "odd%sname%d");
  WriteLog("", "path %s", "C:\\100%\\%s");
  EXPECT_EQ(ReadLog(), "___________\r\nodd%sname%d\r\npath C:\\100%\\%s\r\n");
}

TEST_F(LogTest, EveryLineBreakOfAnEntryIsStoredAsCrLf) {
  WriteLog("", "first\nsecond");
  WriteLog("", "%s", "");
  EXPECT_EQ(ReadLog(), "first\r\nsecond\r\n\r\n");
}

TEST_F(LogTest, WritesBeforeAnySessionIsAttached) {
  EXPECT_FALSE(HasSession());
  WriteLog("", "early %d", 1);
  EXPECT_EQ(ReadLog(), "early 1\r\n");
}

TEST_F(LogTest, NamedLogFileIsSeparateFromTheDefaultOne) {
  WriteLog("tqCustom.log", "key file");
  WriteLog("", "shared");
  EXPECT_EQ(ReadLog("tqCustom.log"), "key file\r\n");
  EXPECT_EQ(ReadLog(), "shared\r\n");
}

TEST_F(LogTest, SessionHelpersWithoutASessionReturnEmptyResultsAndWriteNothing) {
  sim::SetProperty(session_, "Manufacturer", "Maker");
  EXPECT_EQ(FormatText("Software\\[Manufacturer]"), "");
  EXPECT_EQ(GetSessionProperty("Manufacturer", 260, true), "");
  EXPECT_EQ(SetSessionProperty("X", "%s", "1"), 0xFFFFFFFFu);
  EXPECT_FALSE(EvaluateCondition("1=1"));
  ResolveSourceUnlessRemoving();
  EXPECT_EQ(ReadLog(), "");
  EXPECT_EQ(sim::GetProperty(session_, "X"), "");
}

struct LogFolderCase {
  std::string name;
  std::string reportedSuffix;  // appended to the test's temporary folder as the system reports it
  std::string expectedSuffix;
};

class StandardLogFolderTest : public SessionFixture, public ::testing::WithParamInterface<LogFolderCase> {};

TEST_P(StandardLogFolderTest, EndsInExactlyOneBackslash) {
  const std::string base = WindowsPathOf(hostTemp_);
  sim::SetTempFolder(base + GetParam().reportedSuffix);
  EXPECT_EQ(GetLogFolder(), base + GetParam().expectedSuffix);
  WriteLog("", "entry");
  EXPECT_EQ(ReadLog(), "entry\r\n");
}

INSTANTIATE_TEST_SUITE_P(TrailingBackslashes, StandardLogFolderTest,
                         ::testing::Values(LogFolderCase{"one", "\\", "\\"}, LogFolderCase{"two", "\\\\", "\\"},
                                           LogFolderCase{"none", "", "\\"}),
                         [](const ::testing::TestParamInfo<LogFolderCase>& param) { return param.param.name; });

TEST_F(LogTest, WithoutATemporaryFolderTheLogGoesToTheRootOfTheCurrentDrive) {
  sim::SetTempFolder("");
  EXPECT_EQ(GetLogFolder(), "\\");
}
