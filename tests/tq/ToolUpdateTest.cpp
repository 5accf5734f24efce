/*
 * Tests RunUpdateKIVTools, which copies MoxvElec45enu.dll from INSTALLDIR and MoxvEnumMap45enu.dll
 * from TarrowShared into KIV Resource Backup subfolders of KIVTOOLSFOLDER and then replaces each
 * library with its .uk file. Every host file holds distinct text, so the checks can tell
 * installed, tool and backup copies apart. The cases cover missing backup folders, a missing tool
 * file, repeated runs and libraries that cannot be replaced.
 */
#include "TqFixture.h"
#include "ToolUpdate.h"

class ToolUpdateTest : public TqFixture {
 protected:
  void SetUp() override {
    TqFixture::SetUp();
    // Each folder property ends with a backslash because file names are appended directly, as the
    // formatted paths in the log show.
    sim::SetProperty(session_, "INSTALLDIR", WindowsPath("install") + "\\");
    sim::SetProperty(session_, "TarrowShared", WindowsPath("shared") + "\\");
    sim::SetProperty(session_, "KIVTOOLSFOLDER", WindowsPath("kiv") + "\\");
    WriteHostFile("install/MoxvElec45enu.dll", "elec installed");
    WriteHostFile("install/MoxvElec45enu.dll.uk", "elec tool");
    WriteHostFile("shared/MoxvEnumMap45enu.dll", "map installed");
    WriteHostFile("shared/MoxvEnumMap45enu.dll.uk", "map tool");
  }
  // SetUp does not create these folders, so each test decides whether backups can be written.
  void MakeBackupFolders() const {
    std::filesystem::create_directories(Host("kiv/KIV Resource Backup/Tarrow Ductwise 2005"));
    std::filesystem::create_directories(Host("kiv/KIV Resource Backup/Tarrow Shared"));
  }
  std::string ElecBackup() const {
    return ReadHostFile("kiv/KIV Resource Backup/Tarrow Ductwise 2005/MoxvElec45enu.dll");
  }
  std::string MapBackup() const { return ReadHostFile("kiv/KIV Resource Backup/Tarrow Shared/MoxvEnumMap45enu.dll"); }
};

TEST_F(ToolUpdateTest, BacksUpBothLibrariesThenReplacesThemAndLogsOnlyItsSteps) {
  MakeBackupFolders();
  EXPECT_EQ(RunUpdateKIVTools(session_), ERROR_SUCCESS);
  EXPECT_EQ(ElecBackup(), "elec installed");
  EXPECT_EQ(MapBackup(), "map installed");
  EXPECT_EQ(ReadHostFile("install/MoxvElec45enu.dll"), "elec tool");
  EXPECT_EQ(ReadHostFile("shared/MoxvEnumMap45enu.dll"), "map tool");
  const std::string install = WindowsPath("install") + "\\";
  const std::string shared = WindowsPath("shared") + "\\";
  const std::string kiv = WindowsPath("kiv") + "\\";
  // Both backup path pairs are formatted before either replacement pair, showing the backups
  // precede the replacements; DataSize is the length of the KIVTOOLSFOLDER value.
  EXPECT_EQ(
      ReadLog(),
      "________________\r\ntqUpdateKIVTools\r\n"
      "  => Backing up KIV files and overwriting with KIV Tools files.\r\n"
      "    => Prop: KIVTOOLSFOLDER, DataSize: " +
          std::to_string(kiv.size()) + ", Value: " + kiv +
          "\r\n"
          "  => KIVTOOLSFOLDER = " +
          kiv +
          "\r\n"
          "    => msiString: \"[INSTALLDIR]MoxvElec45enu.dll\" formatted to: " +
          install +
          "MoxvElec45enu.dll\r\n"
          "    => msiString: \"[KIVTOOLSFOLDER]KIV Resource Backup\\Tarrow Ductwise 2005\\MoxvElec45enu.dll\" formatted to: " +
          kiv +
          "KIV Resource Backup\\Tarrow Ductwise 2005\\MoxvElec45enu.dll\r\n"
          "    => msiString: \"[TarrowShared]MoxvEnumMap45enu.dll\" formatted to: " +
          shared +
          "MoxvEnumMap45enu.dll\r\n"
          "    => msiString: \"[KIVTOOLSFOLDER]KIV Resource Backup\\Tarrow Shared\\MoxvEnumMap45enu.dll\" formatted to: " +
          kiv +
          "KIV Resource Backup\\Tarrow Shared\\MoxvEnumMap45enu.dll\r\n"
          "    => msiString: \"[INSTALLDIR]MoxvElec45enu.dll.uk\" formatted to: " +
          install +
          "MoxvElec45enu.dll.uk\r\n"
          "    => msiString: \"[INSTALLDIR]MoxvElec45enu.dll\" formatted to: " +
          install +
          "MoxvElec45enu.dll\r\n"
          "    => msiString: \"[TarrowShared]MoxvEnumMap45enu.dll.uk\" formatted to: " +
          shared +
          "MoxvEnumMap45enu.dll.uk\r\n"
          "    => msiString: \"[TarrowShared]MoxvEnumMap45enu.dll\" formatted to: " +
          shared + "MoxvEnumMap45enu.dll\r\n");
}

