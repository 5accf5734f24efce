// Drive kinds, volume labels and the disks of removable and CD-ROM drives.
#include "FileSystemTestSupport.h"

namespace filesystem_test {
namespace {

using platform::DriveKind;

TEST_F(FileSystemTest, DrivesReportTheirKindAndLabel) {
  sim::MapDrive("E:", Host("e"), DriveKind::Removable, "STICK");
  sim::MapDrive("n:", Host("n"), DriveKind::Remote, "");
  sim::MapDrive("R:", Host("r"), DriveKind::RamDisk, "RAM");
  sim::MapDrive("\\\\srv\\Share", Host("s"), DriveKind::Remote, "SHARED");
  sim::SetMedia("F:", {{Host("disk1"), "DISK1"}});

  struct Case {
    const char* root;
    DriveKind kind;
    bool hasLabel;
    const char* label;
  };
  const std::vector<Case> cases = {
      {"C:", DriveKind::Fixed, true, "SYSTEM"},
      {"c:\\", DriveKind::Fixed, true, "SYSTEM"},
      {"C:/", DriveKind::Fixed, true, "SYSTEM"},
      {"E:", DriveKind::Removable, true, "STICK"},
      {"N:", DriveKind::Remote, true, ""},
      {"R:\\", DriveKind::RamDisk, true, "RAM"},
      {"F:", DriveKind::CdRom, true, "DISK1"},
      {"\\\\SRV\\share", DriveKind::Remote, true, "SHARED"},
      {"\\\\srv\\share\\", DriveKind::Remote, true, "SHARED"},
      {"Q:", DriveKind::NoRoot, false, "untouched"},
      {"C:\\dir", DriveKind::NoRoot, true, "SYSTEM"},
      {"\\\\srv\\other", DriveKind::NoRoot, false, "untouched"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::GetDriveKind(c.root), c.kind) << c.root;
    std::string label = "untouched";
    if (c.kind == DriveKind::NoRoot && c.hasLabel) continue;  // not a root: the label is not asked
    EXPECT_EQ(platform::GetVolumeLabel(c.root, label), c.hasLabel) << c.root;
    EXPECT_EQ(label, c.label) << c.root;
  }
}

TEST_F(FileSystemTest, MediaAdvanceThroughTheirDisksIncludingNoDisk) {
  WriteHostFile(Host("disk1/setup.cab"), "one");
  WriteHostFile(Host("disk2/data2.cab"), "two");
  sim::MapDrive("D:", "", DriveKind::CdRom, "");
  sim::SetMedia("D:", {{Host("disk1"), "DISK1"}, {"", ""}, {Host("disk2"), "DISK2"}});
  sim::MapDrive("E:", Host("e"), DriveKind::Removable, "FIXEDSTICK");

  std::string label;
  ASSERT_TRUE(platform::GetVolumeLabel("D:", label));
  EXPECT_EQ(label, "DISK1");
  EXPECT_TRUE(platform::CanOpenForReading("D:\\SETUP.CAB"));

  sim::AdvanceMedia();  // the drive is empty now
  label = "earlier";
  EXPECT_FALSE(platform::GetVolumeLabel("D:", label));
  EXPECT_EQ(label, "earlier");
  EXPECT_EQ(platform::GetDriveKind("D:"), DriveKind::CdRom);
  EXPECT_FALSE(platform::CanOpenForReading("D:\\setup.cab"));
  EXPECT_EQ(sim::HostPathOf("D:\\setup.cab"), "");

  sim::AdvanceMedia();
  ASSERT_TRUE(platform::GetVolumeLabel("D:\\", label));
  EXPECT_EQ(label, "DISK2");
  EXPECT_TRUE(platform::CanOpenForReading("D:\\data2.cab"));
  EXPECT_FALSE(platform::CanOpenForReading("D:\\setup.cab"));

  sim::AdvanceMedia();  // no further disk: the last one stays in the drive
  ASSERT_TRUE(platform::GetVolumeLabel("D:", label));
  EXPECT_EQ(label, "DISK2");
  ASSERT_TRUE(platform::GetVolumeLabel("E:", label));
  EXPECT_EQ(label, "FIXEDSTICK");

  sim::SetMedia("D:", {});  // an empty sequence is a drive without a disk
  EXPECT_FALSE(platform::GetVolumeLabel("D:", label));
}

TEST_F(FileSystemTest, ResetForgetsMappingsAndMediaAndRestoresDefaults) {
  sim::SetMedia("D:", {{Host("disk1"), "DISK1"}});
  sim::MapDrive("C:", Host("other"), DriveKind::Removable, "OTHER");  // a later mapping replaces the first
  EXPECT_EQ(platform::GetDriveKind("C:"), DriveKind::Removable);
  EXPECT_EQ(sim::HostPathOf("C:\\x"), Host("other/x"));
  sim::SetTempFolder("C:\\T\\");
  sim::ResetFileSystem();
  EXPECT_EQ(platform::GetDriveKind("C:"), DriveKind::NoRoot);
  EXPECT_EQ(platform::GetDriveKind("D:"), DriveKind::NoRoot);
  EXPECT_EQ(platform::GetDriveKind("Z:\\"), DriveKind::Fixed);
  EXPECT_NE(platform::GetTempFolder(), "C:\\T\\");
  EXPECT_EQ(platform::GetCurrentFolder().compare(0, 3, "Z:\\"), 0);
}

}  // namespace
}  // namespace filesystem_test
