// Scenario files, scripted message answers, ResolveSource and the transcripts.
#include "InstallerFixture.h"

namespace {

using SessionScenarioTest = InstallerFixture;

int Send(MSIHANDLE session, int type, const std::vector<const char*>& fields) {
  const MSIHANDLE record = MsiCreateRecord(static_cast<UINT>(fields.size()));
  for (size_t i = 0; i < fields.size(); ++i) MsiRecordSetStringA(record, static_cast<UINT>(i + 1), fields[i]);
  const int answer = MsiProcessMessage(session, static_cast<INSTALLMESSAGE>(type), record);
  MsiCloseHandle(record);
  return answer;
}

TEST_F(SessionScenarioTest, AnswersMessagesFromTheScriptAndRecordsThem) {
  Open(
      "[answers]\n"
      "ACTIONDATA 3 = IDCANCEL\n"
      "USER * = IDNO\n"
      "USER 2 = IDYES\n");
  std::vector<int> answers;
  for (int i = 0; i < 4; ++i) answers.push_back(Send(session_, INSTALLMESSAGE_ACTIONDATA, {"file.txt"}));
  EXPECT_EQ(answers, (std::vector<int>{0, 0, IDCANCEL, 0}));
  EXPECT_EQ(Send(session_, INSTALLMESSAGE_USER | MB_YESNO, {"q"}), IDNO);
  EXPECT_EQ(Send(session_, INSTALLMESSAGE_USER | MB_YESNO, {"q"}), IDYES);
  EXPECT_EQ(Send(session_, INSTALLMESSAGE_PROGRESS, {"2", "512"}), 0);
  sim::ScriptAnswer(session_, INSTALLMESSAGE_PROGRESS, 0, IDCANCEL);
  EXPECT_EQ(Send(session_, INSTALLMESSAGE_PROGRESS, {"2", "512"}), IDCANCEL);

  const auto& transcript = sim::Transcript(session_);
  ASSERT_EQ(transcript.size(), 8u);
  EXPECT_EQ(transcript[2].type, INSTALLMESSAGE_ACTIONDATA);
  EXPECT_EQ(transcript[2].answer, IDCANCEL);
  ASSERT_EQ(transcript[6].fields.size(), 3u);
  EXPECT_FALSE(transcript[6].fields[0].has_value());
  EXPECT_EQ(transcript[6].fields[2], std::optional<std::string>("512"));
  EXPECT_EQ(transcript[4].type, INSTALLMESSAGE_USER | MB_YESNO);
  EXPECT_EQ(MsiProcessMessage(session_, INSTALLMESSAGE_INFO, 0xBAD), -1);
  EXPECT_EQ(sim::LiveHandleCount(), handlesAtStart_);
}

TEST_F(SessionScenarioTest, DefaultAnswersAreOkForPromptsAndZeroOtherwise) {
  Open("");
  EXPECT_EQ(Send(session_, INSTALLMESSAGE_USER | MB_OKCANCEL, {"prompt"}), IDOK);
  EXPECT_EQ(Send(session_, INSTALLMESSAGE_INFO, {"text"}), 0);
  EXPECT_EQ(Send(session_, INSTALLMESSAGE_ACTIONDATA, {"text"}), 0);
}

TEST_F(SessionScenarioTest, DiskPromptAnsweredOkMovesToTheNextDisk) {
  std::filesystem::create_directories(work_ + "/disk1");
  std::filesystem::create_directories(work_ + "/disk2");
  WriteFile("disk2/second.txt", "2");
  Open(
      "[drives]\n"
      "D: = disk1, cdrom, DISK1\n"
      "[media D:]\n"
      "disk1, DISK1\n"
      "disk2, DISK2\n"
      "[answers]\n"
      "USER 1 = IDCANCEL\n");
  const std::string before = sim::HostPathOf("D:\\second.txt");
  // Cancelled: the disk stays.
  const MSIHANDLE record = MsiCreateRecord(2);
  MsiRecordSetInteger(record, 1, 1302);
  MsiRecordSetStringA(record, 2, "Insert DISK2");
  EXPECT_EQ(MsiProcessMessage(session_, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_USER | MB_OKCANCEL), record),
            IDCANCEL);
  EXPECT_EQ(sim::HostPathOf("D:\\second.txt"), before);
  // A plain OK box is no disk prompt.
  EXPECT_EQ(MsiProcessMessage(session_, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_USER | MB_OK), record), IDOK);
  EXPECT_EQ(sim::HostPathOf("D:\\second.txt"), before);
  EXPECT_EQ(MsiProcessMessage(session_, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_USER | MB_OKCANCEL), record), IDOK);
  MsiCloseHandle(record);
  EXPECT_TRUE(std::filesystem::equivalent(sim::HostPathOf("D:\\second.txt"), work_ + "/disk2/second.txt"));
}

