// The "\" at the end of a folder path, which the installer's properties and the registry hand over
// with none, one or several. A "\" is a character, not a byte: in a double-byte code page the second
// byte of a character can be 5C.
#pragma once

#include <string>

// The path without any "\" at its end ("" when it is made of them).
std::string WithoutTrailingSeparators(const std::string& path);
// The folder with exactly one "\" at its end.
std::string WithOneTrailingSeparator(const std::string& folder);
