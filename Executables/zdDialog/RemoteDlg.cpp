#include "RemoteDlg.h"

#include "AnsiText.h"
#include "PathValidation.h"
#include "PropertyHelpers.h"

CRemoteDlg::CRemoteDlg(CFolderList& folderList, const IDialogTexts& texts) : folderList_(folderList), texts_(texts) {}

int CRemoteDlg::DoModal(MSIHANDLE session, platform::ResourceModule module, platform::WindowHandle parent) {
  return platform::RunFolderDialog(session, module, parent, *this);
}

void CRemoteDlg::OnInitDialog(bool hasOwner) {
  SetControlText(platform::CONTROL_CANCEL, TEXT_CANCEL);
  SetControlText(platform::CONTROL_SECOND_COMMAND, TEXT_SECOND_COMMAND);
  view_.coverOwner = hasOwner;
  view_.controls[platform::CONTROL_SECOND_COMMAND].visible = false;
  SetControlText(platform::CONTROL_ACCEPT, TEXT_ACCEPT);
  ClassifyRows();
  BuildTree();
  std::string caption;
  if (texts_.LoadText(TEXT_CAPTION, caption)) view_.caption = caption;
  SetControlText(platform::CONTROL_HEADING, TEXT_HEADING);
  SetControlText(platform::CONTROL_OPTION_SERVER, TEXT_OPTION_SERVER);
  SetControlText(platform::CONTROL_OPTION_CLIENT, TEXT_OPTION_CLIENT);
  SetControlText(platform::CONTROL_OPTION_NONE, TEXT_OPTION_NONE);
  CheckOnly(platform::CONTROL_OPTION_NONE);
}

void CRemoteDlg::ClassifyRows() {
  const std::string serverList = GetSessionProperty("ZATPRESELECTED", 260, true);
  const std::string clientList = GetSessionProperty("SUPRESELECTED", 260, true);
  for (CFolderRow& row : folderList_.Rows()) {
    row.serverPath.clear();
    row.clientPath.clear();
    const std::string value = GetSessionProperty(row.directoryProperty, 260, true);
    if (!value.empty()) {
      row.serverPath = value;
      row.clientPath = value;
      // A plain substring test: a name that is part of a listed name counts as listed.
      if (serverList.find(row.directoryProperty) != std::string::npos) {
        row.flags = ROW_PATHSET | ROW_SERVER;
        continue;
      }
      if (clientList.find(row.directoryProperty) != std::string::npos) {
        row.flags = ROW_PATHSET | ROW_CLIENT;
        continue;
      }
    }
    row.flags = ROW_NONE;
  }
}

void CRemoteDlg::BuildTree() {
  for (const std::string& category : folderList_.Categories()) {
    const int categoryItem = AddTreeItem(-1, category, nullptr);
    view_.tree[categoryItem].bold = true;
    view_.tree[categoryItem].expanded = true;
    for (CFolderRow& row : folderList_.Rows()) {
      if (row.category != category) continue;
      const int titleItem = AddTreeItem(categoryItem, row.title, &row);
      AddTreeItem(titleItem, ShownPath(row), &row);
    }
  }
}

void CRemoteDlg::OnSelectionChanged(int item) {
  selectedItem_ = item;
  const CFolderRow* row = RowOfItem(item);
  const bool hasRow = row != nullptr;
  for (int control : {platform::CONTROL_BROWSE, platform::CONTROL_OPTION_SERVER, platform::CONTROL_OPTION_CLIENT,
                      platform::CONTROL_OPTION_NONE}) {
    EnableControl(control, hasRow);
  }
  view_.controls[platform::CONTROL_DESCRIPTION].text = hasRow ? row->description : "";
  if (hasRow) ShowRowState(row->flags);
}