TEST_F(SessionScenarioTest, AppliesDrivesAndTheTemporaryFolder) {
  std::filesystem::create_directories(work_ + "/e");
  WriteFile("e/file.txt", "e");
  Open(
      "[drives]\n"
      "E: = {work}/e, removable, \"MY LABEL\"\n"
      "[temp]\n"
      "folder = E:\\Tmp\\\\\n");
  EXPECT_EQ(platform::GetTempFolder(), "E:\\Tmp\\\\");
  EXPECT_TRUE(std::filesystem::equivalent(sim::HostPathOf("E:\\file.txt"), work_ + "/e/file.txt"));
  std::string label;
  EXPECT_TRUE(platform::GetVolumeLabel("E:\\", label));
  EXPECT_EQ(label, "MY LABEL");
  EXPECT_EQ(platform::GetDriveKind("E:\\"), platform::DriveKind::Removable);
}

TEST_F(SessionScenarioTest, ResolveSourceSetsSourceDirOrFailsAsTheScenarioSays) {
  Open("[source]\npath = D:\\\n[actions]\nCostFinalize = 0\n");
  EXPECT_EQ(MsiDoActionA(session_, "ResolveSource"), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(Property("SourceDir"), "D:\\");
  EXPECT_EQ(MsiDoActionA(session_, "CostFinalize"), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiDoActionA(session_, "NoSuchAction"), static_cast<UINT>(ERROR_FUNCTION_NOT_CALLED));
  EXPECT_EQ(sim::ActionsRun(session_), (std::vector<std::string>{"ResolveSource", "CostFinalize", "NoSuchAction"}));
  sim::CloseSession(session_);
  session_ = 0;

  Open("[source]\npath = D:\\\nresult = 1603\n");
  EXPECT_EQ(MsiDoActionA(session_, "ResolveSource"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(Property("SourceDir"), "");
}

TEST_F(SessionScenarioTest, KeepsSectionsTheInstallerDoesNotRead) {
  Open(
      "; a comment\n"
      "[properties]\n"
      "QUOTED = \"  spaced  \"\n"
      "EQUALS = a=b\n"
      "[Dialog]\n"
      "click Server row 1\n"
      "   press OK   \n"
      "[deferred]\n"
      "moxExtractCab\n"
      "moxRemoveCab\n");
  EXPECT_EQ(Property("QUOTED"), "  spaced  ");
  EXPECT_EQ(Property("EQUALS"), "a=b");
  const std::vector<std::string>* dialog = sim::ScenarioSection(session_, "dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(*dialog, (std::vector<std::string>{"click Server row 1", "press OK"}));
  EXPECT_EQ(sim::ScenarioSection(session_, "other"), nullptr);
  EXPECT_EQ(sim::DeferredActions(session_), (std::vector<std::string>{"moxExtractCab", "moxRemoveCab"}));
}

TEST_F(SessionScenarioTest, NamesFileAndLineOfBadScenarioLines) {
  const struct {
    const char* text;
    int line;
    const char* message;
  } cases[] = {
      {"NAME = value\n", 1, "outside any section"},
      {"[properties]\nNAME value\n", 2, "expected 'name = value'"},
      {"[properties]\n= value\n", 2, "empty name"},
      {"[features\n", 1, "without closing"},
      {"[features]\nLibrary = local\n", 2, "installed action"},
      {"[features]\nLibrary = local sideways\n", 2, "installed action"},
      {"[drives]\nC: = host\n", 2, "ROOT = host folder"},
      {"[drives]\nC: = host, floppy\n", 2, "ROOT = host folder"},
      {"[answers]\nPROMPT 1 = IDOK\n", 2, "unknown message kind"},
      {"[answers]\nUSER 0 = IDOK\n", 2, "message number"},
      {"[answers]\nUSER 1 = MAYBE\n", 2, "unknown answer"},
      {"[source]\nresult = failed\n", 2, "[source]"},
      {"[temp]\nfolders = C:\\\n", 2, "unknown setting"},
      {"[actions]\nCostFinalize = ok\n", 2, "result code"},
      {"[dialog]\na\n[dialog]\n", 3, "appears twice"},
      {"[media D:]\na, b, c\n", 2, "host folder"},
      {"[media]\ndisk1\n", 1, "names no drive"},
  };
  for (const auto& c : cases) {
    const std::string file = WriteFile("bad.ini", c.text);
    sim::LoadError error;
    EXPECT_EQ(sim::OpenSession("", file, error), 0u) << c.text;
    EXPECT_EQ(error.file, file);
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << " -> " << error.Describe();
  }
  sim::LoadError error;
  EXPECT_EQ(sim::OpenSession("", work_ + "/none.ini", error), 0u);
  EXPECT_NE(error.Describe().find("cannot be read"), std::string::npos);
}

}  // namespace
