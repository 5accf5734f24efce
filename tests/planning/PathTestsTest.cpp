#include "PathTests.h"
#include "PlanningFixture.h"

#include <fstream>

namespace {

struct PathCase {
  const char* path;
  const char* parent;
  const char* last;
};

template <size_t N>
void ExpectParentAndLast(const PathCase (&cases)[N]) {
  for (const PathCase& c : cases) {
    EXPECT_EQ(ParentFolderOf(c.path), c.parent) << c.path;
    EXPECT_EQ(LastPathComponent(c.path), c.last) << c.path;
  }
}

TEST(PathTexts, ParentAndLastComponent) {
  const PathCase cases[] = {
      {"C:\\a\\b\\", "C:\\a\\", "b"},
      {"C:\\a\\b", "C:\\a\\", "b"},
      {"C:\\a\\f.txt", "C:\\a\\", "f.txt"},
      {"C:\\a\\\\b\\\\", "C:\\a\\", "b"},
      {"C:\\x.cab", "C:\\", "x.cab"},
      {"C:\\", "C:", "C:"},
      {"C:", "C:", "C:"},
      {"name.cab", "name.cab", "name.cab"},
      {"\\\\server\\share\\dir\\f", "\\\\server\\share\\dir\\", "f"},
      {"\\\\\\", "", ""},
      {"", "", ""},
  };
  ExpectParentAndLast(cases);
}

// In Japanese (code page 932) 表 is 95 5C and ソ 83 5C: their second byte is no "\\".
TEST(PathTexts, ParentAndLastComponentWalkTwoByteCharacters) {
  const PathCase cases[] = {
      {"C:\\\x95\x5C\\", "C:\\", "\x95\x5C"},
      {"C:\\\x95\x5C", "C:\\", "\x95\x5C"},
      {"C:\\\x95\x5C\\\x83\x5C.txt", "C:\\\x95\x5C\\", "\x83\x5C.txt"},
      {"C:\\a\\\x83\x5C\\\\", "C:\\a\\", "\x83\x5C"},
  };
  sim::SetActiveCodePage(932);
  ExpectParentAndLast(cases);
  sim::SetActiveCodePage(1252);
  EXPECT_EQ(LastPathComponent("C:\\\x95\x5C"), "\x95") << "in Windows-1252 the same bytes end in a separator";
}

class PathTestsOnDrives : public PlanningFixture {
 protected:
  void SetUp() override {
    PlanningFixture::SetUp();
    std::filesystem::create_directories(host_ + "/fixed/folder");
    std::ofstream(host_ + "/fixed/folder/file.cab") << "data";
    std::filesystem::create_directories(host_ + "/disk2");
    sim::MapDrive("C:", host_ + "/fixed", platform::DriveKind::Fixed, "SYSTEM");
    sim::MapDrive("N:", host_ + "/fixed", platform::DriveKind::Remote, "SHARE");
    sim::MapDrive("D:", host_ + "/disk2", platform::DriveKind::CdRom, "DISK2");
    sim::MapDrive("R:", host_ + "/disk2", platform::DriveKind::Removable, "STICK");
  }
};

TEST_F(PathTestsOnDrives, FolderExistsEntersOnlyFoldersAndKeepsTheCurrentFolder) {
  ASSERT_TRUE(platform::SetCurrentFolder("C:\\"));
  const std::string before = platform::GetCurrentFolder();
  EXPECT_TRUE(FolderExists("C:\\folder"));
  EXPECT_TRUE(FolderExists("C:\\folder\\"));
  EXPECT_EQ(platform::GetCurrentFolder(), before);
  EXPECT_FALSE(FolderExists("C:\\folder\\file.cab"));
  EXPECT_FALSE(FolderExists("C:\\missing"));
  EXPECT_FALSE(FolderExists("Q:\\unmapped"));
  EXPECT_EQ(platform::GetCurrentFolder(), before);
}

TEST_F(PathTestsOnDrives, FileExistsOnlyForReadableFiles) {
  EXPECT_TRUE(FileExists("C:\\folder\\file.cab"));
  EXPECT_FALSE(FileExists("C:\\folder"));
  EXPECT_FALSE(FileExists("C:\\folder\\missing.cab"));
  EXPECT_FALSE(FileExists(""));
}

TEST_F(PathTestsOnDrives, RemovableLabelOnlyForCdRomAndRemovableDrives) {
  std::string label = "kept";
  EXPECT_FALSE(GetRemovableVolumeLabel("C:\\folder\\file.cab", label));
  EXPECT_FALSE(GetRemovableVolumeLabel("N:\\folder", label));
  EXPECT_FALSE(GetRemovableVolumeLabel("folder\\file.cab", label));
  EXPECT_EQ(label, "kept");

  EXPECT_TRUE(GetRemovableVolumeLabel("D:\\Content\\Library.cab", label));
  EXPECT_EQ(label, "DISK2");
  EXPECT_TRUE(GetRemovableVolumeLabel("R:\\x", label));
  EXPECT_EQ(label, "STICK");
}

TEST_F(PathTestsOnDrives, EmptyDriveKeepsTheEarlierLabel) {
  sim::SetMedia("E:", {});
  std::string label = "DISK1";
  EXPECT_TRUE(GetRemovableVolumeLabel("E:\\setup.exe", label));
  EXPECT_EQ(label, "DISK1");
}

}  // namespace
