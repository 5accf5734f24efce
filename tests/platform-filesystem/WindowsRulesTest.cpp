// Rules of Windows' file system that the host would not apply by itself: hidden and system files
// that refuse truncation, device names, symbolic links and junctions, files held by another process.
#include "FileSystemTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filesystem_test {
namespace {

using platform::OPEN_BINARY;
using platform::OPEN_CREATE;
using platform::OPEN_READ_ONLY;
using platform::OPEN_TRUNCATE;
using platform::OPEN_WRITE_ONLY;

// Clearing OPEN_BINARY from this gives the text-mode writer used in the line-end test.
const int kCreateTruncate = OPEN_WRITE_ONLY | OPEN_CREATE | OPEN_TRUNCATE | OPEN_BINARY;
const int kPermissions = platform::PERMIT_READ | platform::PERMIT_WRITE;

// Like the Opens of the error tests but always shared; a successful handle is closed so it blocks
// no later step.
bool Opens(const std::string& path, int flags) {
  intptr_t handle = platform::OpenFileHandle(path, flags, kPermissions);
  if (handle == -1) return false;
  platform::CloseFileHandle(handle);
  return true;
}

TEST_F(FileSystemTest, HiddenAndSystemFilesRefuseTruncationUntilTheAttributeIsCleared) {
  // Each pass writes f.dat afresh and ends by deleting it, so the second attribute starts from the
  // same state.
  for (uint32_t attribute : {platform::ATTRIBUTE_HIDDEN, platform::ATTRIBUTE_SYSTEM}) {
    SCOPED_TRACE(attribute);
    WriteHostFile(Host("c/f.dat"), "old");
    // The archive bit is set alongside, so the refusal must hold for a combined attribute value,
    // not just for the bare one.
    ASSERT_TRUE(platform::SetPathAttributes("C:\\f.dat", attribute | platform::ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(Opens("C:\\f.dat", kCreateTruncate));
    // A copy over the file is refused as well, here with the file as its own source.
    EXPECT_FALSE(platform::CopyFileOver("C:\\f.dat", "C:\\f.dat"));
    EXPECT_TRUE(Opens("C:\\f.dat", OPEN_WRITE_ONLY | OPEN_BINARY)) << "writing without truncating is allowed";
    EXPECT_TRUE(Opens("C:\\f.dat", OPEN_READ_ONLY));
    // Still holding old shows that the refused truncations changed nothing.
    EXPECT_EQ(ReadHostFile(Host("c/f.dat")), "old");
    // ATTRIBUTE_NORMAL clears hidden or system; after that the same truncating open succeeds and
    // empties the file.
    ASSERT_TRUE(platform::SetPathAttributes("C:\\f.dat", platform::ATTRIBUTE_NORMAL));
    EXPECT_TRUE(Opens("C:\\f.dat", kCreateTruncate));
    EXPECT_EQ(ReadHostFile(Host("c/f.dat")), "");
    ASSERT_TRUE(platform::RemoveFile("C:\\f.dat"));
  }
}

TEST_F(FileSystemTest, DeviceNamesReachTheDeviceAndNameNoFileOrFolder) {
  // Device names match in any case and whatever follows them: an extension, a second extension, a
  // trailing space or a trailing dot.
  for (const char* name : {"CON", "nul.txt", "Aux.tar.gz", "COM1", "lpt9.dat", "PRN ", "con."}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("C:\\data\\") + name;
    std::filesystem::create_directories(Host("c/data"));
    intptr_t handle = platform::OpenFileHandle(path, kCreateTruncate, kPermissions);
    ASSERT_NE(handle, -1) << "the device opens";
    // All 5 bytes are reported as written, yet the check below finds nothing in the host folder.
    EXPECT_EQ(platform::WriteFileHandle(handle, "bytes", 5), 5);
    platform::CloseFileHandle(handle);
    EXPECT_TRUE(std::filesystem::is_empty(Host("c/data"))) << "no file was written";
    // The device name can be neither a folder nor the parent of one, carries no attributes and
    // cannot be deleted.
    EXPECT_FALSE(platform::MakeFolder(path));
    EXPECT_FALSE(platform::MakeFolder(path + "\\below"));
    EXPECT_EQ(platform::GetPathAttributes(path), platform::INVALID_ATTRIBUTES);
    EXPECT_FALSE(platform::RemoveFile(path));
  }
  // Names that only resemble devices: a longer word, ports 0 and 10, LPT without a number, NULL
  // instead of NUL, and a prefix before con. Each must create a host file of that name.
  for (const char* name : {"CONSOLE", "COM0", "COM10", "LPT", "NULL.txt", "xcon"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Opens(std::string("C:\\") + name, kCreateTruncate)) << "an ordinary name";
    EXPECT_TRUE(std::filesystem::exists(Host(std::string("c/") + name)));
  }
}

TEST_F(FileSystemTest, LinksReportTheReparsePointAndRemovingOneLeavesItsTarget) {
  std::filesystem::create_directories(Host("c/outside/kept"));
  WriteHostFile(Host("c/outside/file.txt"), "target");
  std::filesystem::create_directories(Host("c/deploy"));
  // A folder symbolic link on the host is what this test treats as the junction.
  std::filesystem::create_directory_symlink(Host("c/outside"), Host("c/deploy/junction"));
  std::filesystem::create_symlink(Host("c/outside/file.txt"), Host("c/deploy/link.txt"));

  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder("C:\\deploy", entries));
  // Only junction and link.txt are listed; the test takes junction as the first entry.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "junction");
  EXPECT_TRUE(entries[0].isFolder);
  EXPECT_NE(entries[0].attributes & platform::ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_NE(entries[1].attributes & platform::ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_NE(platform::GetPathAttributes("C:\\deploy\\junction") & platform::ATTRIBUTE_REPARSE_POINT, 0u);
  // The target folder itself carries no reparse point; only the link to it does.
  EXPECT_EQ(platform::GetPathAttributes("C:\\outside") & platform::ATTRIBUTE_REPARSE_POINT, 0u);

  // Attributes set through a link land on its target.
  ASSERT_TRUE(platform::SetPathAttributes("C:\\deploy\\link.txt", platform::ATTRIBUTE_HIDDEN));
  // Read back through the target's own path, the hidden attribute set through the link shows on
  // the file.
  EXPECT_EQ(platform::GetPathAttributes("C:\\outside\\file.txt"), platform::ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(platform::SetPathAttributes("C:\\deploy\\link.txt", platform::ATTRIBUTE_NORMAL));

  // Removing the link removes the link alone, even while its target holds something.
  EXPECT_TRUE(platform::RemoveEmptyFolder("C:\\deploy\\junction"));
  EXPECT_TRUE(platform::RemoveFile("C:\\deploy\\link.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(Host("c/deploy")));
  EXPECT_EQ(ReadHostFile(Host("c/outside/file.txt")), "target");
  EXPECT_TRUE(std::filesystem::exists(Host("c/outside/kept")));
}

TEST_F(FileSystemTest, AFileHeldByAnotherProcessCanBeReadButNotWrittenReplacedOrDeleted) {
  WriteHostFile(Host("c/Tools/Library.dll"), "loaded");
  WriteHostFile(Host("c/Tools/Library.dll.uk"), "new");
  // The hold is given in a different case from the file on the host and still applies to
  // Library.dll.
  sim::HoldFile("c:\\tools\\LIBRARY.DLL");

  EXPECT_TRUE(Opens("C:\\Tools\\Library.dll", OPEN_READ_ONLY));
  EXPECT_TRUE(platform::CanOpenForReading("C:\\Tools\\Library.dll"));
  EXPECT_FALSE(Opens("C:\\Tools\\Library.dll", kCreateTruncate));
  // A write-only open that does not truncate is refused too; only reading passes while the hold
  // lasts.
  EXPECT_FALSE(Opens("C:\\Tools\\Library.dll", OPEN_WRITE_ONLY));
  EXPECT_FALSE(platform::CopyFileOver("C:\\Tools\\Library.dll.uk", "C:\\Tools\\Library.dll"));
  EXPECT_FALSE(platform::RemoveFile("C:\\Tools\\Library.dll"));
  // The held file may still be the source of a copy, because that only reads it.
  EXPECT_TRUE(platform::CopyFileOver("C:\\Tools\\Library.dll", "C:\\Tools\\Backup.dll")) << "a backup reads it";
  EXPECT_EQ(ReadHostFile(Host("c/Tools/Library.dll")), "loaded");
  EXPECT_EQ(ReadHostFile(Host("c/Tools/Backup.dll")), "loaded");
}

TEST_F(FileSystemTest, FoldersStopAt247CharactersWhileFilesInThemReach259) {
  const std::string longest = "C:\\" + std::string(244, 'd');
  ASSERT_EQ(longest.size(), 247u);
  EXPECT_TRUE(platform::MakeFolder(longest));
  // 247 + 2 = 249 characters, over the folder limit.
  EXPECT_FALSE(platform::MakeFolder(longest + "\\e")) << "no room left for an 8.3 name below it";
  // 245 e after c:/ makes 248 characters before the trailing separator, one over the limit,
  // however the drive and separators are spelled; nothing is made on the host.
  EXPECT_FALSE(platform::MakeFolder("c:/" + std::string(245, 'e') + "\\"));
  EXPECT_FALSE(std::filesystem::exists(Host("c/" + std::string(245, 'e'))));
  // A deeper folder that exists already (made through the wide-character interface) takes files
  // whose full path stays below 260 characters.
  const std::string deeper(250, 'f');
  // Made on the host side, so the folder limit of the simulated calls does not apply.
  std::filesystem::create_directories(Host("c/" + deeper));
  // 3 + 250 + 1 + 5 = 259 characters, the longest full path accepted.
  EXPECT_TRUE(Opens("C:\\" + deeper + "\\a.txt", kCreateTruncate));
  // 3 + 250 + 1 + 10 = 264 characters, over 259.
  EXPECT_FALSE(Opens("C:\\" + deeper + "\\abcdef.txt", kCreateTruncate));
}

TEST_F(FileSystemTest, ARemovalOfAReadOnlyFolderIsRefusedEvenWhenItIsEmpty) {
  ASSERT_TRUE(platform::MakeFolder("C:\\Kept"));
  // The read-only attribute on a folder does not protect its entries, only the folder itself from
  // removal.
  ASSERT_TRUE(platform::SetPathAttributes("C:\\Kept", platform::ATTRIBUTE_READONLY));
  EXPECT_TRUE(Opens("C:\\Kept\\new.txt", kCreateTruncate)) << "its entries stay free to change";
  EXPECT_TRUE(platform::RemoveFile("C:\\Kept\\new.txt"));
  EXPECT_FALSE(platform::RemoveEmptyFolder("C:\\Kept"));
  EXPECT_TRUE(std::filesystem::exists(Host("c/Kept")));
  // With the attribute cleared, the same removal of the now empty folder succeeds.
  ASSERT_TRUE(platform::SetPathAttributes("C:\\Kept", platform::ATTRIBUTE_NORMAL));
  EXPECT_TRUE(platform::RemoveEmptyFolder("C:\\Kept"));
}

// The host's permission bits stand for the rights of the simulated user; a privileged host user
// (CI runs as root) must meet the same refusals as anyone else.
TEST_F(FileSystemTest, RightsAreCheckedWhoeverRunsTheSimulation) {
  WriteHostFile(Host("c/Locked/file.txt"), "kept");
  std::filesystem::create_directories(Host("c/Locked/sub"));
  // 0555 keeps the folder readable and enterable but not writable, so nothing can be created,
  // removed or copied in it, while file.txt keeps its own write right.
  ASSERT_EQ(::chmod(Host("c/Locked").c_str(), 0555), 0);
  EXPECT_FALSE(Opens("C:\\Locked\\new.txt", kCreateTruncate));
  EXPECT_FALSE(platform::AppendToFile("C:\\Locked\\new.log", "x"));
  // An empty name is how CreateUniqueFile reports that it made no file.
  EXPECT_EQ(platform::CreateUniqueFile("C:\\Locked", "DEP"), "");
  EXPECT_FALSE(platform::MakeFolder("C:\\Locked\\made"));
  EXPECT_FALSE(platform::RemoveFile("C:\\Locked\\file.txt"));
  EXPECT_FALSE(platform::RemoveEmptyFolder("C:\\Locked\\sub"));
  EXPECT_FALSE(platform::CopyFileOver("C:\\Locked\\file.txt", "C:\\Locked\\copy.txt"));
  EXPECT_TRUE(Opens("C:\\Locked\\file.txt", OPEN_WRITE_ONLY | OPEN_BINARY)) << "the file's own rights allow writing";
  std::vector<platform::FolderEntry> entries;
  EXPECT_TRUE(platform::ListFolder("C:\\Locked", entries));
  // file.txt and sub are listed, as reading the folder is still allowed.
  EXPECT_EQ(entries.size(), 2u);

  // 0333 takes away read but keeps write and execute, so only listing is meant to fail.
  ASSERT_EQ(::chmod(Host("c/Locked").c_str(), 0333), 0);
  EXPECT_FALSE(platform::ListFolder("C:\\Locked", entries)) << "a folder without read rights cannot be listed";
  // Restored so the steps below can reach file.txt through the folder.
  ASSERT_EQ(::chmod(Host("c/Locked").c_str(), 0755), 0);

  // 0200 leaves the owner writing alone, so reading is refused but writing is not.
  ASSERT_EQ(::chmod(Host("c/Locked/file.txt").c_str(), 0200), 0);
  EXPECT_FALSE(Opens("C:\\Locked\\file.txt", OPEN_READ_ONLY));
  EXPECT_FALSE(platform::CanOpenForReading("C:\\Locked\\file.txt"));
  EXPECT_TRUE(Opens("C:\\Locked\\file.txt", OPEN_WRITE_ONLY | OPEN_BINARY));
}

}  // namespace
}  // namespace filesystem_test

namespace filesystem_test {
namespace {

TEST_F(FileSystemTest, TextModeHandlesTranslateLineEndsAndBinaryOnesDoNot) {
  intptr_t text = platform::OpenFileHandle("C:\\text.txt", kCreateTruncate & ~OPEN_BINARY, kPermissions);
  ASSERT_NE(text, -1);
  // The count given, 4, is reported, though the host receives 6 bytes with each LF widened to CR
  // LF.
  EXPECT_EQ(platform::WriteFileHandle(text, "a\nb\n", 4), 4);
  platform::CloseFileHandle(text);
  EXPECT_EQ(ReadHostFile(Host("c/text.txt")), "a\r\nb\r\n");

  intptr_t binary = platform::OpenFileHandle("C:\\binary.bin", kCreateTruncate, kPermissions);
  ASSERT_NE(binary, -1);
  EXPECT_EQ(platform::WriteFileHandle(binary, "a\nb\r\n", 5), 5);
  platform::CloseFileHandle(binary);
  EXPECT_EQ(ReadHostFile(Host("c/binary.bin")), "a\nb\r\n");

  // Read in text mode, a binary file loses its CRs before LFs, also across two reads.
  WriteHostFile(Host("c/data.bin"), "x\r\ny\r\nz\rw");
  // No OPEN_BINARY, so this read is in text mode.
  intptr_t reader = platform::OpenFileHandle("C:\\data.bin", OPEN_READ_ONLY, 0);
  ASSERT_NE(reader, -1);
  char buffer[16] = {};
  std::string read;
  // With 5-byte reads taking the 9 raw bytes in order, the first read ends on the CR after y and
  // the next begins with its LF; the pair must still become one LF, while the CR before w, having
  // no LF, stays.
  for (int count = 0; (count = platform::ReadFileHandle(reader, buffer, 5)) > 0;) read.append(buffer, count);
  platform::CloseFileHandle(reader);
  EXPECT_EQ(read, "x\ny\nz\rw");

  // A Ctrl-Z ends a text-mode read for good; a binary read goes past it.
  WriteHostFile(Host("c/cab.bin"), std::string("MSCF\x1A\r\nrest", 11));
  // int{OPEN_READ_ONLY} gives both list elements the type int, the type of the combined flags.
  for (int flags : {int{OPEN_READ_ONLY}, OPEN_READ_ONLY | OPEN_BINARY}) {
    intptr_t handle = platform::OpenFileHandle("C:\\cab.bin", flags, 0);
    ASSERT_NE(handle, -1);
    read.clear();
    for (int count = 0; (count = platform::ReadFileHandle(handle, buffer, 3)) > 0;) read.append(buffer, count);
    platform::CloseFileHandle(handle);
    // In text mode the reads stop at the Ctrl-Z after the four leading bytes and return no more
    // after it; in binary mode all 11 bytes come back.
    EXPECT_EQ(read, flags == OPEN_READ_ONLY ? std::string("MSCF") : std::string("MSCF\x1A\r\nrest", 11));
  }
}

TEST_F(FileSystemTest, AnUnsharedHandleRefusesEveryOtherOpenUntilItCloses) {
  WriteHostFile(Host("c/key.txt"), "old");
  intptr_t shared = platform::OpenFileHandle("C:\\key.txt", OPEN_READ_ONLY, 0);
  ASSERT_NE(shared, -1);
  // A shared open, even one only for reading, makes an unshared open of the same file fail; the
  // path spelled in another case still names key.txt.
  EXPECT_EQ(platform::OpenFileHandleUnshared("c:\\KEY.TXT", kCreateTruncate, kPermissions), -1)
      << "the file is open elsewhere";
  EXPECT_FALSE(platform::RemoveFile("C:\\key.txt")) << "an open file cannot be deleted";
  platform::CloseFileHandle(shared);

  // Once the shared handle is closed, the unshared open succeeds and truncates key.txt.
  intptr_t unshared = platform::OpenFileHandleUnshared("C:\\key.txt", kCreateTruncate, kPermissions);
  ASSERT_NE(unshared, -1);
  // While the unshared handle is open, every other access fails, reading and copying included.
  EXPECT_FALSE(Opens("C:\\key.txt", OPEN_READ_ONLY));
  EXPECT_FALSE(platform::CanOpenForReading("C:\\key.txt"));
  EXPECT_FALSE(platform::CopyFileOver("C:\\key.txt", "C:\\copy.txt"));
  platform::CloseFileHandle(unshared);
  // After the unshared handle closes, an ordinary read open succeeds again.
  EXPECT_TRUE(Opens("C:\\key.txt", OPEN_READ_ONLY));
}

}  // namespace
}  // namespace filesystem_test
