// Saving the registry: every change kept in the journal as it is made, the whole file rewritten only
// at flush points, atomically, and without losing another process's writes.
#include "ChildProcesses.h"
#include "RegistryTestSupport.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace registry_test {
namespace {

using platform::UserHive;

// Runs body in a child process and returns its exit status (-1 when it did not exit normally).
template <typename Body>
int RunInChild(Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    int status = body();
    ::_exit(status);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool WriteNumberedValues(const std::string& keyPath, int count, const std::string& data) {
  CKey key;
  if (!key.Create(UserHive(), keyPath)) return false;
  for (int index = 0; index < count; ++index) {
    if (!key.SetString("Value" + std::to_string(index), data)) return false;
  }
  return true;
}

TEST_F(RegistryTest, ManyValuesAreJournaledAndTheFileRewrittenOnceWhenTheLastKeyCloses) {
  std::string path = scratch_.Path("bulk.reg");
  ASSERT_TRUE(Load(path));
  {
    CKey key;
    ASSERT_TRUE(key.Create(UserHive(), "Software\\Bulk"));
    for (int index = 0; index < 100000; ++index) {
      ASSERT_TRUE(key.SetString("C:\\Target\\file" + std::to_string(index) + ".dat", ""));
    }
    CKey other;
    ASSERT_TRUE(other.Open(UserHive(), "Software"));
    key.Close();
    EXPECT_FALSE(std::filesystem::exists(path)) << "saved while a key was still open";
    EXPECT_TRUE(std::filesystem::exists(path + ".journal"));
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".journal")) << "the saved file holds every change";
  std::string saved = ReadHostFile(path);
  ASSERT_TRUE(Load(""));
  ASSERT_TRUE(Load(path));
  CKey key;
  ASSERT_TRUE(key.Open(UserHive(), "Software\\Bulk"));
  std::string name;
  uint32_t type = 0;
  EXPECT_TRUE(platform::EnumRegistryValue(key.Get(), 99999, name, type, 1024));
  EXPECT_EQ(name, "C:\\Target\\file99999.dat");
  EXPECT_FALSE(platform::EnumRegistryValue(key.Get(), 100000, name, type, 1024));
  EXPECT_EQ(sim::ExportRegistry(), saved);
}

TEST_F(RegistryTest, NothingIsWrittenWithoutAChangeOrWithoutAFile) {
  std::string path = scratch_.Path("quiet.reg");
  WriteHostFile(path, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Kept]\n\"x\"=\"y\"\n");
  ASSERT_TRUE(Load(path));
  {
    CKey key;
    ASSERT_TRUE(key.Open(UserHive(), "Kept"));
  }
  sim::LoadError error;
  ASSERT_TRUE(sim::SaveRegistry(error)) << error.Describe();
  // Still the hand-written text (no blank line after the value): it was never rewritten.
  EXPECT_EQ(ReadHostFile(path), "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Kept]\n\"x\"=\"y\"\n");

  ASSERT_TRUE(Load(""));
  ASSERT_TRUE(WriteNumberedValues("Unsaved", 3, "v"));
  EXPECT_TRUE(sim::SaveRegistry(error));
  // Released with the load of "", the lock leaves no file behind.
  EXPECT_EQ(FolderEntries(scratch_.Root()), (std::vector<std::string>{"quiet.reg"}));
}

TEST_F(RegistryTest, ASaveThatFailsMidwayLeavesTheOldFileWholeAndTheJournalKeepsTheChanges) {
  std::string path = scratch_.Path("state.reg");
  WriteHostFile(path, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Old]\n\"x\"=\"y\"\n\n");
  const std::string before = ReadHostFile(path);
  // After its changes the child may write files of at most 64 KiB, so its save fails in the middle
  // of the new file.
  int status = RunInChild([&path] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {65536, 65536};
    sim::LoadError error;
    if (!sim::LoadRegistryFile(path, error)) return 2;
    CKey held;  // no flush point while it is open
    if (!held.Open(UserHive(), "Old") || !WriteNumberedValues("New", 20000, std::string(40, 'd'))) return 3;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
    if (sim::SaveRegistry(error)) return 5;
    return error.file == path && !error.message.empty() ? 0 : 6;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadHostFile(path), before);
  EXPECT_EQ(FolderEntries(scratch_.Root()),
            (std::vector<std::string>{"state.reg", "state.reg.journal", "state.reg.lock"}));
  ASSERT_TRUE(Load(path));
  CKey key;
  ASSERT_TRUE(key.Open(UserHive(), "New"));
  EXPECT_EQ(key.ValueNames().size(), 20000u);
  EXPECT_TRUE(key.Open(UserHive(), "Old"));
}

