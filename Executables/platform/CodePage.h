// Texts are narrow strings in the active code page. In a double-byte code page (Japanese 932 and the
// Chinese and Korean ones) the second byte of a character can equal "[", "]" or "\", so a search for
// such a character must walk characters, not bytes. Windows: IsDBCSLeadByteEx and the UTF-8
// conversions of MultiByteToWideChar / WideCharToMultiByte. Elsewhere: the simulated Windows' active
// code page.
#pragma once

#include <string>

namespace platform {

// Whether the byte starts a two-byte character in the active code page.
bool IsLeadByte(char byte);

// The same text in the active code page: false when utf8 is not valid UTF-8 (overlong forms and
// surrogates included) or holds a character the code page has no byte sequence for, since a
// look-alike ("best fit") substitute would name a different file.
bool ConvertUtf8ToActiveCodePage(const std::string& utf8, std::string& text);

// The position of the first character c (a single-byte character) at or after from; npos when none.
inline size_t FindCharacter(const std::string& text, char c, size_t from = 0) {
  for (size_t at = from; at < text.size(); at += IsLeadByte(text[at]) ? 2 : 1) {
    if (text[at] == c) return at;
  }
  return std::string::npos;
}

// The position of the last character c (a single-byte character); npos when none. Searching from
// the end would take the second byte of a character such as 表 (95 5C in Japanese) for a "".
inline size_t FindLastCharacter(const std::string& text, char c) {
  size_t found = std::string::npos;
  for (size_t at = 0; at < text.size(); at += IsLeadByte(text[at]) ? 2 : 1) {
    if (text[at] == c) found = at;
  }
  return found;
}

// Whether the last character of text is c (a single-byte character).
inline bool EndsWithCharacter(const std::string& text, char c) {
  return !text.empty() && text.back() == c && FindLastCharacter(text, c) == text.size() - 1;
}

}  // namespace platform
