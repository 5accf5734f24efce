// A simulated session for the folder dialog: the session's own temporary folder, the dialog's texts
// in a table, and prompts that answer from a script and record what was asked.
#pragma once

#include "../session/SessionFixture.h"
#include "DialogTexts.h"
#include "PathValidation.h"
#include "UserInterface.h"

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class CScriptedPrompts final : public platform::IUserPrompts {
 public:
  int ShowMessage(const std::string& text, const std::string& caption, unsigned style) override {
    messages.push_back(text + " |" + caption + "|" + std::to_string(style));
    if (answers.empty()) return IDCANCEL;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  bool BrowseForFolder(std::string& path, const std::string& title) override {
    browses.push_back(title + " @ " + path);
    if (picked.empty()) return false;
    path = picked;
    return true;
  }

  std::deque<int> answers;
  std::vector<std::string> messages;  // "text |caption|style"
  std::string picked;                 // "" : the user picks nothing
  std::vector<std::string> browses;   // "title @ starting path"
};

// The dialog's texts held in a table.
class CTableTexts final : public IDialogTexts {
 public:
  explicit CTableTexts(std::map<unsigned, std::string> texts) : texts_(std::move(texts)) {}
  bool LoadText(unsigned id, std::string& text) const override {
    auto entry = texts_.find(id);
    if (entry == texts_.end()) return false;
    text = entry->second;
    return true;
  }

 private:
  std::map<unsigned, std::string> texts_;
};

inline const CTableTexts& TestTexts() {
  static const CTableTexts texts({{TEXT_CAPTION, "Caption"},
                                  {TEXT_HEADING, "Heading"},
                                  {TEXT_BROWSE_TITLE, "Folder for %s (100%%)"},
                                  {TEXT_NOT_WRITABLE, "unwritable %1"},
                                  {TEXT_INVALID_PATH, "invalid %1"},
                                  {TEXT_FOLDER_EXISTS, "exists %1/%2"},
                                  {TEXT_DRIVE_WARNING, "drive letters"},
                                  {TEXT_NO_PATH, "(none)"},
                                  {TEXT_FOLDER_TOO_DEEP, "too deep %1"},
                                  {TEXT_OPTION_SERVER, "Server"},
                                  {TEXT_OPTION_CLIENT, "Client"},
                                  {TEXT_OPTION_NONE, "None"},
                                  {TEXT_SECOND_COMMAND, "Second"},
                                  {TEXT_CANCEL, "Cancel"},
                                  {TEXT_ACCEPT, "Accept"}});
  return texts;
}

constexpr unsigned WARNING_OK = MB_OK | MB_ICONWARNING;
constexpr unsigned WARNING_YESNOCANCEL = MB_YESNOCANCEL | MB_ICONWARNING;
constexpr unsigned WARNING_YESNO = MB_YESNO | MB_ICONWARNING;

class DialogFixture : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    AttachSession(session_);
    DriveWarningAccepted = false;
    sim::MapDrive("\\\\server\\share", hostTemp_, platform::DriveKind::Remote, "");
  }

  // A Windows path on drive Z: (the host's root) for a place below the test's folder.
  std::string DrivePath(const std::string& below) const { return WindowsPathOf(hostTemp_ + "/" + below); }
  // The same place reached as a network path, which brings no drive-letter warning.
  static std::string SharePath(const std::string& below) {
    std::string path = "\\\\server\\share\\" + below;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }
  void MakeHostFolder(const std::string& below) const { std::filesystem::create_directories(hostTemp_ + "/" + below); }
  void ClearLog() const { std::filesystem::remove(hostTemp_ + "/wexInstall.log"); }

  CScriptedPrompts prompts_;
};