TEST_F(ToolUpdateTest, WithoutBackupFoldersTheLibrariesAreStillReplaced) {
  EXPECT_EQ(RunUpdateKIVTools(session_), ERROR_SUCCESS);
  // With no backup folder no backup appears, yet the action succeeds and still replaces both
  // libraries.
  EXPECT_EQ(ElecBackup(), "<missing>");
  EXPECT_EQ(ReadHostFile("install/MoxvElec45enu.dll"), "elec tool");
  EXPECT_EQ(ReadHostFile("shared/MoxvEnumMap45enu.dll"), "map tool");
}

TEST_F(ToolUpdateTest, AMissingToolFileLeavesItsLibraryAndItsBackup) {
  MakeBackupFolders();
  // Only the shared library loses its .uk file: that library stays as installed but is still
  // backed up, while the other library is replaced.
  std::filesystem::remove(Host("shared/MoxvEnumMap45enu.dll.uk"));
  RunUpdateKIVTools(session_);
  EXPECT_EQ(ReadHostFile("shared/MoxvEnumMap45enu.dll"), "map installed");
  EXPECT_EQ(MapBackup(), "map installed");
  EXPECT_EQ(ReadHostFile("install/MoxvElec45enu.dll"), "elec tool");
}

TEST_F(ToolUpdateTest, ASecondRunBacksUpTheAlreadyReplacedLibrary) {
  MakeBackupFolders();
  RunUpdateKIVTools(session_);
  RunUpdateKIVTools(session_);
  // The second run backs up the tool versions that the first run installed, overwriting the first
  // backups.
  EXPECT_EQ(ElecBackup(), "elec tool");
  EXPECT_EQ(MapBackup(), "map tool");
}

// Why a library stays: another process holds it, or it is read-only.
struct KeptLibrary {
  // Becomes the test name suffix through the generator below.
  const char* what;
  // True holds the file through the simulator; false makes it read-only on the host.
  bool held;
  // The error line the log must show after the failed replacement.
  const char* reason;
};

class KeptLibraryTest : public ToolUpdateTest, public ::testing::WithParamInterface<KeptLibrary> {};

TEST_P(KeptLibraryTest, IsBackedUpButNotReplacedAndTheLogSaysWhy) {
  MakeBackupFolders();
  const std::string library = WindowsPath("install") + "\\MoxvElec45enu.dll";
  if (GetParam().held) {
    sim::HoldFile(library);
  } else {
    // owner_read alone removes write permission, so the replacement is refused with error 5.
    std::filesystem::permissions(Host("install/MoxvElec45enu.dll"), std::filesystem::perms::owner_read);
  }
  EXPECT_EQ(RunUpdateKIVTools(session_), ERROR_SUCCESS);
  // The backup only reads the library, so it succeeds in both cases; the other library is still
  // replaced, and the action reports success.
  EXPECT_EQ(ElecBackup(), "elec installed");
  EXPECT_EQ(ReadHostFile("install/MoxvElec45enu.dll"), "elec installed");
  EXPECT_EQ(ReadHostFile("shared/MoxvEnumMap45enu.dll"), "map tool");
  EXPECT_NE(ReadLog().find("   !=> Could not replace " + library + " with " + library + ".uk\r\n     " +
                           GetParam().reason + "\r\n"),
            std::string::npos)
      << ReadLog();
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, KeptLibraryTest,
    ::testing::Values(
        KeptLibrary{"held", true,
                    "(error 32: The process cannot access the file because it is being used by another process.)"},
        KeptLibrary{"readonly", false, "(error 5: Access is denied.)"}),
    [](const ::testing::TestParamInfo<KeptLibrary>& kept) { return std::string(kept.param.what); });
