/*
 * Tests RunSetDefaults on a simulated session. It reads DEFAULTFEATUREORDER and takes the first
 * listed feature that qualifies. It splits that feature's upper-cased _TQDEFAULTS value on
 * semicolons into six properties, formatting only the sixth, and then writes VELDCOOKIE into
 * [SUPPORTDIR]MoxFennKey.txt. The tests compare the properties, the key file on the host and the
 * exact text of the main and tool logs.
 */
#include "DefaultsAction.h"
#include "TqFixture.h"

class DefaultsTest : public TqFixture {
 protected:
  // The key file is written into the support folder, so it must exist on the host; SUPPORTDIR ends
  // with a backslash because the key path is formed as "[SUPPORTDIR]MoxFennKey.txt".
  void SetUp() override {
    TqFixture::SetUp();
    std::filesystem::create_directories(Host("support"));
    sim::SetProperty(session_, "SUPPORTDIR", WindowsPath("support") + "\\");
    sim::SetProperty(session_, "VELDCOOKIE", "cookie-1");
  }

  // Each run here ends its main log with these lines; DataSize 8 is the length of "cookie-1".
  std::string KeyFileTrace() const {
    return "    => msiString: \"[SUPPORTDIR]MoxFennKey.txt\" formatted to: " + WindowsPath("support") +
           "\\MoxFennKey.txt\r\n    => Prop: VELDCOOKIE, DataSize: 8, Value: cookie-1\r\n";
  }

  // Listed in the order in which the fields of a _TQDEFAULTS value fill them.
  static constexpr const char* DEFAULT_PROPERTIES[] = {"TQCONTENTTYPE",          "TQDEFAULTTEMPLATE",
                                                       "TQDEFAULTTEMPLATESHEET", "TQSAMPLEPALETTECATFOLDER",
                                                       "TQDEFAULTCATALOG",       "TQLAUNCHPROFILENAME"};
  std::vector<std::string> Defaults() const {
    std::vector<std::string> values;
    for (const char* name : DEFAULT_PROPERTIES) values.push_back(sim::GetProperty(session_, name));
    return values;
  }
};

// With no candidates the log shows an empty read and no condition checks, yet the key file is
// still written and its step goes to tqCustom.log.
TEST_F(DefaultsTest, WithoutCandidatesNothingIsSetButTheKeyFileIsWritten) {
  EXPECT_EQ(RunSetDefaults(session_), ERROR_SUCCESS);
  EXPECT_EQ(ReadLog(),
            "______________\r\ntqSetDefaults()\r\n    => Prop: DEFAULTFEATUREORDER, DataSize: 0, Value: \r\n" +
                KeyFileTrace());
  EXPECT_EQ(Defaults(), std::vector<std::string>(6, ""));
  EXPECT_EQ(ReadHostFile("support/MoxFennKey.txt"), "cookie-1");
  EXPECT_EQ(ReadLog("tqCustom.log"), "  => wexWriteFennKeyfile\r\n");
}

TEST_F(DefaultsTest, FirstCandidateBeingInstalledGivesItsDefaultsFromTheCapitalisedProperty) {
  // Missing has no feature state, so all three of its checks fail; Basic passes its first check
  // and ends the search, so Full is never checked.
  sim::SetProperty(session_, "DEFAULTFEATUREORDER", "Missing;Basic;Full");
  sim::SetFeatureState(session_, "Basic", INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL);
  sim::SetFeatureState(session_, "Full", INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL);
  sim::SetProperty(session_, "BASIC_TQDEFAULTS", "type;[INSTALLDIR]t.dwt;sheet;100%;cat;[SUPPORTDIR]p");
  // Must be ignored, since the value is read under the upper-cased feature name.
  sim::SetProperty(session_, "Basic_TQDEFAULTS", "wrong property");

  RunSetDefaults(session_);
  const std::string support = WindowsPath("support") + "\\";
  EXPECT_EQ(Defaults(), (std::vector<std::string>{"type", "[INSTALLDIR]t.dwt", "sheet", "100%", "cat", support + "p"}));
  // DataSize 51 is the length of the defaults string; only the sixth field is formatted, so
  // [INSTALLDIR] stays literal.
  EXPECT_EQ(
      ReadLog(),
      "______________\r\ntqSetDefaults()\r\n"
      "    => Prop: DEFAULTFEATUREORDER, DataSize: 18, Value: Missing;Basic;Full\r\n"
      "    => Condition \"&Missing = 3\" evaluates as FALSE\r\n"
      "    => Condition \"!Missing = 3\" evaluates as FALSE\r\n"
      "    => Condition \"&Missing = 1\" evaluates as FALSE\r\n"
      "    => Condition \"&Basic = 3\" evaluates as TRUE\r\n"
      "    => Prop: BASIC_TQDEFAULTS, DataSize: 51, Value: type;[INSTALLDIR]t.dwt;sheet;100%;cat;[SUPPORTDIR]p\r\n"
      "    => Setting property - Prop: TQCONTENTTYPE, Value: type\r\n"
      "    => Setting property - Prop: TQDEFAULTTEMPLATE, Value: [INSTALLDIR]t.dwt\r\n"
      "    => Setting property - Prop: TQDEFAULTTEMPLATESHEET, Value: sheet\r\n"
      "    => Setting property - Prop: TQSAMPLEPALETTECATFOLDER, Value: 100%\r\n"
      "    => Setting property - Prop: TQDEFAULTCATALOG, Value: cat\r\n"
      "    => msiString: \"[SUPPORTDIR]p\" formatted to: " +
          support +
          "p\r\n"
          "    => Setting property - Prop: TQLAUNCHPROFILENAME, Value: " +
          support + "p\r\n" + KeyFileTrace());
}

