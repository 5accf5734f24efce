// The package database: .idt folders and the SQL the actions use.
#include "InstallerFixture.h"

#include <map>

namespace {

class DatabaseTest : public InstallerFixture {
 protected:
  void SetUp() override {
    InstallerFixture::SetUp();
    Open("");
    database_ = MsiGetActiveDatabase(session_);
    ASSERT_NE(database_, 0u);
  }

  void TearDown() override {
    MsiCloseHandle(database_);
    EXPECT_EQ(sim::LiveHandleCount(), handlesAtStart_);
    InstallerFixture::TearDown();
  }

  static std::string Text(MSIHANDLE record, UINT field) {
    char buffer[300] = {};
    DWORD count = sizeof buffer;
    MsiRecordGetStringA(record, field, buffer, &count);
    return buffer;
  }

  // Every row as its fields' texts joined by "|", nulls as "~"; parameters as texts (empty: none).
  std::vector<std::string> Rows(const std::string& query, const std::vector<std::string>& parameters = {}) {
    MSIHANDLE view = 0;
    EXPECT_EQ(MsiDatabaseOpenViewA(database_, query.c_str(), &view), static_cast<UINT>(ERROR_SUCCESS)) << query;
    MSIHANDLE parameterRecord = 0;
    if (!parameters.empty()) {
      parameterRecord = MsiCreateRecord(static_cast<UINT>(parameters.size()));
      for (size_t i = 0; i < parameters.size(); ++i)
        MsiRecordSetStringA(parameterRecord, static_cast<UINT>(i + 1), parameters[i].c_str());
    }
    EXPECT_EQ(MsiViewExecute(view, parameterRecord), static_cast<UINT>(ERROR_SUCCESS));
    std::vector<std::string> rows;
    MSIHANDLE record = 0;
    UINT status = ERROR_SUCCESS;
    while ((status = MsiViewFetch(view, &record)) == ERROR_SUCCESS) {
      std::string row;
      for (UINT field = 1; field <= MsiRecordGetFieldCount(record); ++field) {
        if (field > 1) row += "|";
        row += MsiRecordIsNull(record, field) ? "~" : Text(record, field);
      }
      rows.push_back(row);
      MsiCloseHandle(record);
    }
    EXPECT_EQ(status, static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(record, 0u);
    MsiViewClose(view);
    MsiCloseHandle(view);
    if (parameterRecord != 0) MsiCloseHandle(parameterRecord);
    return rows;
  }

  MSIHANDLE database_ = 0;
};

using Texts = std::vector<std::string>;

TEST_F(DatabaseTest, SelectsFiltersJoinsAndOrders) {
  const struct {
    const char* query;
    Texts parameters;
    Texts expected;
  } cases[] = {
      {"SELECT `Cabinet`, `Features` FROM `zdCabinet`",
       {},
       {"Library.cab|Library", "Extra.cab|LibExtra", "Tools.cab|Tools+Library"}},
      {"select * from zdCabinet where Cost > 1000", {}, {"Library.cab|Library|INSTALLDIR|DISK1|5000000"}},
      {"SELECT `Cabinet` FROM `zdCabinet` WHERE `Folder` IS NULL", {}, {"Extra.cab"}},
      {"SELECT `Cabinet` FROM `zdCabinet` WHERE `Folder` IS NOT NULL AND `Cost` < 1000", {}, {"Tools.cab"}},
      {"SELECT `Cabinet` FROM `zdCabinet` WHERE `DiskLabel` = 'DISK2' OR `Cabinet` = 'Extra.cab'",
       {},
       {"Extra.cab", "Tools.cab"}},
      {"SELECT `Cabinet` FROM `zdCabinet` WHERE `Cabinet` <> 'Extra.cab' AND (`Cost` = 300 OR `Cost` = 5000000)",
       {},
       {"Library.cab", "Tools.cab"}},
      {"SELECT `Feature` FROM `Feature` WHERE `Feature_Parent` = ?", {"Library"}, {"LibExtra"}},
      {"SELECT `Feature` FROM `Feature` WHERE `Level` = ? AND `Display` = ?", {"1", "4"}, {"LibExtra"}},
      {"SELECT `File` FROM `File` ORDER BY `Sequence`", {}, {"tool.exe", "lib.dat", "lib.dll"}},
      {"SELECT `File`, `FileSize` FROM `File` ORDER BY `FileSize`",
       {},
       {"lib.dat|-5", "lib.dll|1000", "tool.exe|2000"}},
      {"SELECT `Cabinet` FROM `zdCabinet` ORDER BY `Folder`, `Cabinet`", {}, {"Extra.cab", "Library.cab", "Tools.cab"}},
      {"SELECT `File`.`File`, `FeatureComponents`.`Feature_` FROM `File`, `FeatureComponents` "
       "WHERE `File`.`Component_` = `FeatureComponents`.`Component_` AND `FeatureComponents`.`Feature_` = ?",
       {"Library"},
       {"lib.dll|Library", "lib.dat|Library"}},
      {"SELECT File.File, Feature_ FROM FeatureComponents, File WHERE File.Component_ = FeatureComponents.Component_ "
       "ORDER BY File.Sequence, Feature_",
       {},
       {"tool.exe|Tools", "lib.dat|LibExtra", "lib.dat|Library", "lib.dll|LibExtra", "lib.dll|Library"}},
      {"SELECT DISTINCT `Component_` FROM `FeatureComponents`", {}, {"LibComp", "ToolComp"}},
      {"SELECT `Description` FROM `Feature` WHERE `Feature` = 'Tools'", {}, {"Tools\twith a tab\nand a line"}},
      {"SELECT `Value` FROM `Property` WHERE `Property` = 'NoSuchProperty'", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Rows(c.query, c.parameters), c.expected) << c.query;
}

TEST_F(DatabaseTest, IntegerColumnsReadBackAsIntegersAndNulls) {
  MSIHANDLE view = 0;
  ASSERT_EQ(MsiDatabaseOpenViewA(database_, "SELECT `Cost`, `Cabinet` FROM `zdCabinet` ORDER BY `Cabinet`", &view),
            static_cast<UINT>(ERROR_SUCCESS));
  ASSERT_EQ(MsiViewExecute(view, 0), static_cast<UINT>(ERROR_SUCCESS));
  std::vector<int> costs;
  MSIHANDLE record = 0;
  while (MsiViewFetch(view, &record) == ERROR_SUCCESS) {
    EXPECT_EQ(MsiRecordGetFieldCount(record), 2u);
    EXPECT_TRUE(MsiRecordIsNull(record, 0));
    costs.push_back(MsiRecordGetInteger(record, 1));
    MsiCloseHandle(record);
  }
  EXPECT_EQ(costs, (std::vector<int>{MSI_NULL_INTEGER, 5000000, 300}));
  // A view runs again only after it is closed; fetching from a closed view fails.
  EXPECT_EQ(MsiViewExecute(view, 0), static_cast<UINT>(ERROR_FUNCTION_FAILED));
  EXPECT_EQ(MsiViewClose(view), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiViewFetch(view, &record), static_cast<UINT>(ERROR_FUNCTION_FAILED));
  EXPECT_EQ(MsiViewExecute(view, 0), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiViewFetch(view, &record), static_cast<UINT>(ERROR_SUCCESS));
  MsiCloseHandle(record);
  MsiViewClose(view);
  // The view keeps working on its tables after the database handle is closed.
  MsiCloseHandle(database_);
  database_ = MsiGetActiveDatabase(session_);
  MsiCloseHandle(view);
}

TEST_F(DatabaseTest, RefusesBadQueriesAsTheInstallerDoes) {
  const char* const queries[] = {
      "SELECT `Cabinet` FROM `NoSuchTable`",
      "SELECT `NoSuchColumn` FROM `zdCabinet`",
      "SELECT `Cabinet` FROM `zdcabinet`",  // table names are case-sensitive
      "SELECT `Cabinet` `zdCabinet`",
      "SELECT FROM `zdCabinet`",
      "SELECT `Cabinet` FROM `zdCabinet` WHERE",
      "SELECT `Cabinet` FROM `zdCabinet` WHERE `Cost` = 'text'",
      "SELECT `Cabinet` FROM `zdCabinet` WHERE `Cabinet` = 5",
      "SELECT `Cabinet` FROM `zdCabinet` WHERE (`Cost` = 1",
      "SELECT `Cabinet` FROM `zdCabinet` WHERE `Cabinet` = 'unclosed",
      "SELECT `Component_` FROM `File`, `FeatureComponents`",  // ambiguous column
      "SELECT `Cabinet` FROM `zdCabinet` ORDER `Cabinet`",
      "SELECT `Cabinet` FROM `zdCabinet` trailing",
      "DELETE FROM `zdCabinet`",
      "",
  };
  for (const char* query : queries) {
    MSIHANDLE view = 0;
    EXPECT_EQ(MsiDatabaseOpenViewA(database_, query, &view), static_cast<UINT>(ERROR_BAD_QUERY_SYNTAX)) << query;
    EXPECT_EQ(view, 0u) << query;
  }
  const std::string deep =
      "SELECT `Cabinet` FROM `zdCabinet` WHERE " + std::string(5000, '(') + "`Cost` = 1" + std::string(5000, ')');
  MSIHANDLE view = 0;
  EXPECT_EQ(MsiDatabaseOpenViewA(database_, deep.c_str(), &view), static_cast<UINT>(ERROR_BAD_QUERY_SYNTAX));
  EXPECT_EQ(MsiDatabaseOpenViewA(0xBAD, "SELECT * FROM `File`", &view), static_cast<UINT>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(MsiViewExecute(0xBAD, 0), static_cast<UINT>(ERROR_INVALID_HANDLE));
}

// Malformed archive files fail with the file and the line.
TEST_F(DatabaseTest, NamesFileAndLineOfBadArchiveLines) {
  const std::string header = "Name\tCount\ns72\tI2\nSample\tName\n";
  const struct {
    std::string content;
    int line;
    const char* message;
  } cases[] = {
      {header + "a\t1\nb\tx\n", 5, "integer column 'Count'"},
      {header + "a\t1\t2\n", 4, "3 values for 2 columns"},
      {header + "\t1\n", 4, "may not be null"},
      {header + "a\t1\na\t2\n", 5, "repeats the key"},
      {"Name\tCount\ns72\nSample\tName\n", 2, "1 column types for 2 columns"},
      {"Name\ns72x\nSample\tName\n", 2, "unknown column type"},
      {"Name\ni3\nSample\tName\n", 2, "unknown column type"},
      {"Name\ns72\nSample\tOther\n", 3, "key column 'Other'"},
      {"Name\ns72\n", 2, "ends before the three header lines"},
  };
  for (const auto& c : cases) {
    const std::string folder = work_ + "/bad" + std::to_string(&c - cases);
    const std::string file = WriteFile("bad" + std::to_string(&c - cases) + "/Sample.idt", c.content);
    sim::LoadError error;
    EXPECT_EQ(sim::OpenSession(folder, "", error), 0u) << c.content;
    EXPECT_EQ(error.file, file);
    EXPECT_EQ(error.line, c.line) << c.content;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.Describe();
    EXPECT_EQ(error.Describe().rfind(file + ":" + std::to_string(c.line) + ": ", 0), 0u) << error.Describe();
  }
  sim::LoadError error;
  EXPECT_EQ(sim::OpenSession(work_ + "/missing", "", error), 0u);
  EXPECT_NE(error.Describe().find("missing"), std::string::npos);
}

TEST_F(DatabaseTest, ReadsCodePageLinesAndCrLfFiles) {
  WriteFile("cp/Sample.idt", "Name\tCount\r\ns72\tI2\r\n1252\tSample\tName\r\na\t\r\n");
  sim::LoadError error;
  const MSIHANDLE session = sim::OpenSession(work_ + "/cp", "", error);
  ASSERT_NE(session, 0u) << error.Describe();
  const MSIHANDLE database = MsiGetActiveDatabase(session);
  MSIHANDLE view = 0;
  ASSERT_EQ(MsiDatabaseOpenViewA(database, "SELECT `Name`, `Count` FROM `Sample`", &view),
            static_cast<UINT>(ERROR_SUCCESS));
  MsiViewExecute(view, 0);
  MSIHANDLE record = 0;
  ASSERT_EQ(MsiViewFetch(view, &record), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(Text(record, 1), "a");
  EXPECT_TRUE(MsiRecordIsNull(record, 2));
  MsiCloseHandle(record);
  MsiCloseHandle(view);
  MsiCloseHandle(database);
  sim::CloseSession(session);
}

}  // namespace
