#include "PathSeparators.h"

#include "CodePage.h"

std::string WithoutTrailingSeparators(const std::string& path) {
  std::string trimmed = path;
  while (platform::EndsWithCharacter(trimmed, '\\')) trimmed.pop_back();
  return trimmed;
}

std::string WithOneTrailingSeparator(const std::string& folder) { return WithoutTrailingSeparators(folder) + "\\"; }
