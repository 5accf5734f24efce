// The installer's progress callback: which message each report becomes, the "Files" records, cancels,
// and, through a whole extraction, progress ticks that add up to the bytes written.
#include "DeploymentTestSupport.h"
#include "ExtractionDriver.h"
#include "RegistryKey.h"
#include "Simulator.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using deploytest::CDeferredSession;
using deploytest::CScratchDrive;
using deploytest::Field;

namespace {

// This is the key the tests give the callback for its file records, kept apart from the deployment
// plan's key.
constexpr const char* FILES_KEY = "Software\\Test\\Files";

class ProgressCallbackTest : public ::testing::Test {
 protected:
  // Loads a registry holding only the header, so FILES_KEY starts out absent. Then gives the
  // callback the session to post its messages to.
  void SetUp() override {
    drive_.Apply();
    deploytest::LoadRegistryText(drive_, "Windows Registry Editor Version 5.00\r\n\r\n");
    SetProgressInstallHandle(session_.Get());
  }
  // Clears both callback globals so the next test starts with no handle and no key. Then checks
  // that the callback left no session handle open.
  void TearDown() override {
    SetProgressInstallHandle(0);
    SetProgressFilesKey(nullptr);
    EXPECT_EQ(session_.HandlesOpenedSinceStart(), 0u);
  }

  // Returns an empty list when FILES_KEY was never created. Every record must be a string value
  // with empty data.
  std::vector<std::string> RecordedFiles() const {
    CRegistryKey files;
    std::vector<std::string> names;
    if (!files.Open(platform::UserHive(), FILES_KEY)) return names;
    std::string name;
    uint32_t type = 0;
    for (uint32_t index = 0; files.EnumValue(index, name, &type); ++index) {
      EXPECT_EQ(type, platform::REGISTRY_SZ) << name;
      EXPECT_EQ(files.GetString(name), "") << name;
      names.push_back(name);
    }
    return names;
  }

