// The system error code each failing file-system call leaves, as Windows gives it for the same
// situation, and Windows' text for it.
#include "FileSystemTestSupport.h"
#include "SystemError.h"

#include <functional>

namespace filesystem_test {
namespace {

using platform::OPEN_BINARY;
using platform::OPEN_CREATE;
using platform::OPEN_EXCLUSIVE;
using platform::OPEN_READ_ONLY;
using platform::OPEN_TRUNCATE;
using platform::OPEN_WRITE_ONLY;

// The same permission argument goes with every open in this file, so the cases differ only in
// their flags and in what their preparation lays out.
const int kPermissions = platform::PERMIT_READ | platform::PERMIT_WRITE;
// Opens for binary writing, creating the file or cutting an existing one to zero length; a case
// using it fails only through the missing folder, refused name, write bits, hold or existing file
// that the case arranges.
const int kCreate = OPEN_WRITE_ONLY | OPEN_CREATE | OPEN_TRUNCATE | OPEN_BINARY;

// True when the open succeeded (the handle is closed again).
bool Opens(const std::string& path, int flags, bool unshared = false) {
  // With unshared set, the open goes through OpenFileHandleUnshared; the sharing-violation case
  // needs this to try an unshared open while an ordinary one is still held.
  const intptr_t handle = unshared ? platform::OpenFileHandleUnshared(path, flags, kPermissions)
                                   : platform::OpenFileHandle(path, flags, kPermissions);
  // -1 is the failed handle; nothing else is called before returning, so LastSystemError still
  // holds what the open left.
  if (handle == -1) return false;
  // Closing a successful handle keeps it from standing in the way of a later open or delete of the
  // same file.
  platform::CloseFileHandle(handle);
  return true;
}

// Only the three write bits are removed; read and execute bits stay. On a file this stops writing,
// and on a folder it stops entries being created or removed in it.
void RemoveWriteBits(const std::string& hostPath) {
  using std::filesystem::perms;
  std::filesystem::permissions(hostPath, perms::owner_write | perms::group_write | perms::others_write,
                               std::filesystem::perm_options::remove);
}

// One refusal to check: what to lay out on the host, the call that must fail, and the code that
// call must leave.
struct CFailureCase {
  const char* what;
  // Null when an empty drive is enough; the loop then skips preparation.
  std::function<void(const std::string& root)> prepare;  // lays out the host folder behind C:
  std::function<bool()> call;                            // false when the call failed, as it must
  // Compared with LastSystemError once call has returned false.
  uint32_t code;
};

TEST_F(FileSystemTest, EachRefusalLeavesTheCodeWindowsGives) {
  const std::string deepFolder = "C:\\" + std::string(245, 'd');  // 248 characters, one too many for a folder
  const CFailureCase cases[] = {
      {"missing file", nullptr, [] { return Opens("C:\\absent.txt", OPEN_READ_ONLY); },
       platform::SYSTEM_FILE_NOT_FOUND},
      {"file in a missing folder", nullptr, [] { return Opens("C:\\absent\\f.txt", kCreate); },
       platform::SYSTEM_PATH_NOT_FOUND},
      {"drive that does not exist", nullptr, [] { return Opens("Q:\\f.txt", OPEN_READ_ONLY); },
       platform::SYSTEM_PATH_NOT_FOUND},
      {"name with a character Windows refuses", nullptr, [] { return Opens("C:\\a<b.txt", kCreate); },
       platform::SYSTEM_INVALID_NAME},
      {"folder opened as a file", [](const std::string& root) { std::filesystem::create_directory(root + "/dir"); },
       [] { return Opens("C:\\dir", OPEN_READ_ONLY); }, platform::SYSTEM_ACCESS_DENIED},
      {"read-only file opened for writing",
       [](const std::string& root) {
         // The content is written before the write bits go, since writing it afterwards would
         // itself be refused.
         WriteHostFile(root + "/ro.txt", "kept");
         RemoveWriteBits(root + "/ro.txt");
       },
       [] { return Opens("C:\\ro.txt", kCreate); }, platform::SYSTEM_ACCESS_DENIED},
      {"new file in a folder the user may not write",
       [](const std::string& root) {
         std::filesystem::create_directory(root + "/locked");
         RemoveWriteBits(root + "/locked");
       },
       [] { return Opens("C:\\locked\\new.txt", kCreate); }, platform::SYSTEM_ACCESS_DENIED},
      {"file another process holds, opened for writing",
       [](const std::string& root) {
         WriteHostFile(root + "/held.txt", "held");
         // Marks the file as held by another process, so an open for writing meets a sharing
         // violation rather than a rights refusal.
         sim::HoldFile("C:\\held.txt");
       },
       [] { return Opens("C:\\held.txt", kCreate); }, platform::SYSTEM_SHARING_VIOLATION},
      {"unshared open of a file open elsewhere",
       [](const std::string& root) { WriteHostFile(root + "/open.txt", "open"); },
       [] {
         // This shared read handle stays open across the unshared attempt and is closed only
         // afterwards; the case returns the unshared open's result alone.
         const intptr_t first = platform::OpenFileHandle("C:\\open.txt", OPEN_READ_ONLY, kPermissions);
         const bool opened = Opens("C:\\open.txt", OPEN_READ_ONLY, true);
         platform::CloseFileHandle(first);
         return opened;
       },
       platform::SYSTEM_SHARING_VIOLATION},
      {"exclusive creation of an existing file",
       [](const std::string& root) { WriteHostFile(root + "/there.txt", "there"); },
       [] { return Opens("C:\\there.txt", kCreate | OPEN_EXCLUSIVE); }, platform::SYSTEM_FILE_EXISTS},
      {"copy over a read-only file",
       [](const std::string& root) {
         WriteHostFile(root + "/source.txt", "new");
         WriteHostFile(root + "/target.txt", "old");
         RemoveWriteBits(root + "/target.txt");
       },
       [] { return platform::CopyFileOver("C:\\source.txt", "C:\\target.txt"); }, platform::SYSTEM_ACCESS_DENIED},
      {"copy over a file another process holds",
       [](const std::string& root) {
         WriteHostFile(root + "/source.txt", "new");
         WriteHostFile(root + "/target.txt", "old");
         sim::HoldFile("C:\\target.txt");
       },
       [] { return platform::CopyFileOver("C:\\source.txt", "C:\\target.txt"); }, platform::SYSTEM_SHARING_VIOLATION},
      {"copy of a missing file", nullptr, [] { return platform::CopyFileOver("C:\\absent.txt", "C:\\copy.txt"); },
       platform::SYSTEM_FILE_NOT_FOUND},
      {"delete a file that is open", [](const std::string& root) { WriteHostFile(root + "/busy.txt", "busy"); },
       [] {
         const intptr_t handle = platform::OpenFileHandle("C:\\busy.txt", OPEN_READ_ONLY, kPermissions);
         // The delete is tried while the read handle is still open, and the handle is closed only
         // after the result is taken.
         const bool removed = platform::RemoveFile("C:\\busy.txt");
         platform::CloseFileHandle(handle);
         return removed;
       },
       platform::SYSTEM_SHARING_VIOLATION},
      {"delete a read-only file",
       [](const std::string& root) {
         WriteHostFile(root + "/ro.txt", "kept");
         RemoveWriteBits(root + "/ro.txt");
       },
       [] { return platform::RemoveFile("C:\\ro.txt"); }, platform::SYSTEM_ACCESS_DENIED},
      {"folder that exists", [](const std::string& root) { std::filesystem::create_directory(root + "/dir"); },
       [] { return platform::MakeFolder("C:\\dir"); }, platform::SYSTEM_ALREADY_EXISTS},
      {"folder of 248 characters", nullptr, [deepFolder] { return platform::MakeFolder(deepFolder); },
       platform::SYSTEM_FILENAME_EXCED_RANGE},
      {"folder in a missing folder", nullptr, [] { return platform::MakeFolder("C:\\absent\\dir"); },
       platform::SYSTEM_PATH_NOT_FOUND},
      {"remove a folder that is not empty", [](const std::string& root) { WriteHostFile(root + "/full/f.txt", "f"); },
       [] { return platform::RemoveEmptyFolder("C:\\full"); }, platform::SYSTEM_DIR_NOT_EMPTY},
      {"remove a file as a folder", [](const std::string& root) { WriteHostFile(root + "/f.txt", "f"); },
       [] { return platform::RemoveEmptyFolder("C:\\f.txt"); }, platform::SYSTEM_DIRECTORY},
      {"list a missing folder", nullptr,
       [] {
         // ListFolder fills the vector it is given; here only its false result matters.
         std::vector<platform::FolderEntry> entries;
         return platform::ListFolder("C:\\absent", entries);
       },
       platform::SYSTEM_PATH_NOT_FOUND},
      {"CD drive without a disk", [](const std::string&) { sim::SetMedia("E:", {}); },
       [] { return Opens("E:\\setup.cab", OPEN_READ_ONLY); }, platform::SYSTEM_NOT_READY},
  };
  // Numbers the host folders case1, case2 and so on, one for each case, so that no case inherits
  // another's files.
  int caseNumber = 0;
  for (const CFailureCase& failure : cases) {
    // Labels every failed assertion below with the case's description.
    SCOPED_TRACE(failure.what);
    // Each case on a drive of its own, so that no file or hold of another case is in the way.
    const std::string root = Host("case" + std::to_string(++caseNumber));
    std::filesystem::create_directories(root);
    // The same reset, map and current-folder steps as the fixture's SetUp, repeated with this
    // case's folder as C:.
    sim::ResetFileSystem();
    sim::MapDrive("C:", root, platform::DriveKind::Fixed, "SYSTEM");
    ASSERT_TRUE(platform::SetCurrentFolder("C:\\"));
    // Preparation runs after C: is mapped, because some cases name files through simulated paths
    // such as C:\target.txt.
    if (failure.prepare) failure.prepare(root);
    // An unexpected success stops the whole test here, so no later case runs on what that call may
    // have changed.
    ASSERT_FALSE(failure.call());
    // On a mismatch the expected code's text is printed to name it.
    EXPECT_EQ(platform::LastSystemError(), failure.code) << platform::DescribeSystemError(failure.code);
  }
}

TEST(SystemErrorTextTest, EachCodeReadsAsOnAnEnglishWindows) {
  const std::pair<uint32_t, const char*> texts[] = {
      {platform::SYSTEM_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {platform::SYSTEM_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {platform::SYSTEM_ACCESS_DENIED, "Access is denied."},
      {platform::SYSTEM_SHARING_VIOLATION,
       "The process cannot access the file because it is being used by another process."},
      {platform::SYSTEM_DIR_NOT_EMPTY, "The directory is not empty."},
      {platform::SYSTEM_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
      {platform::SYSTEM_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
      {platform::SYSTEM_MORE_DATA, "More data is available."},
      {platform::SYSTEM_NO_MORE_ITEMS, "No more data is available."},
  };
  // The code is printed with any mismatch to show which entry failed.
  for (const auto& [code, text] : texts) EXPECT_EQ(platform::DescribeSystemError(code), text) << code;
  EXPECT_EQ(platform::DescribeSystemError(999999), "Unknown error.");
}

}  // namespace
}  // namespace filesystem_test
