// Windows path texts onto host paths: drives, shares, case-insensitive names, both separators,
// relative paths, and the temporary and current folders.
#include "FileSystemTestSupport.h"

#include <sys/stat.h>

#include <algorithm>

namespace filesystem_test {
namespace {

class PathMappingTest : public FileSystemTest {
 protected:
  void SetUp() override {
    FileSystemTest::SetUp();
    WriteHostFile(Host("c/Program Files/Mox/Data.BIN"), "data");
    std::filesystem::create_directories(Host("share/Dir"));
    sim::MapDrive("\\\\Server\\Share", Host("share"), platform::DriveKind::Remote, "SHARE");
  }
};

TEST_F(PathMappingTest, MapsDrivesSharesAndExistingNamesIgnoringCase) {
  struct Case {
    std::string windows;
    std::string host;  // below the scratch folder; "" when the path must map nowhere
  };
  const std::vector<Case> cases = {
      {"C:\\Program Files\\Mox\\Data.BIN", "c/Program Files/Mox/Data.BIN"},
      {"c:/PROGRAM FILES/mox/data.bin", "c/Program Files/Mox/Data.BIN"},
      {"C:\\program files\\MOX\\New Folder\\New.txt", "c/Program Files/Mox/New Folder/New.txt"},
      {"C:\\Program Files\\.\\Mox\\..\\Mox\\\\data.bin", "c/Program Files/Mox/Data.BIN"},
      {"C:\\..\\..\\program files", "c/Program Files"},
      {"C:\\Program Files\\Mox. ", "c/Program Files/Mox"},
      {"C:\\", "c"},
      {"C:", "c"},
      {"Program Files/Mox", "c/Program Files/Mox"},
      {"\\program files", "c/Program Files"},
      {"\\\\Server\\Share\\Dir\\f.txt", "share/Dir/f.txt"},
      {"\\\\SERVER\\share\\dir", "share/Dir"},
      {"//server/share", "share"},
      {"", ""},
      {"Q:\\x", ""},
      {"\\\\Other\\Share\\x", ""},
      {"\\\\Server", ""},
      {"C:\\a<b", ""},
      {"C:\\dir\\what?.txt", ""},
      {"C:\\dir\\a|b", ""},
      {"C:\\x\\y:z", ""},
      {"C:\\" + std::string(257, 'n'), ""},
  };
  for (const Case& c : cases) {
    std::string expected = c.host.empty() ? std::string() : Host(c.host);
    EXPECT_EQ(sim::HostPathOf(c.windows), expected) << c.windows;
  }
  // The longest full path Windows accepts is 259 characters.
  EXPECT_EQ(sim::HostPathOf("C:\\" + std::string(256, 'n')), Host("c/" + std::string(256, 'n')));
}

// Lookups remember what a folder holds; whatever changes it afterwards, on the host or through the
// simulated calls, must show in the next lookup.
TEST_F(PathMappingTest, NamesIgnoringCaseFollowEveryChangeOfTheFolder) {
  namespace fs = std::filesystem;
  WriteHostFile(Host("c/Many/Old.txt"), "");
  const std::string wanted = "C:\\many\\new.TXT";
  EXPECT_EQ(sim::HostPathOf(wanted), Host("c/Many/new.TXT")) << "a name not there keeps its case";

  WriteHostFile(Host("c/Many/New.Txt"), "");
  EXPECT_EQ(sim::HostPathOf(wanted), Host("c/Many/New.Txt")) << "created on the host";
  WriteHostFile(Host("c/Many/NEW.txt"), "");
  EXPECT_EQ(sim::HostPathOf(wanted), Host("c/Many/NEW.txt")) << "of two spellings the byte-wise smaller";
  fs::rename(Host("c/Many/NEW.txt"), Host("c/Many/Renamed.txt"));
  EXPECT_EQ(sim::HostPathOf(wanted), Host("c/Many/New.Txt")) << "renamed away";
  EXPECT_EQ(sim::HostPathOf("C:\\MANY\\renamed.TXT"), Host("c/Many/Renamed.txt")) << "renamed to";
  fs::remove(Host("c/Many/New.Txt"));
  EXPECT_EQ(sim::HostPathOf(wanted), Host("c/Many/new.TXT")) << "removed";

  const intptr_t made = platform::OpenFileHandle(
      "C:\\Many\\Made.Dat", platform::OPEN_CREATE | platform::OPEN_WRITE_ONLY, platform::PERMIT_WRITE);
  ASSERT_NE(made, -1);
  platform::CloseFileHandle(made);
  EXPECT_EQ(sim::HostPathOf("c:\\many\\MADE.DAT"), Host("c/Many/Made.Dat")) << "created by a simulated call";
  ASSERT_TRUE(platform::RemoveFile("C:\\MANY\\made.dat"));
  EXPECT_EQ(sim::HostPathOf("c:\\many\\MADE.DAT"), Host("c/Many/MADE.DAT")) << "deleted by a simulated call";

  fs::create_symlink(Host("c/Many"), Host("c/Link"));
  EXPECT_EQ(sim::HostPathOf("C:\\link\\OLD.TXT"), Host("c/Link/Old.txt")) << "the folder under another name";
  fs::remove_all(Host("c/Many"));
  WriteHostFile(Host("c/Many/Again.TXT"), "");
  EXPECT_EQ(sim::HostPathOf("C:\\many\\old.txt"), Host("c/Many/old.txt")) << "the folder made again";
  EXPECT_EQ(sim::HostPathOf("C:\\many\\again.txt"), Host("c/Many/Again.TXT")) << "the folder made again";
}

// Names match whatever the case of any letter of the active code page, not of ASCII alone: the accented
// ones of Windows-1252, the Cyrillic ones of Windows-1251, and in Japanese the full-width Latin, Greek
// and Cyrillic letters, each two bytes. A letter whose capital the code page lacks stays itself.
TEST_F(PathMappingTest, ExistingNamesMatchIgnoringTheCaseOfEveryLetterOfTheCodePage) {
  struct Case {
    unsigned codePage;
    std::string existing;
    std::string looked;
    bool same;
  };
  const std::vector<Case> cases = {
      {1252, "\xC9t\xE9", "\xE9T\xC9", true},                // Été, éTÉ
      {1252, "\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF", true},  // ŠŒŽŸ, šœžÿ
      {1252, "\xDE\xD0", "\xFE\xF0", true},                  // ÞÐ, þð
      {1252, "\xD7", "\xF7", false},                         // ×, ÷
      {1252, "\xDF", "SS", false},                           // ß
      {1252, "\xB5", "\xCC", false},                         // µ, Ì
      {1251, "\xDF\xA8", "\xFF\xB8", true},                  // ЯЁ, яё
      {1251, "\xC9", "\xE9", true},                          // Й, й
      {932, "\x82\x60", "\x82\x81", true},                   // Ａ, ａ
      {932, "\x83\x9F", "\x83\xBF", true},                   // Α, α
      {932, "\x84\x40", "\x84\x70", true},                   // А, а (Cyrillic)
      {932, "Ab", "aB", true},
      {932, "\x83\x41", "\xB1", false},  // ア, half-width ｱ
      {1254, "I", "\xFD", false},        // I, dotless ı
  };
  for (size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    const std::string folder = "c/Names" + std::to_string(index) + "/";
    std::filesystem::create_directories(Host(folder + c.existing));
    sim::SetActiveCodePage(c.codePage);
    const std::string found = sim::HostPathOf("C:\\Names" + std::to_string(index) + "\\" + c.looked);
    sim::SetActiveCodePage(1252);
    EXPECT_EQ(found, Host(folder + (c.same ? c.existing : c.looked))) << c.codePage << " " << c.looked;
  }
}

// The names of a folder already looked into are folded afresh when the code page changes: ÿ of
// Windows-1252 is я of Windows-1251, whose capital Я is ß of Windows-1252.
TEST_F(PathMappingTest, FoldingFollowsAChangeOfTheCodePage) {
  std::filesystem::create_directories(Host("c/Names/\xFF"));
  EXPECT_EQ(sim::HostPathOf("C:\\Names\\\xDF"), Host("c/Names/\xDF"));
  sim::SetActiveCodePage(1251);
  const std::string found = sim::HostPathOf("C:\\Names\\\xDF");
  sim::SetActiveCodePage(1252);
  EXPECT_EQ(found, Host("c/Names/\xFF"));
}

// In Japanese (code page 932) the second byte of a character can be a "\\" (表 95 5C), a "|" (ポ 83 7C)
// or a lower-case letter (ヂ 83 61, beside ア 83 41): each is part of its character, which Windows
// neither splits, refuses nor folds onto another.
TEST_F(PathMappingTest, TwoByteCharactersAreNeitherSplitRefusedNorFolded) {
  sim::SetActiveCodePage(932);
  const std::string hyou = "\x95\x5C", po = "\x83\x7C", a = "\x83\x41", dji = "\x83\x61";
  const std::string hostHyou = sim::HostPathOf("C:\\" + hyou + "\\f.txt");
  const std::string hostPo = sim::HostPathOf("C:\\" + po + ".txt");
  std::filesystem::create_directories(Host("c/" + a));
  const std::string hostDji = sim::HostPathOf("C:\\" + dji);
  const std::string hostLowerA = sim::HostPathOf("C:\\a");
  sim::SetActiveCodePage(1252);
  EXPECT_EQ(hostHyou, Host("c/" + hyou + "/f.txt"));
  EXPECT_EQ(hostPo, Host("c/" + po + ".txt"));
  EXPECT_EQ(hostDji, Host("c/" + dji)) << "ヂ is not ア";
  EXPECT_EQ(hostLowerA, Host("c/a"));
}

TEST_F(PathMappingTest, HostRootIsDriveZUntilMappedOtherwise) {
  std::string windows = "Z:" + Host("c/Program Files");
  std::replace(windows.begin(), windows.end(), '/', '\\');
  EXPECT_EQ(sim::HostPathOf(windows), Host("c/Program Files"));
  EXPECT_EQ(platform::GetDriveKind("Z:"), platform::DriveKind::Fixed);
  sim::MapDrive("Z:", Host("share"), platform::DriveKind::Fixed, "");
  EXPECT_EQ(sim::HostPathOf("Z:\\dir"), Host("share/Dir"));
}

TEST_F(PathMappingTest, CurrentFolderResolvesRelativePathsAndRefusesWhatCannotBeEntered) {
  ASSERT_TRUE(platform::SetCurrentFolder("c:/program files\\"));
  EXPECT_EQ(platform::GetCurrentFolder(), "C:\\program files");
  EXPECT_EQ(sim::HostPathOf("Mox\\data.bin"), Host("c/Program Files/Mox/Data.BIN"));
  EXPECT_EQ(sim::HostPathOf("C:Mox"), Host("c/Program Files/Mox"));
  EXPECT_EQ(sim::HostPathOf("..\\Program Files"), Host("c/Program Files"));
  EXPECT_EQ(sim::HostPathOf("\\"), Host("c"));

  std::filesystem::create_directories(Host("c/Locked"));
  ASSERT_EQ(::chmod(Host("c/Locked").c_str(), 0600), 0);
  for (const char* refused : {"C:\\Program Files\\Mox\\Data.BIN", "C:\\Missing", "C:\\Locked", "Q:\\", ""}) {
    EXPECT_FALSE(platform::SetCurrentFolder(refused)) << refused;
    EXPECT_EQ(platform::GetCurrentFolder(), "C:\\program files") << refused;
  }

  ASSERT_TRUE(platform::SetCurrentFolder("\\\\Server\\Share\\Dir"));
  EXPECT_EQ(sim::HostPathOf("f.txt"), Host("share/Dir/f.txt"));
  ASSERT_TRUE(platform::SetCurrentFolder("C:\\"));
  EXPECT_EQ(platform::GetCurrentFolder(), "C:\\");
}

TEST_F(PathMappingTest, TemporaryFolderIsReportedExactlyAsSet) {
  for (const char* folder : {"C:\\Temp\\", "C:\\Temp\\\\", "C:\\Temp", ""}) {
    sim::SetTempFolder(folder);
    EXPECT_EQ(platform::GetTempFolder(), folder);
  }
  sim::ResetFileSystem();
  std::string temp = platform::GetTempFolder();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_EQ(sim::HostPathOf(temp), std::filesystem::temp_directory_path().string());
}

}  // namespace
}  // namespace filesystem_test
