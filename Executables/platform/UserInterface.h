// The person running the install, as the folder dialog action reaches them: the resource library with
// the dialog's template and texts, the installer's own window, message boxes, the folder browser and
// the folder dialog itself. Windows: user32, comctl32, the shell and COM. Elsewhere: the texts come
// from a resource table file, and the dialog's events, message-box answers and folder choices are
// played from the session's scenario (section "dialog") and recorded.
//
// The dialog's rules live in a model that knows no window: the view delivers the window's events to
// it and shows what the model's FolderDialogView describes after each event.
#pragma once

#include "MsiApi.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using WindowHandle = struct WindowTag*;
using ResourceModule = struct ResourceModuleTag*;

// The first top-level window of the class, whatever its title; nullptr when there is none.
WindowHandle FindTopLevelWindow(const std::string& className);

// Loads the resource library at the path, as a data file, and keeps it loaded for the life of the
// process; nullptr when it cannot be loaded (LastSystemError says why).
ResourceModule LoadResourceModule(const std::string& path);
// The string table entry; false when the library has none of that number.
bool LoadResourceText(ResourceModule module, unsigned id, std::string& text);

// Numbers of the folder dialog's template and controls.
enum : int {
  FOLDER_DIALOG_TEMPLATE = 8001,
  CONTROL_ACCEPT = 8001,
  CONTROL_SECOND_COMMAND = 8002,
  CONTROL_CANCEL = 2,
  CONTROL_HEADING = 8003,
  CONTROL_DESCRIPTION = 8004,
  CONTROL_BROWSE = 8006,
  CONTROL_TREE = 8009,
  CONTROL_OPTION_SERVER = 8017,
  CONTROL_OPTION_CLIENT = 8018,
  CONTROL_OPTION_NONE = 8019,
};

// Keys the dialog reacts to before they are dispatched, with their virtual-key numbers.
enum : int { KEY_ENTER = 0x0D, KEY_F2 = 0x71 };

struct ControlState {
  std::optional<std::string> text;  // nullopt: the template's text stays
  bool enabled = true;
  bool visible = true;
  bool checked = false;
};

struct TreeItem {
  int parent = -1;  // index of the parent item; -1 for an item at the root
  std::string text;
  bool bold = false;
  bool expanded = false;
};

// Everything the folder dialog's window shows, as the model wants it.
struct FolderDialogView {
  std::optional<std::string> caption;    // nullopt: the template's caption stays
  std::map<int, ControlState> controls;  // controls the model has touched
  std::vector<TreeItem> tree;            // items in the order they were added; parents come first
  bool coverOwner = false;               // move and size the dialog onto its owner window
  std::optional<int> endResult;          // set when the dialog is to close (IDOK, IDCANCEL)
};

// What the model wants done with a key before it is dispatched.
enum class KeyAction { PassOn, StartLabelEdit, EndLabelEdit };

// Questions the dialog puts to the user, owned by the dialog's window.
class IUserPrompts {
 public:
  virtual ~IUserPrompts() = default;
  // A message box with the MB_* buttons and icon of style; returns the answer (IDOK, IDYES, ...).
  virtual int ShowMessage(const std::string& text, const std::string& caption, unsigned style) = 0;
  // The folder browser, opened at path; true with path set to the chosen folder, false (path
  // unchanged) when the user picked nothing usable.
  virtual bool BrowseForFolder(std::string& path, const std::string& title) = 0;
};

// The folder dialog's events, as the model receives them. Tree items are numbered as in
// FolderDialogView::tree.
class IFolderDialogEvents {
 public:
  virtual ~IFolderDialogEvents() = default;
  virtual const FolderDialogView& View() const = 0;
  virtual void OnInitDialog(bool hasOwner) = 0;
  virtual void OnCommand(int control, IUserPrompts& prompts) = 0;
  virtual void OnSelectionChanged(int item) = 0;  // -1: nothing selected
  virtual bool OnBeginLabelEdit() = 0;            // true refuses the edit
  virtual void OnEndLabelEdit(const std::string& editText) = 0;
  virtual void OnTreeFocusChanged(bool hasFocus) = 0;
  virtual KeyAction OnKeyDown(int key) = 0;
  virtual void OnCancel() = 0;
};

// Shows the folder dialog modally over the parent (nullptr: no owner), from template 8001 of the
// module, until the model sets an end result. Returns that result, or -1 when the dialog could not be
// shown (LastSystemError tells why). The session names the scenario whose scripted events the substitute plays.
int RunFolderDialog(MSIHANDLE session, ResourceModule module, WindowHandle parent, IFolderDialogEvents& model);

}  // namespace platform