TEST_F(DefaultsTest, InstalledOrAdvertisedFeaturesQualifyToo) {
  struct Case {
    INSTALLSTATE installed;
    INSTALLSTATE action;
    bool qualifies;
  };
  // Qualifying covers being installed locally (even during removal) and being set to advertised; a
  // source action or an advertised installed state does not qualify.
  const Case cases[] = {
      {INSTALLSTATE_LOCAL, INSTALLSTATE_ABSENT, true},  // being removed, still installed
      {INSTALLSTATE_ABSENT, INSTALLSTATE_ADVERTISED, true},
      {INSTALLSTATE_ABSENT, INSTALLSTATE_SOURCE, false},
      {INSTALLSTATE_ADVERTISED, INSTALLSTATE_UNKNOWN, false},
  };
  for (const Case& c : cases) {
    // Reset each round so a case that must not qualify cannot pass on the previous case's "after".
    sim::SetProperty(session_, "TQCONTENTTYPE", "before");
    sim::SetProperty(session_, "DEFAULTFEATUREORDER", "feat");
    sim::SetFeatureState(session_, "feat", c.installed, c.action);
    sim::SetProperty(session_, "FEAT_TQDEFAULTS", "after");
    RunSetDefaults(session_);
    EXPECT_EQ(sim::GetProperty(session_, "TQCONTENTTYPE"), c.qualifies ? "after" : "before")
        << c.installed << " " << c.action;
  }
}

TEST_F(DefaultsTest, ShortOrMissingDefaultsClearTheFirstFiveAndKeepTheLaunchProfile) {
  sim::SetProperty(session_, "DEFAULTFEATUREORDER", "A;B;");
  sim::SetFeatureState(session_, "A", INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL);
  for (const char* name : DEFAULT_PROPERTIES) sim::SetProperty(session_, name, "old");
  // Four fields, the second one empty: the fifth is cleared for lack of a value, and the sixth
  // keeps "old".
  sim::SetProperty(session_, "A_TQDEFAULTS", "1;;3;4");
  RunSetDefaults(session_);
  EXPECT_EQ(Defaults(), (std::vector<std::string>{"1", "", "3", "4", "", "old"}));

  // A stops qualifying although A_TQDEFAULTS stays set, and B has no defaults property, so the
  // first five end up empty.
  sim::SetFeatureState(session_, "A", INSTALLSTATE_ABSENT, INSTALLSTATE_ABSENT);
  sim::SetFeatureState(session_, "B", INSTALLSTATE_LOCAL, INSTALLSTATE_UNKNOWN);
  RunSetDefaults(session_);
  EXPECT_EQ(Defaults(), (std::vector<std::string>{"", "", "", "", "", "old"}));
}

TEST_F(DefaultsTest, KeyFileIsReplacedEntirelyAndEmptyForAnUnsetCookie) {
  // The old content is longer, so leftover bytes would show if the file were not truncated.
  WriteHostFile("support/MoxFennKey.txt", "a much longer old cookie value");
  RunSetDefaults(session_);
  EXPECT_EQ(ReadHostFile("support/MoxFennKey.txt"), "cookie-1");
  sim::SetProperty(session_, "VELDCOOKIE", "");
  RunSetDefaults(session_);
  EXPECT_EQ(ReadHostFile("support/MoxFennKey.txt"), "");
}

TEST_F(DefaultsTest, TheKeyFileIsWrittenInTextModeAndNotWhileAnotherProcessHoldsIt) {
  sim::SetProperty(session_, "VELDCOOKIE", "line 1\nline 2");
  RunSetDefaults(session_);
  EXPECT_EQ(ReadHostFile("support/MoxFennKey.txt"), "line 1\r\nline 2");

  // While another process holds the file the first run's content stays, and error 32 goes to
  // tqCustom.log.
  sim::HoldFile(WindowsPath("support") + "\\MoxFennKey.txt");
  RunSetDefaults(session_);
  EXPECT_EQ(ReadHostFile("support/MoxFennKey.txt"), "line 1\r\nline 2");
  EXPECT_NE(ReadLog("tqCustom.log")
                .find("\r\n     (error 32: The process cannot access the file because it is being used by another "
                      "process.)\r\n"),
            std::string::npos)
      << ReadLog("tqCustom.log");
}

TEST_F(DefaultsTest, AKeyFileThatCannotBeWrittenIsReportedInTheToolLog) {
  // Only Z: is mapped in the simulated machine, so the write fails with error 3.
  sim::SetProperty(session_, "SUPPORTDIR", "Q:\\nowhere\\");
  RunSetDefaults(session_);
  EXPECT_EQ(ReadLog("tqCustom.log"),
            "  => wexWriteFennKeyfile\r\n   !=> Could not write cookie to Q:\\nowhere\\MoxFennKey.txt\r\n"
            "     (error 3: The system cannot find the path specified.)\r\n");
  EXPECT_NE(
      ReadLog().find("    => msiString: \"[SUPPORTDIR]MoxFennKey.txt\" formatted to: Q:\\nowhere\\MoxFennKey.txt\r\n"
                     "    => msiString: \"[SUPPORTDIR]MoxFennKey.txt\" formatted to: Q:\\nowhere\\MoxFennKey.txt\r\n"),
      std::string::npos);
}
