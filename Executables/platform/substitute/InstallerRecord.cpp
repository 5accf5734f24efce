#include "InstallerRecord.h"

#include "PlatformMsi.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace sim {

std::string CField::AsText() const {
  switch (kind) {
    case Kind::Integer:
      return std::to_string(integer);
    case Kind::Text:
      return text;
    case Kind::Null:
      break;
  }
  return {};
}

int CField::AsInteger() const {
  int value = 0;
  if (kind == Kind::Integer) return integer;
  if (kind == Kind::Text && ParseInteger(text, value)) return value;
  return MSI_NULL_INTEGER;
}

bool ParseInteger(const std::string& text, int& value) {
  if (text.empty()) return false;
  size_t digitsFrom = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (digitsFrom == text.size()) return false;
  for (size_t i = digitsFrom; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

size_t IntegerLengthAt(const std::string& text, size_t at) {
  const auto isDigit = [&text](size_t index) {
    return index < text.size() && std::isdigit(static_cast<unsigned char>(text[index])) != 0;
  };
  size_t end = at < text.size() && text[at] == '-' ? at + 1 : at;
  if (!isDigit(end)) return 0;
  while (isDigit(end)) ++end;
  return end - at;
}

const CField& CRecord::Field(unsigned field) const {
  static const CField nullField;
  return field < fields_.size() ? fields_[field] : nullField;
}

}  // namespace sim