TEST_F(RegistryTest, AChangeThatCannotBeJournaledIsNotMade) {
  std::string path = scratch_.Path("full.reg");
  int status = RunInChild([&path] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    sim::LoadError error;
    if (!sim::LoadRegistryFile(path, error) || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    // The disk is full at some value: that value and the ones after it fail, and none of them is set.
    CKey key;
    if (!key.Create(UserHive(), "Full")) return 3;
    int failed = -1;
    for (int index = 0; index < 200 && failed < 0; ++index) {
      if (!key.SetString("Value" + std::to_string(index), std::string(40, 'f'))) failed = index;
    }
    if (failed < 1) return 4;
    if (!key.Bytes("Value" + std::to_string(failed)).empty()) return 5;
    return key.ValueNames().size() == static_cast<size_t>(failed) ? 0 : 6;
  });
  EXPECT_EQ(status, 0);
  // Every complete line of the journal is a change that was made.
  ASSERT_TRUE(Load(path));
  CKey key;
  ASSERT_TRUE(key.Open(UserHive(), "Full"));
  EXPECT_FALSE(key.ValueNames().empty());
}

TEST_F(RegistryTest, KillingAProcessWhileItSavesNeverTearsTheFile) {
  std::string path = scratch_.Path("state.reg");
  WriteHostFile(path, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Small]\n\n");
  const int kValues = 30000;
  for (useconds_t delay : {2000u, 15000u, 40000u, 90000u}) {
    pid_t child = ::fork();
    if (child == 0) {
      // Rewrites every value with new data in each round and saves it.
      sim::LoadError error;
      for (int round = 0;; ++round) {
        if (!sim::LoadRegistryFile(path, error)) ::_exit(2);
        WriteNumberedValues("Large", kValues, std::string(20, static_cast<char>('a' + round % 26)));
        sim::SaveRegistry(error);
      }
    }
    ASSERT_GT(child, 0);
    ::usleep(delay);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Whatever the moment, the file and its journal load, and hold every value set before the kill:
    // the values of the round in progress up to some value, those of the round before after it.
    ASSERT_TRUE(Load(path)) << "after killing the saver at " << delay << " us";
    CKey key;
    EXPECT_TRUE(key.Open(UserHive(), "Small"));
    // The saver may be killed between creating the key and setting its first value.
    if (key.Open(UserHive(), "Large") && !key.ValueNames().empty()) {
      std::vector<std::string> names = key.ValueNames();
      EXPECT_EQ(names.back(), "Value" + std::to_string(names.size() - 1)) << delay << " us";
      size_t changes = 0;
      for (size_t index = 1; index < names.size(); ++index) {
        if (key.Bytes(names[index]) != key.Bytes(names[index - 1])) ++changes;
      }
      EXPECT_LE(changes, 1u) << delay << " us";
    }
    key.Close();
    ASSERT_TRUE(Load(""));
  }
}

TEST_F(RegistryTest, ProcessesSavingTheSameFileKeepEachOthersValues) {
  std::string path = scratch_.Path("shared.reg");
  const int kProcesses = 4;
  const int kRounds = 15;
  cabtest::RunInChildProcesses(kProcesses, [&path](int process) {
    sim::LoadError error;
    for (int round = 0; round < kRounds; ++round) {
      if (!sim::LoadRegistryFile(path, error)) ::_exit(2);
      CKey key;
      if (!key.Create(UserHive(), "Shared")) ::_exit(3);
      key.SetDword("p" + std::to_string(process) + "r" + std::to_string(round), 1);
      key.Close();
      if (!sim::SaveRegistry(error)) ::_exit(4);
      sim::LoadRegistryFile("", error);  // releases the file for the others
    }
  });
  ASSERT_TRUE(Load(path));
  CKey key;
  ASSERT_TRUE(key.Open(UserHive(), "Shared"));
  EXPECT_EQ(key.ValueNames().size(), static_cast<size_t>(kProcesses * kRounds));
}

}  // namespace
}  // namespace registry_test
