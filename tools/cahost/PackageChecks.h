// The mistakes a package makes with moxCabinet, zdDialog and tqCustom: each finding names the table,
// the row (its key) and the column, says what is wrong and how to fix it.
#pragma once

#include "PackageTables.h"

#include <string>
#include <vector>

struct CFinding {
  bool error = true;  // false: a warning, which does not fail the check
  std::string table;
  std::string row;
  std::string column;
  std::string message;
  std::string fix;
};

// A folder of the installation source: where the zdCabinet rows' Source folders lie. With a label,
// only the rows of that VolumeLabel are looked for there.
struct CMedium {
  std::string label;
  std::string folder;
};

std::vector<CFinding> CheckPackage(const CPackageTables& tables, const std::vector<CMedium>& media);

// The problems of one zdCabinet feature expression against the package's features, one text each.
std::vector<std::string> CheckFeatureExpression(const std::string& expression,
                                                const std::vector<std::string>& features);
