#include "DialogFixture.h"
#include "FolderList.h"
#include "RemoteDlg.h"

#include <memory>

using platform::CONTROL_ACCEPT;
using platform::CONTROL_BROWSE;
using platform::CONTROL_CANCEL;
using platform::CONTROL_DESCRIPTION;
using platform::CONTROL_OPTION_CLIENT;
using platform::CONTROL_OPTION_NONE;
using platform::CONTROL_OPTION_SERVER;
using platform::CONTROL_SECOND_COMMAND;
using platform::KeyAction;

namespace {

CFolderRow Row(const std::string& category, const std::string& title, const std::string& property) {
  CFolderRow row;
  row.category = category;
  row.title = title;
  row.description = title + " description";
  row.directoryProperty = property;
  return row;
}

}  // namespace

class RemoteDlgTest : public DialogFixture {
 protected:
  // Opens the dialog on the rows, as the view does when the window is created.
  void Open(const std::vector<CFolderRow>& rows, bool hasOwner = false) {
    for (const CFolderRow& row : rows) list_.AddRow(row);
    dialog_ = std::make_unique<CRemoteDlg>(list_, TestTexts());
    dialog_->SetMessageCaption("Product");
    dialog_->OnInitDialog(hasOwner);
  }

  // The tree item with this text whose parent has parentText ("" : an item at the root).
  int Item(const std::string& text, const std::string& parentText = "") const {
    const auto& tree = dialog_->View().tree;
    for (size_t i = 0; i < tree.size(); ++i) {
      const bool parentMatches =
          tree[i].parent < 0 ? parentText.empty() : tree[static_cast<size_t>(tree[i].parent)].text == parentText;
      if (tree[i].text == text && parentMatches) return static_cast<int>(i);
    }
    return -1;
  }
  int PathItemOf(const std::string& title) const {
    const int titleItem = Item(title, RowByTitle(title).category);
    const auto& tree = dialog_->View().tree;
    for (size_t i = 0; i < tree.size(); ++i) {
      if (tree[i].parent == titleItem) return static_cast<int>(i);
    }
    return -1;
  }
  std::string ShownPathOf(const std::string& title) const {
    return dialog_->View().tree[static_cast<size_t>(PathItemOf(title))].text;
  }
  const CFolderRow& RowByTitle(const std::string& title) const {
    for (const CFolderRow& row : list_.Rows()) {
      if (row.title == title) return row;
    }
    throw std::runtime_error("no row " + title);
  }
  void SelectTitle(const std::string& title) { dialog_->OnSelectionChanged(Item(title, RowByTitle(title).category)); }
  void SelectPath(const std::string& title) { dialog_->OnSelectionChanged(PathItemOf(title)); }
  void Command(int control) { dialog_->OnCommand(control, prompts_); }
  const platform::ControlState& Control(int id) const { return dialog_->View().controls.at(id); }
  std::string CheckedOption() const {
    if (Control(CONTROL_OPTION_SERVER).checked) return "server";
    if (Control(CONTROL_OPTION_CLIENT).checked) return "client";
    return Control(CONTROL_OPTION_NONE).checked ? "none" : "-";
  }
  bool Edit(const std::string& text) {
    if (dialog_->OnBeginLabelEdit()) return false;
    dialog_->OnEndLabelEdit(text);
    return true;
  }

  CFolderList list_;
  std::unique_ptr<CRemoteDlg> dialog_;
};

