#include "DialogFixture.h"
#include "FolderList.h"
#include "InstallerDatabase.h"

using FolderListTest = DialogFixture;

namespace {

std::vector<std::string> Titles(const CFolderList& list) {
  std::vector<std::string> titles;
  for (const CFolderRow& row : list.Rows()) titles.push_back(row.title);
  return titles;
}

}  // namespace

TEST_F(FolderListTest, RowsAreGroupedByCategoryInFirstSeenOrder) {
  CFolderList list;
  const std::pair<const char*, const char*> rows[] = {{"B", "b1"}, {"A", "a1"}, {"B", "b2"},
                                                      {"C", "c1"}, {"A", "a2"}, {"B", "b3"}};
  for (const auto& [category, title] : rows) {
    CFolderRow row;
    row.category = category;
    row.title = title;
    list.AddRow(row);
  }
  EXPECT_EQ(list.Categories(), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"b1", "b2", "b3", "a1", "a2", "c1"}));
}

TEST_F(FolderListTest, RecordsFillTheRowAndNullFieldsReadAsEmpty) {
  CFolderList list;
  HandleHolder full(MsiCreateRecord(4));
  RecordSetString(full, 1, "%s", "INSTALLDIR");
  RecordSetString(full, 2, "%s", "Program");
  RecordSetString(full, 3, "%s", "Program files");
  RecordSetString(full, 4, "%s", "Where the program goes");
  list.AddRow(full.Get());
  HandleHolder empty(MsiCreateRecord(4));
  list.AddRow(empty.Get());

  const CFolderRow& first = list.Rows().front();
  EXPECT_EQ(first.directoryProperty, "INSTALLDIR");
  EXPECT_EQ(first.category, "Program");
  EXPECT_EQ(first.title, "Program files");
  EXPECT_EQ(first.description, "Where the program goes");
  EXPECT_EQ(first.serverPath, "");
  EXPECT_EQ(first.clientPath, "client");
  EXPECT_EQ(first.flags, 0u);

  const CFolderRow& nulls = list.Rows().back();
  EXPECT_EQ(nulls.directoryProperty + nulls.category + nulls.title + nulls.description, "");
  EXPECT_EQ(list.Categories(), (std::vector<std::string>{"Program", ""}));
}
