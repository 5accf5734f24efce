#include "DialogFixture.h"
#include "FolderList.h"

#include <fstream>

using PathValidationTest = DialogFixture;

struct PathCase {
  std::string path;
  int expected;
  std::string logLine;  // "" : nothing logged
};

TEST_F(PathValidationTest, ValidateFolderPathAppliesItsRulesInOrderAndLogsTheReason) {
  const std::string longest = "C:\\" + std::string(257, 'd');
  const std::vector<PathCase> cases = {
      {"", PATH_EMPTY, " !=> %s is NULL"},
      {longest, PATH_OK, ""},
      {longest + "x", PATH_TOO_LONG, " !=> %s exceeds 260 characters"},
      {"C:\\Data", PATH_OK, ""},
      {"C:Data", PATH_OK, ""},
      {"AB:\\Data", PATH_OK, ""},
      {"C:\\a\\\\b", PATH_OK, ""},  // nothing after the colon is examined
      {":\\Data", PATH_INVALID, " !=> %s has a colon out of place"},
      {"1:\\Data", PATH_INVALID, " !=> %s has a colon out of place"},
      {"\\\\server\\sh:are", PATH_INVALID, " !=> %s has a colon out of place"},
      {"C:\\a:b", PATH_INVALID, " !=> %s Contains too many colons"},
      {"C:\\what?", PATH_INVALID, " !=> %s Contains one of /*?\"<>|"},
      {"\\\\server\\a|b", PATH_INVALID, " !=> %s Contains one of /*?\"<>|"},
      {"C:/Data", PATH_INVALID, " !=> %s Contains one of /*?\"<>|"},
      {"\\\\server\\share\\folder", PATH_OK, ""},
      {"\\\\server\\\\share", PATH_INVALID, " !=> %s contains too many \\\\s"},
      {"\\\\\\server", PATH_OK, ""},  // three backslashes in a row are one pair
      {"\\\\\\\\server", PATH_INVALID, " !=> %s contains too many \\\\s"},
      {"Data\\Sub", PATH_INVALID, " !=> %s does not contain a colon nor does it start with a \\\\"},
      {"\\Data", PATH_INVALID, " !=> %s does not contain a colon nor does it start with a \\\\"},
  };
  for (const PathCase& c : cases) {
    ClearLog();
    EXPECT_EQ(ValidateFolderPath(c.path), c.expected) << c.path;
    std::string expectedLog;
    if (!c.logLine.empty()) {
      expectedLog = c.logLine;
      expectedLog.replace(expectedLog.find("%s"), 2, c.path);
      expectedLog += "\r\n";
    }
    EXPECT_EQ(ReadLog(), expectedLog) << c.path;
  }
}

TEST_F(PathValidationTest, IsFolderWritableCreatesAndRemovesAProbeFile) {
  MakeHostFolder("target");
  EXPECT_TRUE(IsFolderWritable(DrivePath("target")));
  EXPECT_TRUE(IsFolderWritable(DrivePath("target") + "\\\\"));
  EXPECT_TRUE(IsFolderWritable(SharePath("target")));
  EXPECT_TRUE(std::filesystem::is_empty(hostTemp_ + "/target"));
  EXPECT_FALSE(IsFolderWritable(DrivePath("missing")));
  EXPECT_FALSE(IsFolderWritable("Q:\\nowhere"));
}

class ValidateRowsTest : public DialogFixture {
 protected:
  CFolderRow& AddRow(const std::string& title, uint32_t state, const std::string& path) {
    CFolderRow row;
    row.title = title;
    row.directoryProperty = title + "DIR";
    row.flags = state == ROW_NONE ? state : state | ROW_PATHSET;
    row.serverPath = state == ROW_SERVER ? path : "unused";
    row.clientPath = state == ROW_CLIENT ? path : "unused";
    list_.AddRow(row);
    return list_.Rows().back();
  }

  bool Validate() { return ValidateRows(list_, prompts_, "Product", TestTexts()); }

  CFolderList list_;
};

TEST_F(ValidateRowsTest, NewServerFolderUnderAWritableParentPassesWithoutQuestion) {
  MakeHostFolder("parent");
  CFolderRow& row = AddRow("Data", ROW_SERVER, SharePath("parent/new/deeper"));
  AddRow("Skipped", ROW_NONE, "");
  EXPECT_TRUE(Validate());
  EXPECT_TRUE(prompts_.messages.empty());
  EXPECT_TRUE(row.Has(ROW_OVERWRITE));
}

TEST_F(ValidateRowsTest, ExistingServerFolderAsksWhetherToOverwrite) {
  MakeHostFolder("existing");
  CFolderRow& row = AddRow("Data", ROW_SERVER, SharePath("existing"));
  const std::string question = "exists Data/Data |Product|" + std::to_string(WARNING_YESNOCANCEL);

  prompts_.answers = {IDYES, IDNO, IDCANCEL};
  EXPECT_TRUE(Validate());
  EXPECT_TRUE(row.Has(ROW_OVERWRITE));
  EXPECT_TRUE(Validate());
  EXPECT_FALSE(row.Has(ROW_OVERWRITE));
  EXPECT_FALSE(Validate());
  EXPECT_EQ(prompts_.messages, std::vector<std::string>(3, question));
}

