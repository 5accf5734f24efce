#include "PropertyHelpers.h"
#include "SessionFixture.h"

class PropertyHelpersTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    AttachSession(session_);
  }
};

TEST_F(PropertyHelpersTest, FormatTextPutsInPropertiesAndTracesOnlyBracketedTexts) {
  sim::SetProperty(session_, "Manufacturer", "Maker");
  EXPECT_EQ(FormatText("Software\\[Manufacturer]"), "Software\\Maker");
  EXPECT_EQ(FormatText("no brackets %d", 5), "no brackets 5");
  EXPECT_EQ(FormatText("[1]x"), "x");
  EXPECT_EQ(ReadLog(),
            "    => msiString: \"Software\\[Manufacturer]\" formatted to: Software\\Maker\r\n"
            "    => msiString: \"[1]x\" formatted to: x\r\n");
}

TEST_F(PropertyHelpersTest, FormatTextCutsResultsAt2079Characters) {
  sim::SetProperty(session_, "LONG", std::string(3000, 'v'));
  EXPECT_EQ(FormatText("[LONG]"), std::string(2079, 'v'));
}

// Shift-JIS: the katakana ZE and ZO end in the bytes of "[" and "]", the prolonged sound mark in that of
// "[", so a byte search finds brackets that are not there.
TEST_F(PropertyHelpersTest, FormatTextLooksForBracketsByCharacterOfTheActiveCodePage) {
  sim::SetActiveCodePage(932);
  const std::string zeOneZo =
      "\x83\x5B"
      "1"
      "\x83\x5D";
  const std::string dataFolder = "C:\\\x83\x66\x81\x5B\x83\x5E\\";  // C:\, "data" in katakana, "\"
  sim::SetProperty(session_, "DATADIR", dataFolder);
  const std::string folder = GetSessionProperty("DATADIR", 260, true);
  const std::string logBefore = ReadLog();
  EXPECT_EQ(FormatText("%s%s", folder.c_str(), zeOneZo.c_str()), dataFolder + zeOneZo);
  EXPECT_EQ(ReadLog(), logBefore) << "a text without a bracket is neither formatted nor traced";
  EXPECT_EQ(FormatText("[DATADIR]%s", zeOneZo.c_str()), dataFolder + zeOneZo);
  sim::SetActiveCodePage(1252);
}

TEST_F(PropertyHelpersTest, GetSessionPropertyReadsLongValuesInFullAndTracesTheirLength) {
  sim::SetProperty(session_, "P300", std::string(300, 'p'));
  EXPECT_EQ(GetSessionProperty("P300", 260, true), std::string(300, 'p'));
  EXPECT_EQ(GetSessionProperty("UNSET", 260, true), "");
  EXPECT_EQ(GetSessionProperty("P300", 260, false), std::string(259, 'p'));
  EXPECT_EQ(ReadLog(), "    => Prop: P300, DataSize: 300, Value: " + std::string(300, 'p') +
                           "\r\n    => Prop: UNSET, DataSize: 0, Value: \r\n"
                           "    => Prop: P300, DataSize: 300, Value: " +
                           std::string(259, 'p') + "\r\n");
}

TEST_F(PropertyHelpersTest, SetSessionPropertyTracesTheValueBeforeSettingIt) {
  EXPECT_EQ(SetSessionProperty("TARGET", "%s\\%d", "C:\\x", 7), ERROR_SUCCESS);
  EXPECT_EQ(sim::GetProperty(session_, "TARGET"), "C:\\x\\7");
  EXPECT_NE(SetSessionProperty("", "%s", "v"), ERROR_SUCCESS);
  EXPECT_EQ(ReadLog(),
            "    => Setting property - Prop: TARGET, Value: C:\\x\\7\r\n"
            "    => Setting property - Prop: , Value: v\r\n");
}

TEST_F(PropertyHelpersTest, EvaluateConditionIsTrueOnlyForAHoldingCondition) {
  sim::SetProperty(session_, "REMOVE", "ALL");
  EXPECT_TRUE(EvaluateCondition("REMOVE=\"%s\"", "ALL"));
  EXPECT_FALSE(EvaluateCondition("REMOVE<>\"ALL\""));
  EXPECT_FALSE(EvaluateCondition("(("));
  EXPECT_FALSE(EvaluateCondition("%s", ""));
  EXPECT_EQ(ReadLog(),
            "    => Condition \"REMOVE=\"ALL\"\" evaluates as TRUE\r\n"
            "    => Condition \"REMOVE<>\"ALL\"\" evaluates as FALSE\r\n"
            "    => Condition \"((\" evaluates as FALSE\r\n"
            "    => Condition \"\" evaluates as FALSE\r\n");
}

TEST_F(PropertyHelpersTest, ResolveSourceRunsUnlessEverythingIsBeingRemoved) {
  sim::SetProperty(session_, "REMOVE", "ALL");
  ResolveSourceUnlessRemoving();
  EXPECT_EQ(sim::GetProperty(session_, "SourceDir"), "");
  EXPECT_EQ(ReadLog(), "    => Condition \"REMOVE<>\"ALL\"\" evaluates as FALSE\r\n");
}

TEST_F(PropertyHelpersTest, ResolveSourceRunsWhileNotEverythingIsRemoved) {
  const std::string scenario = hostTemp_ + "/source.ini";
  std::ofstream(scenario) << "[source]\npath = D:\\\n[properties]\nREMOVE = Samples\n";
  sim::LoadError error;
  const MSIHANDLE withSource = sim::OpenSession("", scenario, error);
  ASSERT_NE(withSource, 0u) << error.Describe();
  AttachSession(withSource);
  ResolveSourceUnlessRemoving();
  EXPECT_EQ(sim::GetProperty(withSource, "SourceDir"), "D:\\");
  EXPECT_EQ(sim::ActionsRun(withSource), std::vector<std::string>{"ResolveSource"});
  sim::CloseSession(withSource);
}
