// The folder dialog on Windows: a modal dialog from template 8001 of the resource library, with a
// tree view and three option buttons. Every window event goes to the model; after each one the
// window is brought in line with the model's view. Keys are looked at before the dialog manager
// sees them (a message filter hook), so that Enter and F2 reach the tree's label editing.
#include "UserInterface.h"

#include "UserInterfaceBrowser.h"

#include <commctrl.h>

#include <vector>

namespace platform {
namespace {

constexpr size_t TEXT_BUFFER = 4096;

class CWindowPrompts final : public IUserPrompts {
 public:
  explicit CWindowPrompts(HWND owner) : owner_(owner) {}
  int ShowMessage(const std::string& text, const std::string& caption, unsigned style) override {
    return MessageBoxA(owner_, text.c_str(), caption.c_str(), style);
  }
  bool BrowseForFolder(std::string& path, const std::string& title) override {
    return platform::BrowseForFolder(owner_, path, title);
  }

 private:
  HWND owner_;
};

// One shown dialog: its window, the model, and the tree items made so far.
struct CDialogWindow {
  IFolderDialogEvents* model = nullptr;
  HWND parent = nullptr;
  HWND dialog = nullptr;
  std::vector<HTREEITEM> items;        // per item of the model's tree
  std::vector<std::string> itemTexts;  // as last shown
};

// The one dialog shown on this thread; the installer runs one action at a time.
CDialogWindow* ShownDialog = nullptr;

HWND Tree(const CDialogWindow& window) { return GetDlgItem(window.dialog, CONTROL_TREE); }

HTREEITEM InsertItem(CDialogWindow& window, const TreeItem& item, size_t index) {
  TVINSERTSTRUCTA insert = {};
  insert.hParent = item.parent < 0 ? TVI_ROOT : window.items[static_cast<size_t>(item.parent)];
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
  insert.item.pszText = const_cast<char*>(item.text.c_str());
  insert.item.lParam = static_cast<LPARAM>(index);
  insert.item.stateMask = TVIS_BOLD;
  insert.item.state = item.bold ? TVIS_BOLD : 0;
  return reinterpret_cast<HTREEITEM>(SendMessageA(Tree(window), TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
}

void SetItemText(const CDialogWindow& window, HTREEITEM item, const std::string& text) {
  TVITEMA change = {};
  change.mask = TVIF_TEXT;
  change.hItem = item;
  change.pszText = const_cast<char*>(text.c_str());
  SendMessageA(Tree(window), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&change));
}

void ShowTree(CDialogWindow& window) {
  const std::vector<TreeItem>& tree = window.model->View().tree;
  const size_t firstNew = window.items.size();
  for (size_t i = 0; i < tree.size(); ++i) {
    if (i >= window.items.size()) {
      window.items.push_back(InsertItem(window, tree[i], i));
      window.itemTexts.push_back(tree[i].text);
    } else if (window.itemTexts[i] != tree[i].text) {
      SetItemText(window, window.items[i], tree[i].text);
      window.itemTexts[i] = tree[i].text;
    }
  }
  // Items expand only once their children exist.
  for (size_t i = firstNew; i < tree.size(); ++i) {
    if (tree[i].expanded) SendMessageA(Tree(window), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(window.items[i]));
  }
}

void ShowView(CDialogWindow& window) {
  const FolderDialogView& view = window.model->View();
  if (view.caption) SetWindowTextA(window.dialog, view.caption->c_str());
  for (const auto& [id, state] : view.controls) {
    HWND control = GetDlgItem(window.dialog, id);
    if (control == nullptr) continue;
    if (state.text) SetWindowTextA(control, state.text->c_str());
    EnableWindow(control, state.enabled ? TRUE : FALSE);
    ShowWindow(control, state.visible ? SW_SHOW : SW_HIDE);
    if (id == CONTROL_OPTION_SERVER || id == CONTROL_OPTION_CLIENT || id == CONTROL_OPTION_NONE) {
      CheckDlgButton(window.dialog, id, state.checked ? BST_CHECKED : BST_UNCHECKED);
    }
  }
  ShowTree(window);
}

void EndIfDone(CDialogWindow& window) {
  const FolderDialogView& view = window.model->View();
  if (view.endResult) EndDialog(window.dialog, *view.endResult);
}

void CoverOwner(const CDialogWindow& window) {
  RECT owner = {};
  if (window.parent == nullptr || !GetWindowRect(window.parent, &owner)) return;
  MoveWindow(window.dialog, owner.left, owner.top, owner.right - owner.left, owner.bottom - owner.top, TRUE);
}

int ItemIndex(const TVITEMA& item) { return item.hItem == nullptr ? -1 : static_cast<int>(item.lParam); }

std::string EditBoxText(const CDialogWindow& window) {
  HWND edit = reinterpret_cast<HWND>(SendMessageA(Tree(window), TVM_GETEDITCONTROL, 0, 0));
  if (edit == nullptr) return "";
  std::vector<char> text(TEXT_BUFFER, '\0');
  GetWindowTextA(edit, text.data(), static_cast<int>(text.size()));
  return text.data();
}

LRESULT OnTreeNotify(CDialogWindow& window, const NMHDR& header, LPARAM lParam) {
  switch (header.code) {
    case TVN_SELCHANGEDA:
      window.model->OnSelectionChanged(ItemIndex(reinterpret_cast<const NMTREEVIEWA*>(lParam)->itemNew));
      return 0;
    case TVN_BEGINLABELEDITA:
      return window.model->OnBeginLabelEdit() ? TRUE : FALSE;
    case TVN_ENDLABELEDITA: {
      // A null text means the user left the edit with Escape: nothing changes then.
      const bool cancelled = reinterpret_cast<const NMTVDISPINFOA*>(lParam)->item.pszText == nullptr;
      window.model->OnEndLabelEdit(cancelled ? "" : EditBoxText(window));
      return FALSE;
    }
    case NM_SETFOCUS:
      window.model->OnTreeFocusChanged(true);
      return 0;
    case NM_KILLFOCUS:
      window.model->OnTreeFocusChanged(false);
      return 0;
    default:
      return 0;
  }
}

void OnCommand(CDialogWindow& window, int control) {
  CWindowPrompts prompts(window.dialog);
  if (control == IDCANCEL) {
    window.model->OnCancel();
    return;
  }
  window.model->OnCommand(control, prompts);
  if (control == CONTROL_OPTION_SERVER || control == CONTROL_OPTION_CLIENT || control == CONTROL_OPTION_NONE) {
    SetFocus(Tree(window));
  }
}

bool IsInDialog(const CDialogWindow& window, HWND target) {
  return target == window.dialog || IsChild(window.dialog, target);
}

// Keys before the dialog manager: Enter and F2 work the tree's label editing, and Escape inside the
// edit box cancels the edit rather than the dialog.
LRESULT CALLBACK KeyFilter(int code, WPARAM wParam, LPARAM lParam) {
  auto* message = reinterpret_cast<MSG*>(lParam);
  CDialogWindow* window = ShownDialog;
  if (code < 0 || window == nullptr || message->message != WM_KEYDOWN || !IsInDialog(*window, message->hwnd)) {
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  HWND tree = Tree(*window);
  const int key = static_cast<int>(message->wParam);
  const bool editing = SendMessageA(tree, TVM_GETEDITCONTROL, 0, 0) != 0;
  if (key == VK_ESCAPE && editing) {
    SendMessageA(tree, TVM_ENDEDITLABELNOW, TRUE, 0);
    return TRUE;
  }
  switch (window->model->OnKeyDown(key)) {
    case KeyAction::StartLabelEdit: {
      const LRESULT selected = SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
      if (selected != 0) SendMessageA(tree, TVM_EDITLABELA, 0, selected);
      return TRUE;
    }
    case KeyAction::EndLabelEdit:
      SendMessageA(tree, TVM_ENDEDITLABELNOW, FALSE, 0);
      return TRUE;
    case KeyAction::PassOn:
      break;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* window = reinterpret_cast<CDialogWindow*>(lParam);
    window->dialog = dialog;
    ShownDialog = window;
    window->model->OnInitDialog(window->parent != nullptr);
    if (window->model->View().coverOwner) CoverOwner(*window);
    ShowView(*window);
    return TRUE;
  }
  CDialogWindow* window = ShownDialog;
  if (window == nullptr || window->dialog != dialog) return FALSE;
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      OnCommand(*window, LOWORD(wParam));
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom != static_cast<UINT_PTR>(CONTROL_TREE)) return FALSE;
      SetWindowLongPtrA(dialog, DWLP_MSGRESULT, OnTreeNotify(*window, *header, lParam));
      break;
    }
    case WM_CLOSE:
      window->model->OnCancel();
      break;
    default:
      return FALSE;
  }
  ShowView(*window);
  EndIfDone(*window);
  return TRUE;
}

// The key filter of this thread for as long as the dialog is shown.
class CKeyFilterHook {
 public:
  CKeyFilterHook() : hook_(SetWindowsHookExA(WH_MSGFILTER, KeyFilter, nullptr, GetCurrentThreadId())) {}
  ~CKeyFilterHook() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
  }
  CKeyFilterHook(const CKeyFilterHook&) = delete;
  CKeyFilterHook& operator=(const CKeyFilterHook&) = delete;