TEST_F(RemoteDlgTest, RowsAreClassifiedFromTheirPropertiesAndThePreselectionLists) {
  sim::SetProperty(session_, "ZATPRESELECTED", "APPDIRX;BOTH;EMPTY;");
  sim::SetProperty(session_, "SUPRESELECTED", "BOTH;CLI;");
  for (const char* name : {"APPDIR", "BOTH", "CLI", "LOOSE"})
    sim::SetProperty(session_, name, std::string("P:\\") + name);
  Open({Row("G", "Sub", "APPDIR"), Row("G", "Both", "BOTH"), Row("G", "Cli", "CLI"), Row("G", "Empty", "EMPTY"),
        Row("G", "Loose", "LOOSE")});

  struct Expected {
    const char* title;
    uint32_t flags;
    const char* path;  // both paths
    const char* shown;
  };
  const Expected expected[] = {
      {"Sub", ROW_PATHSET | ROW_SERVER, "P:\\APPDIR", "P:\\APPDIR"},  // a substring of a listed name counts
      {"Both", ROW_PATHSET | ROW_SERVER, "P:\\BOTH", "P:\\BOTH"},
      {"Cli", ROW_PATHSET | ROW_CLIENT, "P:\\CLI", "P:\\CLI"},
      {"Empty", ROW_NONE, "", "(none)"},
      {"Loose", ROW_NONE, "P:\\LOOSE", "(none)"},
  };
  for (const Expected& e : expected) {
    const CFolderRow& row = RowByTitle(e.title);
    EXPECT_EQ(row.flags, e.flags) << e.title;
    EXPECT_EQ(row.serverPath, e.path) << e.title;
    EXPECT_EQ(row.clientPath, e.path) << e.title;
    EXPECT_EQ(ShownPathOf(e.title), e.shown) << e.title;
  }
}

TEST_F(RemoteDlgTest, OpeningSetsTheTextsHidesTheSecondCommandAndBuildsTheTree) {
  Open({Row("B", "b1", "B1"), Row("A", "a1", "A1"), Row("B", "b2", "B2")}, true);
  const platform::FolderDialogView& view = dialog_->View();
  EXPECT_EQ(view.caption, "Caption");
  EXPECT_TRUE(view.coverOwner);
  EXPECT_FALSE(Control(CONTROL_SECOND_COMMAND).visible);
  EXPECT_EQ(Control(CONTROL_SECOND_COMMAND).text, "Second");
  EXPECT_EQ(Control(CONTROL_ACCEPT).text, "Accept");
  EXPECT_EQ(Control(CONTROL_CANCEL).text, "Cancel");
  EXPECT_EQ(Control(platform::CONTROL_HEADING).text, "Heading");
  EXPECT_EQ(Control(CONTROL_OPTION_CLIENT).text, "Client");
  EXPECT_EQ(CheckedOption(), "none");

  std::vector<std::string> shape;
  for (const platform::TreeItem& item : view.tree) {
    const std::string parent = item.parent < 0 ? "-" : view.tree[static_cast<size_t>(item.parent)].text;
    shape.push_back(parent + ">" + item.text + (item.bold ? " bold" : "") + (item.expanded ? " expanded" : ""));
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"->B bold expanded", "B>b1", "b1>(none)", "B>b2", "b2>(none)",
                                             "->A bold expanded", "A>a1", "a1>(none)"}));
  EXPECT_EQ(dialog_->RowOfItem(Item("B")), nullptr);
  EXPECT_EQ(dialog_->RowOfItem(PathItemOf("b2")), &RowByTitle("b2"));
}

TEST_F(RemoteDlgTest, MissingTextsLeaveTheTemplatesWording) {
  list_.AddRow(Row("A", "a", "A"));
  const CTableTexts noTexts({});
  CRemoteDlg dialog(list_, noTexts);
  dialog.OnInitDialog(false);
  EXPECT_FALSE(dialog.View().caption.has_value());
  EXPECT_EQ(dialog.View().controls.count(CONTROL_ACCEPT), 0u);
  EXPECT_EQ(dialog.View().tree.back().text, "");
}

TEST_F(RemoteDlgTest, SelectionShowsTheRowsDescriptionAndStateAndACategoryDisablesTheControls) {
  sim::SetProperty(session_, "SRV", "\\\\s\\x");
  sim::SetProperty(session_, "ZATPRESELECTED", "SRV;");
  Open({Row("G", "Server row", "SRV"), Row("G", "None row", "NON")});

  SelectTitle("Server row");
  EXPECT_EQ(Control(CONTROL_DESCRIPTION).text, "Server row description");
  EXPECT_EQ(CheckedOption(), "server");
  EXPECT_TRUE(Control(CONTROL_BROWSE).enabled);

  SelectPath("None row");
  EXPECT_EQ(Control(CONTROL_DESCRIPTION).text, "None row description");
  EXPECT_EQ(CheckedOption(), "none");
  EXPECT_FALSE(Control(CONTROL_BROWSE).enabled);
  EXPECT_TRUE(Control(CONTROL_OPTION_SERVER).enabled);

  dialog_->OnSelectionChanged(Item("G"));
  EXPECT_EQ(Control(CONTROL_DESCRIPTION).text, "");
  for (int id : {CONTROL_BROWSE, CONTROL_OPTION_SERVER, CONTROL_OPTION_CLIENT, CONTROL_OPTION_NONE}) {
    EXPECT_FALSE(Control(id).enabled) << id;
  }
  EXPECT_EQ(CheckedOption(), "none");  // the buttons keep their checks
}

