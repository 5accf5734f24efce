// The simulated user interface. The resource library is a text table (DIALOG and STRING lines) at the
// library's path; the folder dialog plays the events of the scenario's [dialog] section, one a line,
// and everything the dialog shows and asks is recorded in "zdDialogUI.txt" in the temporary folder.
//
// Events:  select CATEGORY [> TITLE [> path]] | select nothing | focus tree | focus elsewhere
//          option server|client|none | edit TEXT | key enter|f2 | click accept|second|browse|cancel
//          escape
// Answers, taken by the next message box or folder browser in script order:
//          answer ok|yes|no|cancel | pick FOLDER | pick nothing
// A TEXT or FOLDER written in double quotes keeps its surrounding spaces.
#include "UserInterface.h"

#include "FileSystem.h"
#include "LastError.h"
#include "Simulator.h"

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

struct platform::ResourceModuleTag {
  std::set<unsigned> dialogs;
  std::map<unsigned, std::string> texts;
};

namespace platform {
namespace {

// Loaded tables stay for the life of the process, as a loaded library would.
std::vector<std::unique_ptr<ResourceModuleTag>>& LoadedModules() {
  static std::vector<std::unique_ptr<ResourceModuleTag>> modules;
  return modules;
}

// A quoted text with the escapes \\, \", \n and \t; false when it is not one.
bool ReadQuoted(const std::string& quoted, std::string& text) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
  text.clear();
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\' || i + 2 >= quoted.size()) {
      text += quoted[i];
      continue;
    }
    const char escaped = quoted[++i];
    text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
  }
  return true;
}

bool ReadTableLine(const std::string& line, ResourceModuleTag& module) {
  std::istringstream words(line);
  std::string kind;
  unsigned id = 0;
  if (!(words >> kind >> id)) return false;
  if (kind == "DIALOG") {
    module.dialogs.insert(id);
    return true;
  }
  std::string rest;
  std::getline(words >> std::ws, rest);
  return kind == "STRING" && ReadQuoted(rest, module.texts[id]);
}

