#include "PathSeparators.h"

std::string WithoutTrailingSeparators(const std::string& path) {
  const size_t end = path.find_last_not_of('\\');
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

std::string WithOneTrailingSeparator(const std::string& folder) { return WithoutTrailingSeparators(folder) + "\\"; }