TEST_F(ValidateRowsTest, UnwritableOrUnreachableServerFolderIsRefused) {
  std::ofstream(hostTemp_ + "/plain-file") << "not a folder";
  const std::string refusal = "unwritable Data |Product|" + std::to_string(WARNING_OK);
  // The nearest existing place above the new folder is a file, in which nothing can be created.
  AddRow("Data", ROW_SERVER, SharePath("plain-file/new"));
  EXPECT_FALSE(Validate());
  // Nothing exists anywhere on an unmapped share, so no folder on the way can be written.
  list_.Rows().front().serverPath = "\\\\nowhere\\share\\data";
  EXPECT_FALSE(Validate());
  // A folder whose rights let nobody add a file, whoever runs the check.
  MakeHostFolder("locked");
  std::filesystem::permissions(hostTemp_ + "/locked",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  list_.Rows().front().serverPath = SharePath("locked/new");
  EXPECT_FALSE(Validate());
  EXPECT_EQ(prompts_.messages, std::vector<std::string>(3, refusal));
}

// Windows creates folders of at most 247 characters; a folder that could not be created is refused
// with a message of its own, on either side, before any question about it.
TEST_F(ValidateRowsTest, AFolderTooDeepToBeCreatedIsRefused) {
  MakeHostFolder("parent");
  const std::string parent = SharePath("parent") + "\\";
  const std::string longest = parent + std::string(247 - parent.size(), 'n');
  for (uint32_t side : {ROW_SERVER, ROW_CLIENT}) {
    list_ = CFolderList();
    prompts_.messages.clear();
    ClearLog();
    CFolderRow& row = AddRow("Data", side, longest + "\\");
    EXPECT_TRUE(Validate()) << side;
    EXPECT_TRUE(prompts_.messages.empty()) << side;
    (side == ROW_SERVER ? row.serverPath : row.clientPath) = longest + "n";
    EXPECT_FALSE(Validate()) << side;
    EXPECT_EQ(prompts_.messages, std::vector<std::string>{"too deep Data |Product|" + std::to_string(WARNING_OK)});
    EXPECT_EQ(ReadLog(), " !=> " + longest + "n exceeds 247 characters for a folder\r\n");
  }
  // A resource library without that message shows the one for a bad path.
  const CTableTexts withoutIt({{TEXT_INVALID_PATH, "invalid %1"}});
  prompts_.messages.clear();
  EXPECT_FALSE(ValidateRows(list_, prompts_, "Product", withoutIt));
  EXPECT_EQ(prompts_.messages, std::vector<std::string>{"invalid Data |Product|" + std::to_string(WARNING_OK)});
}

TEST_F(ValidateRowsTest, BadPathsAreRefusedNamingTheFolderAndLaterRowsAreNotLookedAt) {
  const std::vector<std::string> badPaths = {"", "C:\\My Folder \\Sub", "C:\\ Sub",
                                             "\\\\server\\" + std::string(260, 's'), "Data\\Sub"};
  for (const std::string& path : badPaths) {
    list_ = CFolderList();
    prompts_.messages.clear();
    AddRow("Bad", ROW_CLIENT, path);
    AddRow("Later", ROW_SERVER, "");
    EXPECT_FALSE(Validate()) << path;
    EXPECT_EQ(prompts_.messages, std::vector<std::string>{"invalid Bad |Product|" + std::to_string(WARNING_OK)})
        << path;
  }
  // The length limit is checked before the syntax rules, so a long path leaves no log line.
  EXPECT_EQ(ReadLog(),
            " !=>  is NULL\r\n"
            " !=> Data\\Sub does not contain a colon nor does it start with a \\\\\r\n");
}

TEST_F(ValidateRowsTest, ClientRowsGetTheSyntaxRulesOnly) {
  AddRow("Local", ROW_CLIENT, "Q:\\My Folder\\Sub");
  EXPECT_TRUE(Validate());
  EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(ValidateRowsTest, DriveLetterWarningComesOnceAfterAllRowsPassedAndOnlyUntilAccepted) {
  MakeHostFolder("one");
  MakeHostFolder("two");
  AddRow("One", ROW_SERVER, DrivePath("one/new"));
  AddRow("Two", ROW_SERVER, DrivePath("two/new"));
  const std::string warning = "drive letters |Product|" + std::to_string(WARNING_YESNO);

  prompts_.answers = {IDNO};
  EXPECT_FALSE(Validate());
  EXPECT_FALSE(DriveWarningAccepted);
  prompts_.answers = {IDYES};
  EXPECT_TRUE(Validate());
  EXPECT_TRUE(DriveWarningAccepted);
  EXPECT_TRUE(Validate());
  EXPECT_EQ(prompts_.messages, std::vector<std::string>(2, warning));
}
