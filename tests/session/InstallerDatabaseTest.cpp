/*
 * Tests the installer-database helpers against the simulator: HandleHolder's closing of handles,
 * the string and integer fields of records, OpenView's cleanup when a query fails, and the text
 * PromptForDisk sends and the answers it reports. Leaks are measured with sim::LiveHandleCount
 * before and after each step. What each prompt sent is read back from the session transcript, and
 * the answers the prompts get are scripted beforehand with sim::ScriptAnswer.
 */
#include "InstallerDatabase.h"
#include "SessionFixture.h"

using InstallerDatabaseTest = SessionFixture;

TEST_F(InstallerDatabaseTest, HandleHolderClosesOnEveryWayOut) {
  const size_t before = sim::LiveHandleCount();
  {
    // Each holder adds one live handle, whether it takes the handle in its constructor or has it
    // written through Receive, and both are gone once the block ends.
    HandleHolder record(MsiCreateRecord(1));
    EXPECT_EQ(sim::LiveHandleCount(), before + 1);
    HandleHolder other;
    *other.Receive() = MsiCreateRecord(2);
    EXPECT_EQ(sim::LiveHandleCount(), before + 2);
  }
  EXPECT_EQ(sim::LiveHandleCount(), before);
}

TEST_F(InstallerDatabaseTest, RecordStringsOfAnyLengthAndNullFields) {
  HandleHolder record(MsiCreateRecord(3));
  // RecordSetString formats printf-style: a 400-character argument shows there is no fixed-size
  // buffer, and "%d%%" with 50 becomes "50%".
  ASSERT_TRUE(RecordSetString(record, 1, "%s", std::string(400, 'r').c_str()));
  ASSERT_TRUE(RecordSetString(record, 2, "%d%%", 50));
  EXPECT_EQ(RecordGetString(record, 1), std::string(400, 'r'));
  EXPECT_EQ(RecordGetString(record, 2), "50%");
  // Field 3 was never set, so it reads as an empty string and as MSI_NULL_INTEGER until -12 is
  // written.
  EXPECT_EQ(RecordGetString(record, 3), "");
  EXPECT_EQ(RecordGetInteger(record, 3), MSI_NULL_INTEGER);
  ASSERT_TRUE(RecordSetInteger(record, 3, -12));
  EXPECT_EQ(RecordGetInteger(record, 3), -12);
  // A zero record handle is refused.
  EXPECT_FALSE(RecordSetInteger(0, 1, 1));
}

TEST_F(InstallerDatabaseTest, OpenViewClosesTheOldViewAndLeavesZeroOnFailure) {
  HandleHolder database(MsiGetActiveDatabase(session_));
  const size_t before = sim::LiveHandleCount();
  // The view starts out holding a live handle. After the failed query it must be 0 and the live
  // count back at before, so OpenView closed the old handle and opened nothing.
  MSIHANDLE view = MsiCreateRecord(1);  // any open handle stands for a view left open
  EXPECT_FALSE(OpenView(database, view, "SELECT `Nothing` FROM `%s`", "NoSuchTable"));
  EXPECT_EQ(view, 0u);
  EXPECT_EQ(sim::LiveHandleCount(), before);
}

struct DiskPromptCase {
  std::string prompt;
  std::string label;
  std::string sent;
};

TEST_F(InstallerDatabaseTest, DiskPromptSendsTheLabelInPlaceOfEveryPlaceholderOrAppended) {
  // The label replaces every "[1]", or is appended directly when there is none. "%s" in the label
  // and "%" in the prompt come out literally, so neither is used as a format string.
  const std::vector<DiskPromptCase> cases = {
      {"Insert [1] now", "DISK2", "Insert DISK2 now"},
      {"Insert disk", "DISK2", "Insert diskDISK2"},
      {"[1] or [1]", "A%s", "A%s or A%s"},
      {"100% [1]", "L", "100% L"},
  };
  for (const DiskPromptCase& c : cases) EXPECT_EQ(PromptForDisk(session_, c.prompt, c.label), PromptAnswer::Ok);
  const auto& transcript = sim::Transcript(session_);
  ASSERT_EQ(transcript.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(transcript[i].type, DISK_PROMPT_MESSAGE);
    ASSERT_GE(transcript[i].fields.size(), 3u);
    // Field 1 must be "1302" for every prompt and field 2 the text after substitution.
    EXPECT_EQ(transcript[i].fields[1], std::optional<std::string>("1302"));
    EXPECT_EQ(transcript[i].fields[2], std::optional<std::string>(cases[i].sent));
  }
}

TEST_F(InstallerDatabaseTest, DiskPromptIsAcceptedOnlyWithOkAndTellsABoxNotShownFromACancel) {
  // User messages 1 to 4 are answered in turn: Cancel and Retry both give Cancelled, only IDOK
  // gives Ok, and an answer of 0 gives NotShown.
  sim::ScriptAnswer(session_, INSTALLMESSAGE_USER, 1, IDCANCEL);
  sim::ScriptAnswer(session_, INSTALLMESSAGE_USER, 2, IDRETRY);
  sim::ScriptAnswer(session_, INSTALLMESSAGE_USER, 3, IDOK);
  sim::ScriptAnswer(session_, INSTALLMESSAGE_USER, 4, 0);
  EXPECT_EQ(PromptForDisk(session_, "Insert [1]", "D"), PromptAnswer::Cancelled);
  EXPECT_EQ(PromptForDisk(session_, "Insert [1]", "D"), PromptAnswer::Cancelled);
  EXPECT_EQ(PromptForDisk(session_, "Insert [1]", "D"), PromptAnswer::Ok);
  EXPECT_EQ(PromptForDisk(session_, "Insert [1]", "D"), PromptAnswer::NotShown);
}