void CRemoteDlg::ShowRowState(uint32_t flags) {
  if ((flags & (ROW_SERVER | ROW_CLIENT | ROW_NONE)) == 0) return;
  if (flags & ROW_SERVER) {
    CheckOnly(platform::CONTROL_OPTION_SERVER);
    EnableControl(platform::CONTROL_BROWSE, true);
  } else if (flags & ROW_CLIENT) {
    CheckOnly(platform::CONTROL_OPTION_CLIENT);
    EnableControl(platform::CONTROL_BROWSE, true);
  } else {
    CheckOnly(platform::CONTROL_OPTION_NONE);
    EnableControl(platform::CONTROL_BROWSE, false);
  }
}

void CRemoteDlg::OnCommand(int control, platform::IUserPrompts& prompts) {
  switch (control) {
    case platform::CONTROL_ACCEPT:
      Accept(prompts);
      break;
    case platform::CONTROL_SECOND_COMMAND:
      StoreResults(false);
      view_.endResult = IDOK;
      break;
    case platform::CONTROL_BROWSE:
      Browse(prompts);
      break;
    case platform::CONTROL_OPTION_SERVER:
    case platform::CONTROL_OPTION_CLIENT:
    case platform::CONTROL_OPTION_NONE:
      ChooseOption(control);
      break;
    case platform::CONTROL_CANCEL:
      OnCancel();
      break;
    default:
      break;
  }
}

void CRemoteDlg::ChooseOption(int option) {
  // The option buttons check themselves, as automatic option buttons do.
  CheckOnly(option);
  CFolderRow* row = RowOfItem(selectedItem_);
  if (row == nullptr) return;
  if (option == platform::CONTROL_OPTION_SERVER) {
    row->flags = (row->flags & ~(ROW_CLIENT | ROW_NONE)) | ROW_SERVER | ROW_PATHSET | ROW_OVERWRITE;
  } else if (option == platform::CONTROL_OPTION_CLIENT) {
    row->flags = (row->flags & ~(ROW_SERVER | ROW_NONE | ROW_OVERWRITE)) | ROW_CLIENT | ROW_PATHSET;
  } else {
    row->flags = (row->flags & ~(ROW_SERVER | ROW_CLIENT | ROW_OVERWRITE | ROW_PATHSET)) | ROW_NONE;
  }
  EnableControl(platform::CONTROL_BROWSE, option != platform::CONTROL_OPTION_NONE);
  view_.tree[TargetPathItem()].text = ShownPath(*row);
}

bool CRemoteDlg::OnBeginLabelEdit() {
  const bool refused =
      RowOfItem(selectedItem_) == nullptr || HasChildren(selectedItem_) || IsChecked(platform::CONTROL_OPTION_NONE);
  if (!refused) editing_ = true;
  return refused;
}

void CRemoteDlg::OnEndLabelEdit(const std::string& editText) {
  const bool wasEditing = editing_;
  editing_ = false;
  CFolderRow* row = RowOfItem(selectedItem_);
  if (!wasEditing || editText.empty() || row == nullptr) return;
  TakePath(*row, TrimmedOf(editText), selectedItem_);
}

platform::KeyAction CRemoteDlg::OnKeyDown(int key) {
  if (key == platform::KEY_ENTER && treeHasFocus_) return platform::KeyAction::StartLabelEdit;
  if (key == platform::KEY_ENTER && editing_) return platform::KeyAction::EndLabelEdit;
  if (key == platform::KEY_F2 && treeHasFocus_ && !editing_) return platform::KeyAction::StartLabelEdit;
  return platform::KeyAction::PassOn;
}

void CRemoteDlg::OnCancel() {
  if (CanCancel()) view_.endResult = IDCANCEL;
}

void CRemoteDlg::Accept(platform::IUserPrompts& prompts) {
  if (!ValidateRows(folderList_, prompts, messageCaption_, texts_)) return;
  StoreResults(true);
  view_.endResult = IDOK;
}

