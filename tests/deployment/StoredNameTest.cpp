// Which stored names the driver writes below the target folder, and as which relative path.
#include "ExtractionDriver.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
  const char* stored;
  const char* relative;  // nullptr: refused
};

const NameCase NAME_CASES[] = {
    {"f.txt", "f.txt"},
    {"sub\\deep\\f.txt", "sub\\deep\\f.txt"},
    {"sub/deep/f.txt", "sub\\deep\\f.txt"},
    {"sub\\\\f.txt", "sub\\f.txt"},
    {".\\f.txt", "f.txt"},
    {"relative/../path", "path"},
    {"a\\b\\..\\..\\c", "c"},
    {"..file", "..file"},
    {"name..txt", "name..txt"},
    {"\xc0\xaf"
     "absolute"
     "\xc0\xaf"
     "path",
     "\xc0\xaf"
     "absolute"
     "\xc0\xaf"
     "path"},
    // Absolute, rooted, drive-bearing or share names.
    {"/absolute/path", nullptr},
    {"\\absolute\\path", nullptr},
    {"\\\\server\\share\\f.txt", nullptr},
    {"//server/share/f.txt", nullptr},
    {"C:\\Windows\\f.txt", nullptr},
    {"C:f.txt", nullptr},
    {"sub\\C:\\f.txt", nullptr},
    {"f.txt:stream", nullptr},
    // Climbing out through "..".
    {"..\\f.txt", nullptr},
    {"../relative/path", nullptr},
    {"relative/../../path", nullptr},
    {"a\\..\\..\\f.txt", nullptr},
    {"innocuous\xc0\x80/../../relative/path", nullptr},
    // Names that denote the folder itself or hide a parent behind dots and spaces.
    {"", nullptr},
    {"/", nullptr},
    {"\\\\\\\\", nullptr},
    {".", nullptr},
    {"sub\\..", nullptr},
    {"...\\f.txt", nullptr},
    {".. \\f.txt", nullptr},
    {" \\f.txt", nullptr},
    // device names, which Windows never takes for a file or a folder
    {"CON", nullptr},
    {"sub\\nul.txt", nullptr},
    {"Aux.tar.gz", nullptr},
    {"com1", nullptr},
    {"LPT9.dat", nullptr},
    {"prn .txt", nullptr},
    {"con.\\f.txt", nullptr},
    {"COM0.txt", "COM0.txt"},
    {"CONSOLE.txt", "CONSOLE.txt"},
    {"nullable\\lpt10", "nullable\\lpt10"},
};

TEST(StoredName, OnlyNamesInsideTheTargetFolderAreKept) {
  for (const NameCase& nameCase : NAME_CASES) {
    std::string relative = "left over";
    const bool kept = GetContainedRelativePath(nameCase.stored, relative);
    if (nameCase.relative == nullptr) {
      EXPECT_FALSE(kept) << nameCase.stored << " -> " << relative;
      EXPECT_EQ(relative, "") << nameCase.stored;
    } else {
      EXPECT_TRUE(kept) << nameCase.stored;
      EXPECT_EQ(relative, nameCase.relative) << nameCase.stored;
    }
  }
}

}  // namespace
