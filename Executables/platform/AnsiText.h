// Case and white space of ANSI texts as the C locale sees them: only the ASCII letters have a case,
// whatever the code page, so that every layer folds a name the same way.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

// Space, tab, line feed, vertical tab, form feed and carriage return, as isspace finds them.
constexpr const char* WHITE_SPACE = " \t\n\v\f\r";

inline std::string InUpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

inline std::string InLowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

inline bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The text without the given characters at either end.
inline std::string TrimmedOf(const std::string& text, const char* characters = WHITE_SPACE) {
  const size_t first = text.find_first_not_of(characters);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}