  CScratchDrive drive_;
  CDeferredSession session_{""};
};

TEST_F(ProgressCallbackTest, AFileBecomesARecordAndActionDataWithNameAndFolder) {
  CRegistryKeyWriter files(platform::UserHive(), FILES_KEY);
  SetProgressFilesKey(&files);
  // The path holds "%" and "%s", so the test checks that it passes through as plain text.
  // ActionData splits it at the last backslash: field 1 is "f%s.txt" and field 2 is "D:\t\100%\".
  EXPECT_EQ(ExtractProgressCallback(REPORT_FILE, "D:\\t\\100%\\f%s.txt"), 0);
  // The callback is detached, and the writer closed, before RecordedFiles opens the same key to
  // read it.
  SetProgressFilesKey(nullptr);
  files.Close();

  EXPECT_EQ(RecordedFiles(), std::vector<std::string>{"D:\\t\\100%\\f%s.txt"});
  const auto actionData = session_.MessagesOf(INSTALLMESSAGE_ACTIONDATA);
  ASSERT_EQ(actionData.size(), 1u);
  EXPECT_EQ(Field(actionData[0], 1), "f%s.txt");
  EXPECT_EQ(Field(actionData[0], 2), "D:\\t\\100%\\");
}

TEST_F(ProgressCallbackTest, EveryOtherReportBecomesProgressOrInfo) {
  struct MessageCase {
    int kind;
    const char* text;
    int message;
    // These are the expected fields counted from field 0, with "<null>" as Field shows an empty
    // field.
    std::vector<std::string> fields;  // from field 0
  } const cases[] = {
      {REPORT_BYTES, "32768", INSTALLMESSAGE_PROGRESS, {"<null>", "2", "32768", "<null>"}},
      {REPORT_FOLDER, "D:\\t\\50%d\\", INSTALLMESSAGE_INFO, {"[1]", "D:\\t\\50%d\\"}},
      {REPORT_GENERAL,
       "Cabinet 'D:\\a.cab'\n   Length : 1",
       INSTALLMESSAGE_INFO,
       {"[1]", "Cabinet 'D:\\a.cab'\n   Length : 1"}},
      {REPORT_PARTIAL_FILE, "fdintPARTIAL_FILE\n", INSTALLMESSAGE_INFO, {"[1]", "fdintPARTIAL_FILE\n"}},
      {REPORT_NEXT_CABINET, "fdintNEXT_CABINET\n", INSTALLMESSAGE_INFO, {"[1]", "fdintNEXT_CABINET\n"}},
  };
  for (const MessageCase& messageCase : cases) {
    SCOPED_TRACE(messageCase.text);
    // Counting the transcript first makes each report produce exactly one new message.
    const size_t before = sim::Transcript(session_.Get()).size();
    EXPECT_EQ(ExtractProgressCallback(messageCase.kind, messageCase.text), 0);
    const auto& transcript = sim::Transcript(session_.Get());
    ASSERT_EQ(transcript.size(), before + 1);
    EXPECT_EQ(transcript.back().type, messageCase.message);
    for (size_t field = 0; field < messageCase.fields.size(); ++field) {
      EXPECT_EQ(Field(transcript.back(), field), messageCase.fields[field]) << "field " << field;
    }
  }
}

TEST_F(ProgressCallbackTest, ACancelFromTheInstallerIsPassedOnAndLogged) {
  // The second progress message and the first ActionData are answered IDCANCEL. So the first bytes
  // report returns 0, and the next two return the cancel answer. Each cancel adds one "Abort
  // detected" line to the log.
  sim::ScriptAnswer(session_.Get(), INSTALLMESSAGE_PROGRESS, 2, IDCANCEL);
  sim::ScriptAnswer(session_.Get(), INSTALLMESSAGE_ACTIONDATA, 1, IDCANCEL);
  EXPECT_EQ(ExtractProgressCallback(REPORT_BYTES, "10"), 0);
  EXPECT_EQ(ExtractProgressCallback(REPORT_BYTES, "10"), PROGRESS_ANSWER_CANCEL);
  EXPECT_EQ(ExtractProgressCallback(REPORT_FILE, "D:\\t\\f.txt"), PROGRESS_ANSWER_CANCEL);
  EXPECT_EQ(drive_.Log(), " !=> Abort detected\n !=> Abort detected\n");
}

TEST_F(ProgressCallbackTest, WithoutAnInstallHandleOnlyTheRecordIsWritten) {
  // With no handle, the callback still records the file but posts nothing, so the transcript stays
  // empty.
  SetProgressInstallHandle(0);
  CRegistryKeyWriter files(platform::UserHive(), FILES_KEY);
  SetProgressFilesKey(&files);
  EXPECT_EQ(ExtractProgressCallback(REPORT_FILE, "D:\\t\\f.txt"), 0);
  EXPECT_EQ(ExtractProgressCallback(REPORT_BYTES, "5"), 0);
  SetProgressFilesKey(nullptr);
  files.Close();
  EXPECT_EQ(RecordedFiles(), std::vector<std::string>{"D:\\t\\f.txt"});
  EXPECT_TRUE(sim::Transcript(session_.Get()).empty());
}

TEST_F(ProgressCallbackTest, AnExtractionTicksOnceForEveryByteAndRecordsEveryFile) {
  const std::string big(100000, 'b');
  cabtest::CTestCabinet cabinet;
  // The sizes are 100000, 5 and 0 bytes, so the ticks must sum to 100005. The empty file adds no
  // tick but is still recorded and announced, giving three ActionData messages.
  cabinet.AddStoredFolder({{"sub\\big.bin", big}, {"small.txt", "small"}, {"empty.txt", ""}});
  drive_.WriteFile("a.cab", cabinet.Build());
  CRegistryKeyWriter files(platform::UserHive(), FILES_KEY);
  SetProgressFilesKey(&files);
  ASSERT_EQ(ExtractCabinet("D:\\a.cab", "D:\\t", ExtractProgressCallback), EXTRACT_COMPLETE);
  SetProgressFilesKey(nullptr);
  files.Close();

  long long ticks = 0;
  for (const auto& progress : session_.MessagesOf(INSTALLMESSAGE_PROGRESS)) {
    // Every tick uses field 1 "2", as the single REPORT_BYTES case above does.
    EXPECT_EQ(Field(progress, 1), "2");
    ticks += std::stoll(Field(progress, 2));
  }
  EXPECT_EQ(ticks, static_cast<long long>(big.size() + 5));
  EXPECT_EQ(RecordedFiles(), (std::vector<std::string>{"D:\\t\\sub\\big.bin", "D:\\t\\small.txt", "D:\\t\\empty.txt"}));
  EXPECT_EQ(session_.MessagesOf(INSTALLMESSAGE_ACTIONDATA).size(), 3u);
}

}  // namespace