TEST_F(RemoteDlgTest, OptionsSwitchTheStateAndShowEachStatesOwnPath) {
  sim::SetProperty(session_, "CLI", "C:\\client");
  sim::SetProperty(session_, "SUPRESELECTED", "CLI;");
  Open({Row("G", "Cli", "CLI"), Row("G", "Empty", "EMPTY")});

  SelectTitle("Cli");
  dialog_->OnEndLabelEdit("ignored");  // an edit that never began changes nothing
  EXPECT_EQ(dialog_->View().tree[static_cast<size_t>(Item("Cli", "G"))].text, "Cli");
  SelectPath("Cli");
  ASSERT_TRUE(Edit("D:\\edited"));
  Command(CONTROL_OPTION_SERVER);
  EXPECT_EQ(RowByTitle("Cli").flags, ROW_SERVER | ROW_PATHSET | ROW_OVERWRITE);
  EXPECT_EQ(ShownPathOf("Cli"), "C:\\client");
  Command(CONTROL_OPTION_CLIENT);
  EXPECT_EQ(RowByTitle("Cli").flags, ROW_CLIENT | ROW_PATHSET);
  EXPECT_EQ(ShownPathOf("Cli"), "D:\\edited");
  EXPECT_TRUE(Control(CONTROL_BROWSE).enabled);
  Command(CONTROL_OPTION_NONE);
  EXPECT_EQ(RowByTitle("Cli").flags, ROW_NONE);
  EXPECT_EQ(ShownPathOf("Cli"), "(none)");
  EXPECT_FALSE(Control(CONTROL_BROWSE).enabled);

  // A row without a path starts in the none state and shows an empty server path when chosen.
  SelectTitle("Empty");
  Command(CONTROL_OPTION_SERVER);
  EXPECT_EQ(ShownPathOf("Empty"), "");
  EXPECT_EQ(CheckedOption(), "server");
}

TEST_F(RemoteDlgTest, LabelEditsOnlyOnPathItemsOfPlacedRowsAndStoreTheTrimmedText) {
  sim::SetProperty(session_, "SRV", "C:\\old");
  sim::SetProperty(session_, "ZATPRESELECTED", "SRV;");
  Open({Row("G", "Srv", "SRV"), Row("G", "Non", "NON")});

  EXPECT_FALSE(Edit("x")) << "nothing selected";
  dialog_->OnSelectionChanged(Item("G"));
  EXPECT_FALSE(Edit("x")) << "category item";
  SelectTitle("Srv");
  EXPECT_FALSE(Edit("x")) << "title item";
  SelectPath("Non");
  EXPECT_FALSE(Edit("x")) << "none state";
  EXPECT_FALSE(dialog_->IsEditing());

  SelectPath("Srv");
  ASSERT_FALSE(dialog_->OnBeginLabelEdit());
  EXPECT_TRUE(dialog_->IsEditing());
  dialog_->OnEndLabelEdit(" \t D:\\new path \r\n\v\f");
  EXPECT_FALSE(dialog_->IsEditing());
  EXPECT_EQ(RowByTitle("Srv").serverPath, "D:\\new path");
  EXPECT_EQ(RowByTitle("Srv").clientPath, "C:\\old");
  EXPECT_EQ(ShownPathOf("Srv"), "D:\\new path");

  ASSERT_TRUE(Edit(""));
  EXPECT_EQ(RowByTitle("Srv").serverPath, "D:\\new path");

  Command(CONTROL_OPTION_CLIENT);
  ASSERT_TRUE(Edit("E:\\client"));
  EXPECT_EQ(RowByTitle("Srv").clientPath, "E:\\client");
  EXPECT_EQ(RowByTitle("Srv").serverPath, "D:\\new path");
}

