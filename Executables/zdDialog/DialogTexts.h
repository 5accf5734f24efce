// The texts of the folder dialog, by their string numbers in the resource library.
#pragma once

#include "UserInterface.h"

#include <string>

enum : unsigned {
  TEXT_CAPTION = 8001,
  TEXT_HEADING = 8002,
  TEXT_BROWSE_TITLE = 8003,   // "%s" stands for the folder's title
  TEXT_NOT_WRITABLE = 8004,   // "%1" stands for the folder's title
  TEXT_INVALID_PATH = 8006,   // "%1" stands for the folder's title
  TEXT_FOLDER_EXISTS = 8007,  // "%1" and "%2" stand for the folder's title
  TEXT_DRIVE_WARNING = 8008,
  TEXT_NO_PATH = 8011,
  TEXT_FOLDER_TOO_DEEP = 8012,  // "%1" stands for the folder's title
  TEXT_OPTION_SERVER = 8015,
  TEXT_OPTION_CLIENT = 8016,
  TEXT_OPTION_NONE = 8017,
  TEXT_SECOND_COMMAND = 8020,
  TEXT_CANCEL = 8021,
  TEXT_ACCEPT = 8022,
};

class IDialogTexts {
 public:
  virtual ~IDialogTexts() = default;
  // False when the text is missing.
  virtual bool LoadText(unsigned id, std::string& text) const = 0;
};

// Texts of a loaded resource library.
class CLibraryTexts final : public IDialogTexts {
 public:
  explicit CLibraryTexts(platform::ResourceModule module) : module_(module) {}
  bool LoadText(unsigned id, std::string& text) const override;

 private:
  platform::ResourceModule module_;
};

// A message text with every "%1" and "%2" replaced by the insertion; other "%" stay as they are.
std::string InsertTitle(const std::string& message, const std::string& title);
// A title format with its first "%s" replaced by the insertion and "%%" read as "%". The text comes
// from a library file, so it is never handed to printf.
std::string FillTitleFormat(const std::string& format, const std::string& title);
