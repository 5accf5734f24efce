// Files and folders behind Windows paths: C runtime style handles, appends, attributes, times,
// deletion, copies, folder creation, removal and listing, unique temporary files.
#include "ChildProcesses.h"
#include "FileSystemTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <set>

namespace filesystem_test {
namespace {

using namespace platform;

bool HostWritable(const std::string& host) {
  struct stat info {};
  return ::stat(host.c_str(), &info) == 0 && (info.st_mode & 0222) != 0;
}

TEST_F(FileSystemTest, HandlesHonourTheOpenFlags) {
  struct Case {
    const char* name;
    int flags;
    const char* existing;  // nullptr: no file before the open
    bool opens;
    const char* write;
    const char* after;  // the file's content afterwards
  };
  const std::vector<Case> cases = {
      {"truncate", OPEN_WRITE_ONLY | OPEN_CREATE | OPEN_TRUNCATE | OPEN_BINARY, "old", true, "new", "new"},
      {"append", OPEN_WRITE_ONLY | OPEN_APPEND, "old", true, "+", "old+"},
      {"overwrite start", OPEN_READ_WRITE, "old", true, "X", "Xld"},
      {"create missing", OPEN_WRITE_ONLY | OPEN_CREATE, nullptr, true, "n", "n"},
      {"exclusive missing", OPEN_WRITE_ONLY | OPEN_CREATE | OPEN_EXCLUSIVE, nullptr, true, "e", "e"},
      {"exclusive existing", OPEN_WRITE_ONLY | OPEN_CREATE | OPEN_EXCLUSIVE, "old", false, nullptr, "old"},
      {"read missing", OPEN_READ_ONLY | OPEN_BINARY | OPEN_SEQUENTIAL, nullptr, false, nullptr, nullptr},
      {"write missing without create", OPEN_WRITE_ONLY, nullptr, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::string windows = std::string("C:\\Handles\\") + c.name + ".bin";
    std::string host = Host(std::string("c/Handles/") + c.name + ".bin");
    if (c.existing != nullptr) WriteHostFile(host, c.existing);
    std::filesystem::create_directories(Host("c/Handles"));
    intptr_t handle = OpenFileHandle(windows, c.flags, PERMIT_READ | PERMIT_WRITE);
    EXPECT_EQ(handle != -1, c.opens) << c.name;
    if (handle != -1 && c.write != nullptr) {
      unsigned length = static_cast<unsigned>(std::strlen(c.write));
      EXPECT_EQ(WriteFileHandle(handle, c.write, length), static_cast<int>(length)) << c.name;
    }
    if (handle != -1) {
      EXPECT_EQ(CloseFileHandle(handle), 0) << c.name;
    }
    EXPECT_EQ(std::filesystem::exists(host), c.after != nullptr) << c.name;
    if (c.after != nullptr) {
      EXPECT_EQ(ReadHostFile(host), c.after) << c.name;
    }
  }
}

TEST_F(FileSystemTest, HandlesReadSeekAndRefuseFoldersAndReadOnlyFiles) {
  WriteHostFile(Host("c/data.bin"), "0123456789");
  intptr_t handle = OpenFileHandle("c:/DATA.bin", OPEN_READ_ONLY | OPEN_BINARY, 0);
  ASSERT_NE(handle, -1);
  char buffer[8] = {};
  EXPECT_EQ(SeekFileHandle(handle, 0, 2), 10);
  EXPECT_EQ(SeekFileHandle(handle, -4, 2), 6);
  EXPECT_EQ(ReadFileHandle(handle, buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(SeekFileHandle(handle, 2, 0), 2);
  EXPECT_EQ(SeekFileHandle(handle, 1, 1), 3);
  EXPECT_EQ(ReadFileHandle(handle, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "34");
  EXPECT_EQ(WriteFileHandle(handle, "x", 1), -1);  // opened for reading only
  EXPECT_EQ(CloseFileHandle(handle), 0);
  EXPECT_EQ(CloseFileHandle(handle), -1);

  EXPECT_EQ(OpenFileHandle("C:\\", OPEN_READ_ONLY, 0), -1);
  ASSERT_TRUE(SetPathAttributes("C:\\data.bin", ATTRIBUTE_READONLY));
  // Refused even when the simulation runs as a user the host would let write.
  EXPECT_EQ(OpenFileHandle("C:\\data.bin", OPEN_WRITE_ONLY, 0), -1);
  EXPECT_EQ(OpenFileHandle("C:\\data.bin", OPEN_READ_WRITE | OPEN_CREATE | OPEN_TRUNCATE, PERMIT_WRITE), -1);
  EXPECT_FALSE(AppendToFile("C:\\data.bin", "x"));
  EXPECT_EQ(ReadHostFile(Host("c/data.bin")), "0123456789");
  handle = OpenFileHandle("C:\\data.bin", OPEN_READ_ONLY, 0);
  EXPECT_NE(handle, -1);
  CloseFileHandle(handle);

  // A file created without write permission is read-only, as the C runtime makes it.
  handle = OpenFileHandle("C:\\created.bin", OPEN_WRITE_ONLY | OPEN_CREATE, PERMIT_READ);
  ASSERT_NE(handle, -1);
  CloseFileHandle(handle);
  EXPECT_EQ(GetPathAttributes("C:\\created.bin") & ATTRIBUTE_READONLY, ATTRIBUTE_READONLY);
}

TEST_F(FileSystemTest, AttributesRoundTripWithReadOnlyOnTheWriteBits) {
  WriteHostFile(Host("c/file.txt"), "x");
  EXPECT_EQ(GetPathAttributes("C:\\file.txt"), ATTRIBUTE_ARCHIVE);  // as for a file Windows just wrote
  struct Case {
    uint32_t set;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {ATTRIBUTE_READONLY, ATTRIBUTE_READONLY},
      {ATTRIBUTE_HIDDEN, ATTRIBUTE_HIDDEN},
      {ATTRIBUTE_SYSTEM | ATTRIBUTE_HIDDEN, ATTRIBUTE_SYSTEM | ATTRIBUTE_HIDDEN},
      {ATTRIBUTE_ARCHIVE, ATTRIBUTE_ARCHIVE},
      {ATTRIBUTE_READONLY | ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE,
       ATTRIBUTE_READONLY | ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE},
      {0x61, ATTRIBUTE_READONLY | ATTRIBUTE_ARCHIVE},  // bits Windows does not keep are dropped
      {ATTRIBUTE_NORMAL, ATTRIBUTE_NORMAL},
      {0, ATTRIBUTE_NORMAL},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetPathAttributes("c:\\FILE.TXT", c.set)) << c.set;
    EXPECT_EQ(GetPathAttributes("C:\\file.txt"), c.expected) << c.set;
    EXPECT_EQ(HostWritable(Host("c/file.txt")), (c.expected & ATTRIBUTE_READONLY) == 0) << c.set;
  }
  // Kept on disk, not in this process: a fresh simulated file system still sees them.
  ASSERT_TRUE(SetPathAttributes("C:\\file.txt", ATTRIBUTE_HIDDEN | ATTRIBUTE_READONLY));
  sim::ResetFileSystem();
  sim::MapDrive("C:", Host("c"), DriveKind::Fixed, "");
  EXPECT_EQ(GetPathAttributes("C:\\file.txt"), ATTRIBUTE_HIDDEN | ATTRIBUTE_READONLY);

  std::filesystem::create_directories(Host("c/Folder"));
  EXPECT_EQ(GetPathAttributes("C:\\folder"), ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(SetPathAttributes("C:\\folder", ATTRIBUTE_READONLY | ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetPathAttributes("C:\\folder"), ATTRIBUTE_DIRECTORY | ATTRIBUTE_READONLY | ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(HostWritable(Host("c/Folder")));  // a read-only folder still takes new files

  EXPECT_EQ(GetPathAttributes("C:\\missing"), INVALID_ATTRIBUTES);
  EXPECT_FALSE(SetPathAttributes("C:\\missing", ATTRIBUTE_NORMAL));
}

uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Sets the host's time zone (a POSIX TZ text) for its lifetime.
class CTimeZone {
 public:
  explicit CTimeZone(const char* zone) {
    const char* before = std::getenv("TZ");
    if (before != nullptr) before_ = before;
    hadZone_ = before != nullptr;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~CTimeZone() {
    if (hadZone_) {
      ::setenv("TZ", before_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  CTimeZone(const CTimeZone&) = delete;
  CTimeZone& operator=(const CTimeZone&) = delete;

 private:
  std::string before_;
  bool hadZone_ = false;
};

time_t UniversalTime(int year, int month, int day, int hour) {
  struct tm fields {};
  fields.tm_year = year - 1900, fields.tm_mon = month - 1, fields.tm_mday = day, fields.tm_hour = hour;
  return ::timegm(&fields);
}

// Windows converts local file times with the bias in force now, not with the one of the file's date.
TEST_F(FileSystemTest, LocalTimesConvertWithTheDaylightSavingBiasInForceNow) {
  const CTimeZone centralEurope("CET-1CEST,M3.5.0,M10.5.0/3");
  WriteHostFile(Host("c/summer.txt"), "x");
  const uint16_t summerNoon[] = {DosDate(2025, 7, 1), DosTime(12, 0, 0)};
  struct Case {
    time_t now;
    time_t stored;  // the UTC time the summer noon becomes
  };
  const Case cases[] = {{UniversalTime(2025, 1, 15, 12), UniversalTime(2025, 7, 1, 11)},
                        {UniversalTime(2025, 7, 15, 12), UniversalTime(2025, 7, 1, 10)}};
  for (const Case& c : cases) {
    sim::SetClock(c.now);
    ASSERT_TRUE(SetFileTimesFromDos("C:\\summer.txt", summerNoon[0], summerNoon[1]));
    struct stat info {};
    ASSERT_EQ(::stat(Host("c/summer.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, c.stored);
  }
  // Set in summer, read in winter: an hour earlier on the wall clock.
  sim::SetClock(UniversalTime(2025, 12, 1, 12));
  uint16_t date = 0;
  uint16_t time = 0;
  ASSERT_TRUE(GetFileDosTime("C:\\summer.txt", date, time));
  EXPECT_EQ(date, DosDate(2025, 7, 1));
  EXPECT_EQ(time, DosTime(11, 0, 0));
}

TEST_F(FileSystemTest, DosTimesAreSetAsLocalTimeAndReadBack) {
  const CTimeZone universal("UTC0");
  WriteHostFile(Host("c/timed.txt"), "x");
  struct Case {
    int year, month, day, hour, minute, second;
  };
  const std::vector<Case> cases = {
      {2024, 6, 15, 12, 0, 0}, {1980, 1, 1, 0, 0, 0}, {2031, 12, 31, 23, 59, 58}, {2010, 3, 28, 14, 30, 14}};
  for (const Case& c : cases) {
    uint16_t date = DosDate(c.year, c.month, c.day);
    uint16_t time = DosTime(c.hour, c.minute, c.second);
    ASSERT_TRUE(SetFileTimesFromDos("C:\\timed.txt", date, time)) << c.year;
    struct tm local {};
    local.tm_year = c.year - 1900, local.tm_mon = c.month - 1, local.tm_mday = c.day;
    local.tm_hour = c.hour, local.tm_min = c.minute, local.tm_sec = c.second, local.tm_isdst = -1;
    struct stat info {};
    ASSERT_EQ(::stat(Host("c/timed.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, std::mktime(&local)) << c.year;
    uint16_t readDate = 0;
    uint16_t readTime = 0;
    ASSERT_TRUE(GetFileDosTime("C:\\timed.txt", readDate, readTime));
    EXPECT_EQ(readDate, date) << c.year;
    EXPECT_EQ(readTime, time) << c.year;
  }
  EXPECT_FALSE(SetFileTimesFromDos("C:\\timed.txt", DosDate(2024, 13, 1), 0));
  EXPECT_FALSE(SetFileTimesFromDos("C:\\timed.txt", DosDate(2024, 1, 0), 0));
  EXPECT_FALSE(SetFileTimesFromDos("C:\\timed.txt", DosDate(2024, 1, 1), DosTime(24, 0, 0)));
  EXPECT_FALSE(SetFileTimesFromDos("C:\\timed.txt", DosDate(2023, 2, 29), 0)) << "no 29 February in 2023";
  EXPECT_TRUE(SetFileTimesFromDos("C:\\timed.txt", DosDate(2024, 2, 29), 0));
  EXPECT_FALSE(SetFileTimesFromDos("C:\\missing.txt", DosDate(2024, 1, 1), 0));
}

TEST_F(FileSystemTest, DeletionRefusesReadOnlyFilesAndFolders) {
  WriteHostFile(Host("c/keep.txt"), "x");
  ASSERT_TRUE(SetPathAttributes("C:\\keep.txt", ATTRIBUTE_READONLY));
  EXPECT_FALSE(RemoveFile("C:\\keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(Host("c/keep.txt")));
  ASSERT_TRUE(SetPathAttributes("C:\\keep.txt", ATTRIBUTE_NORMAL));
  EXPECT_TRUE(RemoveFile("C:\\KEEP.txt"));
  EXPECT_FALSE(std::filesystem::exists(Host("c/keep.txt")));
  EXPECT_FALSE(RemoveFile("C:\\keep.txt"));
  std::filesystem::create_directories(Host("c/dir"));
  EXPECT_FALSE(RemoveFile("C:\\dir"));
}

TEST_F(FileSystemTest, CopyReplacesTargetsKeepingAttributesAndTimeButNotReadOnlyOrHiddenOnes) {
  WriteHostFile(Host("c/source.dll"), "new content");
  ASSERT_TRUE(SetPathAttributes("C:\\source.dll", ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileTimesFromDos("C:\\source.dll", DosDate(2020, 2, 2), DosTime(10, 20, 30)));
  WriteHostFile(Host("c/target.dll"), "old content that is longer");

  ASSERT_TRUE(CopyFileOver("C:\\source.dll", "C:\\Target.dll"));
  EXPECT_EQ(ReadHostFile(Host("c/target.dll")), "new content");
  EXPECT_EQ(GetPathAttributes("C:\\target.dll"), ATTRIBUTE_SYSTEM);
  uint16_t date = 0;
  uint16_t time = 0;
  ASSERT_TRUE(GetFileDosTime("C:\\target.dll", date, time));
  EXPECT_EQ(date, DosDate(2020, 2, 2));
  EXPECT_EQ(time, DosTime(10, 20, 30));

  ASSERT_TRUE(CopyFileOver("C:\\source.dll", "C:\\fresh.dll"));
  EXPECT_EQ(ReadHostFile(Host("c/fresh.dll")), "new content");

  for (uint32_t guarded : {ATTRIBUTE_READONLY, ATTRIBUTE_HIDDEN}) {
    WriteHostFile(Host("c/guarded.dll"), "guarded");
    ASSERT_TRUE(SetPathAttributes("C:\\guarded.dll", guarded));
    EXPECT_FALSE(CopyFileOver("C:\\source.dll", "C:\\guarded.dll")) << guarded;
    EXPECT_EQ(ReadHostFile(Host("c/guarded.dll")), "guarded") << guarded;
    ASSERT_TRUE(SetPathAttributes("C:\\guarded.dll", ATTRIBUTE_NORMAL));
  }
  EXPECT_FALSE(CopyFileOver("C:\\missing.dll", "C:\\other.dll"));
  EXPECT_FALSE(std::filesystem::exists(Host("c/other.dll")));
}

TEST_F(FileSystemTest, FoldersAreCreatedRemovedWhenEmptyAndListedInNameOrder) {
  EXPECT_TRUE(MakeFolder("C:\\Made"));
  EXPECT_FALSE(MakeFolder("c:\\made"));  // exists already
  EXPECT_FALSE(MakeFolder("C:\\No\\Parent"));
  WriteHostFile(Host("c/Made/b.txt"), "b");
  WriteHostFile(Host("c/Made/A.txt"), "a");
  WriteHostFile(Host("c/Made/\xC9"
                     "b.txt"),
                "");  // Éb: the order folds accented letters too
  WriteHostFile(Host("c/Made/\xE9"
                     "a.txt"),
                "");  // éa
  ASSERT_TRUE(MakeFolder("C:\\Made\\sub"));
  ASSERT_TRUE(SetPathAttributes("C:\\Made\\A.txt", ATTRIBUTE_HIDDEN));

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder("C:\\made\\", entries));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[3].name,
            "\xE9"
            "a.txt");
  EXPECT_EQ(entries[4].name,
            "\xC9"
            "b.txt");
  EXPECT_EQ(entries[0].name, "A.txt");
  EXPECT_EQ(entries[0].attributes, ATTRIBUTE_HIDDEN);
  EXPECT_EQ(entries[1].name, "b.txt");
  EXPECT_FALSE(entries[1].isFolder);
  EXPECT_EQ(entries[2].name, "sub");
  EXPECT_TRUE(entries[2].isFolder);
  EXPECT_EQ(entries[2].attributes, ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(ListFolder("C:\\Missing", entries));
  EXPECT_FALSE(ListFolder("C:\\Made\\b.txt", entries));

  EXPECT_FALSE(RemoveEmptyFolder("C:\\Made"));
  EXPECT_TRUE(RemoveEmptyFolder("C:\\MADE\\SUB"));
  EXPECT_FALSE(RemoveEmptyFolder("C:\\Made\\sub"));
  EXPECT_FALSE(RemoveEmptyFolder("C:\\Made\\b.txt"));
  EXPECT_TRUE(std::filesystem::exists(Host("c/Made/b.txt")));
}

TEST_F(FileSystemTest, UniqueFilesGetNewNamesInTheFolder) {
  std::filesystem::create_directories(Host("c/Temp"));
  std::set<std::string> names;
  for (const char* folder : {"C:\\Temp", "C:\\Temp\\", "C:\\Temp", "C:\\Temp\\"}) {
    std::string path = CreateUniqueFile(folder, "moxTool");
    ASSERT_FALSE(path.empty()) << folder;
    EXPECT_EQ(path.compare(0, 11, "C:\\Temp\\mox"), 0) << path;
    EXPECT_EQ(path.size(), std::string("C:\\Temp\\mox0000.TMP").size()) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".TMP") << path;
    std::string host = sim::HostPathOf(path);
    EXPECT_TRUE(std::filesystem::is_regular_file(host)) << path;
    EXPECT_EQ(std::filesystem::file_size(host), 0u) << path;
    names.insert(path);
  }
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(CreateUniqueFile("C:\\NoSuchFolder", "mox"), "");
}

TEST_F(FileSystemTest, ReadabilityOfFilesFoldersAndMissingPaths) {
  WriteHostFile(Host("c/present.txt"), "x");
  std::filesystem::create_directories(Host("c/folder"));
  EXPECT_TRUE(CanOpenForReading("C:\\PRESENT.TXT"));
  EXPECT_FALSE(CanOpenForReading("C:\\folder"));
  EXPECT_FALSE(CanOpenForReading("C:\\absent.txt"));
}

TEST_F(FileSystemTest, AppendsOfSeveralProcessesNeverInterleave) {
  const int kProcesses = 4;
  const int kEntries = 200;
  cabtest::RunInChildProcesses(kProcesses, [](int process) {
    std::string entry =
        "process " + std::to_string(process) + " " + std::string(200, static_cast<char>('a' + process)) + "\r\n";
    for (int index = 0; index < kEntries; ++index) {
      if (!AppendToFile("C:\\Shared.log", entry)) ::_exit(2);
    }
  });
  std::string log = ReadHostFile(Host("c/Shared.log"));
  std::vector<int> counts(kProcesses, 0);
  size_t position = 0;
  while (position < log.size()) {
    size_t end = log.find("\r\n", position);
    ASSERT_NE(end, std::string::npos);
    std::string line = log.substr(position, end - position);
    int process = line[8] - '0';
    ASSERT_TRUE(process >= 0 && process < kProcesses) << line;
    EXPECT_EQ(line, "process " + std::to_string(process) + " " + std::string(200, static_cast<char>('a' + process)));
    ++counts[static_cast<size_t>(process)];
    position = end + 2;
  }
  EXPECT_EQ(counts, std::vector<int>(kProcesses, kEntries));
}

}  // namespace
}  // namespace filesystem_test