TEST_F(RemoteDlgTest, EnterAndF2StartAndEndLabelEditsByFocus) {
  Open({Row("G", "t", "T")});
  EXPECT_EQ(dialog_->OnKeyDown(platform::KEY_ENTER), KeyAction::PassOn);
  EXPECT_EQ(dialog_->OnKeyDown(platform::KEY_F2), KeyAction::PassOn);
  dialog_->OnTreeFocusChanged(true);
  EXPECT_EQ(dialog_->OnKeyDown(platform::KEY_ENTER), KeyAction::StartLabelEdit);
  EXPECT_EQ(dialog_->OnKeyDown(platform::KEY_F2), KeyAction::StartLabelEdit);
  EXPECT_EQ(dialog_->OnKeyDown('A'), KeyAction::PassOn);

  sim::SetProperty(session_, "T", "C:\\t");
  sim::SetProperty(session_, "SUPRESELECTED", "T;");
  // The edit box takes the focus from the tree while an edit is in progress.
  list_ = CFolderList();
  Open({Row("G", "t", "T")});
  SelectPath("t");
  ASSERT_FALSE(dialog_->OnBeginLabelEdit());
  dialog_->OnTreeFocusChanged(false);
  EXPECT_EQ(dialog_->OnKeyDown(platform::KEY_ENTER), KeyAction::EndLabelEdit);
  EXPECT_EQ(dialog_->OnKeyDown(platform::KEY_F2), KeyAction::PassOn);
}

TEST_F(RemoteDlgTest, BrowseStartsAtTheServerPathAndStoresIntoTheCheckedStatesPath) {
  sim::SetProperty(session_, "CLI", "C:\\start");
  sim::SetProperty(session_, "SUPRESELECTED", "CLI;");
  Open({Row("G", "Cli", "CLI")});
  Command(CONTROL_BROWSE);
  EXPECT_TRUE(prompts_.browses.empty()) << "no row selected";

  SelectTitle("Cli");
  SelectPath("Cli");
  ASSERT_TRUE(Edit("D:\\client only"));
  SelectTitle("Cli");
  Command(CONTROL_BROWSE);  // the user cancels
  EXPECT_EQ(RowByTitle("Cli").clientPath, "D:\\client only");
  prompts_.picked = "E:\\picked";
  Command(CONTROL_BROWSE);
  EXPECT_EQ(prompts_.browses, std::vector<std::string>(2, "Folder for Cli (100%) @ C:\\start"));
  EXPECT_EQ(RowByTitle("Cli").clientPath, "E:\\picked");
  EXPECT_EQ(RowByTitle("Cli").serverPath, "C:\\start");
  EXPECT_EQ(ShownPathOf("Cli"), "E:\\picked");
}

TEST_F(RemoteDlgTest, AcceptWritesTheDirectoriesAndListsOfPlacedRowsOnly) {
  MakeHostFolder("srv");
  sim::SetProperty(session_, "SRVDIR", SharePath("srv/new"));
  sim::SetProperty(session_, "CLIDIR", "C:\\Local");
  sim::SetProperty(session_, "NONDIR", "C:\\Untouched");
  sim::SetProperty(session_, "ZATPRESELECTED", "SRVDIR;");
  sim::SetProperty(session_, "SUPRESELECTED", "CLIDIR;");
  sim::SetProperty(session_, "SUNOOVERWRITE", "OLD;");
  Open({Row("G", "Srv", "SRVDIR"), Row("G", "Cli", "CLIDIR"), Row("G", "Non", "NONDIR")});
  ClearLog();

  Command(CONTROL_ACCEPT);
  EXPECT_EQ(dialog_->View().endResult, IDOK);
  EXPECT_TRUE(prompts_.messages.empty());
  EXPECT_EQ(sim::GetProperty(session_, "ZATPRESELECTED"), "SRVDIR;");
  EXPECT_EQ(sim::GetProperty(session_, "SUPRESELECTED"), "CLIDIR;");
  EXPECT_EQ(sim::GetProperty(session_, "SUNOOVERWRITE"), "CLIDIR;");
  EXPECT_EQ(sim::GetProperty(session_, "NONDIR"), "C:\\Untouched");
  EXPECT_EQ(ReadLog(),
            "    => Setting property - Prop: SRVDIR, Value: \\\\server\\share\\srv\\new\r\n"
            "    => Setting property - Prop: CLIDIR, Value: C:\\Local\r\n"
            "    => Setting property - Prop: ZATPRESELECTED, Value: SRVDIR;\r\n"
            "    => Setting property - Prop: SUPRESELECTED, Value: CLIDIR;\r\n"
            "    => Setting property - Prop: SUNOOVERWRITE, Value: CLIDIR;\r\n");
}