std::string WithoutCarriageReturn(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A script argument: double quotes around it keep its surrounding spaces; nothing inside is escaped,
// so Windows paths are written as they are.
std::string Unquoted(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

std::string AfterWord(const std::string& line) {
  const size_t space = line.find(' ');
  return space == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', space));
}

std::string FirstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

std::string Shown(const std::string& text) {
  std::string shown;
  for (char c : text) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
  return "\"" + shown + "\"";
}

class CScriptedDialog final : public IUserPrompts {
 public:
  CScriptedDialog(const std::vector<std::string>& script, IFolderDialogEvents& model)
      : script_(script), model_(model) {}

  int Run(bool hasOwner) {
    model_.OnInitDialog(hasOwner);
    const FolderDialogView& view = model_.View();
    Record("dialog " + Shown(view.caption.value_or("")) +
           (hasOwner ? " over the installer's window" : " without owner"));
    RecordTree();
    while (!view.endResult && next_ < script_.size()) Play(script_[next_++]);
    if (!view.endResult) {
      Record("script ended: escape");
      model_.OnCancel();
    }
    RecordTree();
    Record(std::string("closed with ") + (view.endResult == IDOK ? "OK" : "Cancel"));
    return view.endResult.value_or(IDCANCEL);
  }

  int ShowMessage(const std::string& text, const std::string& caption, unsigned style) override {
    const unsigned buttons = style & 0x0F;
    const char* choices = buttons == MB_YESNOCANCEL ? "yes/no/cancel" : buttons == MB_YESNO ? "yes/no" : "ok";
    int answer = buttons == MB_YESNOCANCEL ? IDCANCEL : buttons == MB_YESNO ? IDNO : IDOK;
    std::string word = "(not scripted)";
    if (NextIs("answer")) {
      word = AfterWord(script_[next_++]);
      answer = word == "yes" ? IDYES : word == "no" ? IDNO : word == "cancel" ? IDCANCEL : IDOK;
    }
    Record("  message " + Shown(caption) + " [" + choices + "] " + Shown(text) + " -> " + word);
    return answer;
  }

  bool BrowseForFolder(std::string& path, const std::string& title) override {
    std::string picked;
    if (NextIs("pick")) picked = Unquoted(AfterWord(script_[next_++]));
    const bool chosen = !picked.empty() && picked != "nothing";
    Record("  browser " + Shown(title) + " at " + Shown(path) + " -> " + (chosen ? Shown(picked) : "nothing"));
    if (chosen) path = picked;
    return chosen;
  }

 private:
  bool NextIs(const std::string& word) const { return next_ < script_.size() && FirstWord(script_[next_]) == word; }

  void Play(const std::string& line) {
    Record("> " + line);
    const std::string event = FirstWord(line);
    const std::string argument = AfterWord(line);
    if (event == "select") {
      model_.OnSelectionChanged(argument == "nothing" ? -1 : FindItem(argument));
      RecordControls();
    } else if (event == "focus") {
      model_.OnTreeFocusChanged(argument == "tree");
    } else if (event == "option") {
      const int control = argument == "server"   ? CONTROL_OPTION_SERVER
                          : argument == "client" ? CONTROL_OPTION_CLIENT
                                                 : CONTROL_OPTION_NONE;
      model_.OnCommand(control, *this);
      model_.OnTreeFocusChanged(true);
      RecordControls();
    } else if (event == "edit") {
      Edit(Unquoted(argument));
    } else if (event == "key") {
      Key(argument == "f2" ? KEY_F2 : KEY_ENTER);
    } else if (event == "click") {
      Click(argument);
    } else if (event == "escape") {
      model_.OnCancel();
    } else {
      Record("  ! not an event; ignored");
    }
  }

  void Edit(const std::string& text) {
    if (model_.OnBeginLabelEdit()) {
      Record("  edit refused");
      return;
    }
    model_.OnEndLabelEdit(text);
    RecordTree();
  }

  void Key(int key) {
    const KeyAction action = model_.OnKeyDown(key);
    Record(action == KeyAction::StartLabelEdit ? "  starts a label edit"
           : action == KeyAction::EndLabelEdit ? "  ends the label edit"
                                               : "  passed on");
  }

  void Click(const std::string& button) {
    const int control = button == "accept"   ? CONTROL_ACCEPT
                        : button == "second" ? CONTROL_SECOND_COMMAND
                        : button == "browse" ? CONTROL_BROWSE
                                             : CONTROL_CANCEL;
    model_.OnCommand(control, *this);
    if (button == "browse") RecordTree();
  }

  // An item named by its texts from the root down, separated by " > "; -1 when there is none.
  int FindItem(const std::string& names) const {
    const std::vector<TreeItem>& tree = model_.View().tree;
    int parent = -1;
    size_t from = 0;
    for (;;) {
      const size_t separator = names.find(" > ", from);
      const std::string name =
          names.substr(from, separator == std::string::npos ? std::string::npos : separator - from);
      int found = -1;
      for (size_t i = 0; i < tree.size() && found < 0; ++i) {
        const bool isChild = tree[i].parent == parent;
        // A path item is named "path", whatever it shows.
        if (isChild && (tree[i].text == name ||
                        (name == "path" && parent >= 0 && tree[static_cast<size_t>(parent)].parent >= 0))) {
          found = static_cast<int>(i);
        }
      }
      if (found < 0 || separator == std::string::npos) return found;
      parent = found;
      from = separator + 3;
    }
  }

  void RecordTree() {
    const std::vector<TreeItem>& tree = model_.View().tree;
    for (const TreeItem& item : tree) {
      const int depth = item.parent < 0 ? 0 : tree[static_cast<size_t>(item.parent)].parent < 0 ? 1 : 2;
      Record("  " + std::string(static_cast<size_t>(depth) * 2, ' ') + Shown(item.text));
    }
  }

  void RecordControls() {
    const FolderDialogView& view = model_.View();
    std::string line = "  ";
    for (const auto& [name, control] : {std::pair<const char*, int>{"server", CONTROL_OPTION_SERVER},
                                        {"client", CONTROL_OPTION_CLIENT},
                                        {"none", CONTROL_OPTION_NONE},
                                        {"browse", CONTROL_BROWSE}}) {
      auto state = view.controls.find(control);
      const bool enabled = state == view.controls.end() || state->second.enabled;
      const bool checked = state != view.controls.end() && state->second.checked;
      line += std::string(name) + (checked ? "(x)" : "") + (enabled ? "" : "(disabled)") + " ";
    }
    auto description = view.controls.find(CONTROL_DESCRIPTION);
    Record(line + "description " +
           Shown(description == view.controls.end() ? "" : description->second.text.value_or("")));
  }

  void Record(const std::string& line) {
    const std::string folder = GetTempFolder();
    if (!folder.empty()) AppendToFile(folder + (folder.back() == '\\' ? "" : "\\") + "zdDialogUI.txt", line + "\n");
  }

  const std::vector<std::string>& script_;
  IFolderDialogEvents& model_;
  size_t next_ = 0;
};

}  // namespace

// Exported from libwinsim, whatever the build's default visibility.
#pragma GCC visibility push(default)

// The simulated desktop has no windows of other programs.
WindowHandle FindTopLevelWindow(const std::string&) { return nullptr; }

ResourceModule LoadResourceModule(const std::string& path) {
  // Loaded as a data file, the library is opened as any file is, and fails as a file open fails.
  if (!CanOpenForReading(path)) return nullptr;
  std::ifstream in(sim::HostPathOf(path), std::ios::binary);
  if (!in) {
    winsim::SetLastSystemError(SYSTEM_ACCESS_DENIED);
    return nullptr;
  }
  auto module = std::make_unique<ResourceModuleTag>();
  std::string line;
  while (std::getline(in, line)) {
    line = WithoutCarriageReturn(line);
    if (line.empty() || line[0] == '#') continue;
    if (!ReadTableLine(line, *module)) {
      // What LoadLibrary says of a file that is no library.
      winsim::SetLastSystemError(SYSTEM_BAD_EXE_FORMAT);
      return nullptr;
    }
  }
  LoadedModules().push_back(std::move(module));
  return LoadedModules().back().get();
}

bool LoadResourceText(ResourceModule module, unsigned id, std::string& text) {
  if (module == nullptr) return false;
  auto entry = module->texts.find(id);
  if (entry == module->texts.end()) return false;
  text = entry->second;
  return true;
}

int RunFolderDialog(MSIHANDLE session, ResourceModule module, WindowHandle parent, IFolderDialogEvents& model) {
  // Windows looks for the template among the library's dialogs: none at all is another error than
  // others without this one.
  if (module == nullptr || module->dialogs.count(FOLDER_DIALOG_TEMPLATE) == 0) {
    const bool noDialogs = module == nullptr || module->dialogs.empty();
    winsim::SetLastSystemError(noDialogs ? SYSTEM_RESOURCE_TYPE_NOT_FOUND : SYSTEM_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  static const std::vector<std::string> noEvents;
  const std::vector<std::string>* script = sim::ScenarioSection(session, "dialog");
  CScriptedDialog dialog(script != nullptr ? *script : noEvents, model);
  return dialog.Run(parent != nullptr);
}

#pragma GCC visibility pop

}  // namespace platform