 private:
  HHOOK hook_;
};

}  // namespace

WindowHandle FindTopLevelWindow(const std::string& className) {
  return reinterpret_cast<WindowHandle>(FindWindowA(className.c_str(), nullptr));
}

ResourceModule LoadResourceModule(const std::string& path) {
  // Mapped as data and image resources only: the library's code (its entry point among it) never
  // runs in the installer's process, whatever file lies at the path.
  return reinterpret_cast<ResourceModule>(
      LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

bool LoadResourceText(ResourceModule module, unsigned id, std::string& text) {
  if (module == nullptr) return false;
  std::vector<char> buffer(TEXT_BUFFER, '\0');
  const int length =
      LoadStringA(reinterpret_cast<HINSTANCE>(module), id, buffer.data(), static_cast<int>(buffer.size()));
  if (length <= 0) return false;
  text.assign(buffer.data(), static_cast<size_t>(length));
  return true;
}

int RunFolderDialog(MSIHANDLE, ResourceModule module, WindowHandle parent, IFolderDialogEvents& model) {
  INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX), ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  CDialogWindow window;
  window.model = &model;
  window.parent = reinterpret_cast<HWND>(parent);
  INT_PTR result = -1;
  DWORD error = ERROR_SUCCESS;
  {
    const CKeyFilterHook keyFilter;
    result = DialogBoxParamA(reinterpret_cast<HINSTANCE>(module), MAKEINTRESOURCEA(FOLDER_DIALOG_TEMPLATE),
                             window.parent, DialogProcedure, reinterpret_cast<LPARAM>(&window));
    error = GetLastError();
  }
  ShownDialog = nullptr;
  // Removing the hook may overwrite the reason of a dialog that could not be shown.
  if (result == -1) SetLastError(error);
  return static_cast<int>(result);
}

}  // namespace platform