TEST_F(RemoteDlgTest, AcceptRefusedByTheChecksStaysOpenAndStoresNothing) {
  sim::SetProperty(session_, "BAD", "not a path");
  sim::SetProperty(session_, "ZATPRESELECTED", "BAD;");
  Open({Row("G", "Bad", "BAD")});
  Command(CONTROL_ACCEPT);
  EXPECT_FALSE(dialog_->View().endResult.has_value());
  EXPECT_EQ(prompts_.messages, std::vector<std::string>{"invalid Bad |Product|" + std::to_string(WARNING_OK)});
  EXPECT_EQ(sim::GetProperty(session_, "ZATPRESELECTED"), "BAD;");
  EXPECT_EQ(sim::GetProperty(session_, "SUNOOVERWRITE"), "");
}

TEST_F(RemoteDlgTest, AcceptWithOnlyNoneRowsClearsTheThreeLists) {
  sim::SetProperty(session_, "ZATPRESELECTED", "GONE;");
  sim::SetProperty(session_, "SUPRESELECTED", "GONE2;");
  sim::SetProperty(session_, "SUNOOVERWRITE", "GONE;");
  Open({Row("G", "a", "A"), Row("H", "b", "B")});
  Command(CONTROL_ACCEPT);
  EXPECT_EQ(dialog_->View().endResult, IDOK);
  for (const char* list : {"ZATPRESELECTED", "SUPRESELECTED", "SUNOOVERWRITE"}) {
    EXPECT_EQ(sim::GetProperty(session_, list), "") << list;
  }
}

TEST_F(RemoteDlgTest, SecondCommandStoresTheListsWithoutChecksOrDirectories) {
  sim::SetProperty(session_, "SRV", "not checked");
  sim::SetProperty(session_, "ZATPRESELECTED", "SRV;");
  Open({Row("G", "s", "SRV"), Row("G", "n", "NON")});
  SelectPath("s");
  ASSERT_TRUE(Edit("changed"));
  Command(CONTROL_SECOND_COMMAND);
  EXPECT_EQ(dialog_->View().endResult, IDOK);
  EXPECT_TRUE(prompts_.messages.empty());
  EXPECT_EQ(sim::GetProperty(session_, "SRV"), "not checked");
  EXPECT_EQ(sim::GetProperty(session_, "ZATPRESELECTED"), "SRV;");
  // Rows classified from the properties carry no overwrite permission until an accept checks them.
  EXPECT_EQ(sim::GetProperty(session_, "SUNOOVERWRITE"), "SRV;");
}

TEST_F(RemoteDlgTest, CancelClosesWithoutStoringAnything) {
  sim::SetProperty(session_, "SRV", "C:\\x");
  sim::SetProperty(session_, "ZATPRESELECTED", "SRV;");
  Open({Row("G", "s", "SRV")});
  ClearLog();
  Command(CONTROL_CANCEL);
  EXPECT_EQ(dialog_->View().endResult, IDCANCEL);
  EXPECT_EQ(ReadLog(), "");
}

TEST_F(RemoteDlgTest, ASecondRunInTheSameProcessClassifiesItsRowsAgain) {
  sim::SetProperty(session_, "CLI", "C:\\c");
  sim::SetProperty(session_, "SUPRESELECTED", "CLI;");
  Open({Row("G", "c", "CLI")});
  list_ = CFolderList();
  Open({Row("G", "c", "CLI")});
  EXPECT_EQ(RowByTitle("c").flags, ROW_CLIENT | ROW_PATHSET);
  EXPECT_EQ(ShownPathOf("c"), "C:\\c");
  SelectTitle("c");
  EXPECT_EQ(CheckedOption(), "client");
}