void CRemoteDlg::Browse(platform::IUserPrompts& prompts) {
  CFolderRow* row = RowOfItem(selectedItem_);
  if (row == nullptr) return;
  const std::string title = FillTitleFormat(Text(TEXT_BROWSE_TITLE), row->title);
  // The browser starts at the server path whatever the row's state.
  std::string path = row->serverPath;
  if (prompts.BrowseForFolder(path, title)) TakePath(*row, path, TargetPathItem());
}

void CRemoteDlg::TakePath(CFolderRow& row, const std::string& path, int pathItem) {
  if (IsChecked(platform::CONTROL_OPTION_SERVER)) {
    row.serverPath = path;
  } else if (IsChecked(platform::CONTROL_OPTION_CLIENT)) {
    row.clientPath = path;
  } else {
    return;
  }
  view_.tree[pathItem].text = path;
}

void CRemoteDlg::StoreResults(bool storeDirectories) {
  std::string serverList;
  std::string clientList;
  std::string noOverwriteList;
  for (CFolderRow& row : folderList_.Rows()) {
    if (row.Has(ROW_NONE)) {
      row.flags &= ~ROW_PATHSET;
      continue;
    }
    const std::string name = row.directoryProperty + ";";
    if (row.Has(ROW_SERVER)) serverList += name;
    if (row.Has(ROW_CLIENT)) clientList += name;
    if (!row.Has(ROW_SERVER | ROW_CLIENT)) continue;
    if (!row.Has(ROW_OVERWRITE)) noOverwriteList += name;
    if (storeDirectories) {
      const std::string& value = row.Has(ROW_SERVER) ? row.serverPath : row.clientPath;
      SetSessionProperty(row.directoryProperty, "%s", value.c_str());
    }
  }
  SetSessionProperty("ZATPRESELECTED", "%s", serverList.c_str());
  SetSessionProperty("SUPRESELECTED", "%s", clientList.c_str());
  SetSessionProperty("SUNOOVERWRITE", "%s", noOverwriteList.c_str());
}

CFolderRow* CRemoteDlg::RowOfItem(int item) const {
  if (item < 0 || static_cast<size_t>(item) >= itemRows_.size()) return nullptr;
  return itemRows_[static_cast<size_t>(item)];
}

void CRemoteDlg::SetControlText(int control, unsigned textId) {
  std::string text;
  if (texts_.LoadText(textId, text)) view_.controls[control].text = text;
}

bool CRemoteDlg::IsChecked(int control) const {
  auto state = view_.controls.find(control);
  return state != view_.controls.end() && state->second.checked;
}

void CRemoteDlg::CheckOnly(int option) {
  for (int control :
       {platform::CONTROL_OPTION_SERVER, platform::CONTROL_OPTION_CLIENT, platform::CONTROL_OPTION_NONE}) {
    view_.controls[control].checked = control == option;
  }
}

int CRemoteDlg::AddTreeItem(int parent, const std::string& text, CFolderRow* row) {
  platform::TreeItem item;
  item.parent = parent;
  item.text = text;
  view_.tree.push_back(item);
  itemRows_.push_back(row);
  return static_cast<int>(view_.tree.size()) - 1;
}

bool CRemoteDlg::HasChildren(int item) const {
  for (const platform::TreeItem& candidate : view_.tree) {
    if (candidate.parent == item) return true;
  }
  return false;
}

int CRemoteDlg::TargetPathItem() const {
  for (size_t i = 0; i < view_.tree.size(); ++i) {
    if (view_.tree[i].parent == selectedItem_) return static_cast<int>(i);
  }
  return selectedItem_;
}

std::string CRemoteDlg::ShownPath(const CFolderRow& row) const {
  if (row.Has(ROW_SERVER)) return row.serverPath;
  if (row.Has(ROW_CLIENT)) return row.clientPath;
  return Text(TEXT_NO_PATH);
}

std::string CRemoteDlg::Text(unsigned textId) const {
  std::string text;
  texts_.LoadText(textId, text);
  return text;
}
