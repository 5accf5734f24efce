#include "DialogTexts.h"

bool CLibraryTexts::LoadText(unsigned id, std::string& text) const {
  return platform::LoadResourceText(module_, id, text);
}

std::string InsertTitle(const std::string& message, const std::string& title) {
  std::string result;
  for (size_t i = 0; i < message.size(); ++i) {
    const bool insertion =
        message[i] == '%' && i + 1 < message.size() && (message[i + 1] == '1' || message[i + 1] == '2');
    if (insertion) {
      result += title;
      ++i;
    } else {
      result += message[i];
    }
  }
  return result;
}

std::string FillTitleFormat(const std::string& format, const std::string& title) {
  std::string result;
  bool filled = false;
  for (size_t i = 0; i < format.size(); ++i) {
    const char next = i + 1 < format.size() ? format[i + 1] : '\0';
    if (format[i] == '%' && next == '%') {
      result += '%';
      ++i;
    } else if (format[i] == '%' && next == 's' && !filled) {
      result += title;
      filled = true;
      ++i;
    } else {
      result += format[i];
    }
  }
  return result;
}
