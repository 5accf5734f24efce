// `cahost extract` as the common archivers behave: errors name the file and the system's cause, a file
// appears under its name only when complete, links at a file's name are replaced and never written
// through, existing files are kept or replaced only when asked, members are chosen by name or pattern,
// contents go to standard output on request, and a cabinet from the middle of a set says what it lacks.
#include "CahostRun.h"
#include "HostFileBytes.h"
#include "ScratchFolder.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

// Every scratch file an extraction left below the folder.
std::vector<std::string> ScratchFilesBelow(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto entry = fs::recursive_directory_iterator(folder, ignored); entry != fs::recursive_directory_iterator();
       entry.increment(ignored)) {
    if (entry->path().filename().string().find(".cahost-") != std::string::npos)
      found.push_back(entry->path().string());
  }
  return found;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class CahostExtract : public ::testing::Test {
 protected:
  // A cabinet of a.txt, sub\b.txt and c.bin.
  void SetUp() override {
    WriteHostFile(scratch_.Path("in/a.txt"), "alpha");
    WriteHostFile(scratch_.Path("in/sub/b.txt"), "bravo");
    WriteHostFile(scratch_.Path("in/c.bin"), std::string(300000, 'c'));
    cabinet_ = scratch_.Path("abc.cab");
    ASSERT_EQ(RunCahost("pack --quiet " + cabinet_ + " " + scratch_.Path("in")).status, 0);
  }

  CScratchFolder scratch_{"extract-habits"};
  std::string cabinet_;
};

TEST_F(CahostExtract, ErrorsNameTheFileAndTheSystemsCause) {
  WriteHostFile(scratch_.Path("plain-file"), "x");
  std::string deep = scratch_.Path("deep");
  while (deep.size() < 4200) deep += "/" + std::string(200, 'd');
  struct ErrorCase {
    std::string shellPrefix;
    std::string arguments;
    std::string line;  // all of stderr but the final line feed
  } const cases[] = {
      // The file that stands where a folder must go is named.
      {"", cabinet_ + " " + scratch_.Path("plain-file/out"),
       "cahost extract: cannot create folder " + scratch_.Path("plain-file") + ": Not a directory"},
      {"", cabinet_ + " " + deep, ": File name too long"},
      // Over the file size limit the write fails in the middle of c.bin.
      {"ulimit -f 128; ", cabinet_ + " " + scratch_.Path("limited"),
       "cahost extract: " + scratch_.Path("limited/c.bin") + ": File too large"},
  };
  for (const ErrorCase& error : cases) {
    SCOPED_TRACE(error.arguments);
    const CCahostResult result = RunCahost("extract " + error.arguments, error.shellPrefix);
    EXPECT_EQ(result.status, 1);
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    const std::string line = result.err.substr(0, result.err.size() - 1);
    EXPECT_EQ(line.rfind("cahost extract: ", 0), 0u) << line;
    EXPECT_NE(line.find(error.line), std::string::npos) << line;
    EXPECT_EQ(line.find("code "), std::string::npos) << line;
  }
  const std::string full = std::string(MOX_BINARY_DIR) + "/bin/cahost extract --stdout " + cabinet_ + " >/dev/full 2>" +
                           scratch_.Path("full.err");
  EXPECT_EQ(WEXITSTATUS(std::system(full.c_str())), 1);
  EXPECT_EQ(ReadHostFile(scratch_.Path("full.err")), "cahost extract: standard output: No space left on device\n");
  EXPECT_EQ(ReadHostFile(scratch_.Path("limited/a.txt")), "alpha");
  EXPECT_FALSE(fs::exists(scratch_.Path("limited/c.bin")));
  EXPECT_EQ(ScratchFilesBelow(scratch_.Path("limited")), std::vector<std::string>{});

  // The superuser writes into read-only folders: it runs as nobody there.
  std::string asUser;
  if (geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const auto readable = fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(scratch_.Path(""), readable, fs::perm_options::add);
    fs::permissions(cabinet_, fs::perms::others_read, fs::perm_options::add);
  }
  fs::create_directories(scratch_.Path("read-only"));
  fs::permissions(scratch_.Path("read-only"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read |
                                                  fs::perms::others_exec);
  const CCahostResult denied = RunCahost("extract " + cabinet_ + " " + scratch_.Path("read-only"), asUser);
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.err, "cahost extract: cannot create " + scratch_.Path("read-only/a.txt") + ": Permission denied\n");
}

// A set whose second cabinet is missing fails in the middle of a file; an interrupt can come at any
// moment. Either way every file under its own name is complete, and no scratch file is left.
TEST_F(CahostExtract, AnInterruptedExtractionLeavesNoTruncatedFile) {
  cabtest::CSpanningSet set;
  set.names = {"part1.cab", "part2.cab"};
  set.firstCabinetFiles = {{"whole.txt", "whole"}};
  set.contents = {{"spans.bin", std::string(50000, 's')}};
  set.blocksPerCabinet = {1, 1};
  const std::vector<std::string> cabinets = set.Build();
  WriteHostFile(scratch_.Path("set/part1.cab"), cabinets[0]);
  const CCahostResult cut = RunCahost("extract " + scratch_.Path("set/part1.cab") + " " + scratch_.Path("cut"));
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "cahost extract: the set goes on in '" + scratch_.Path("set/part2.cab") +
                         "', which is missing; put it beside '" + scratch_.Path("set/part1.cab") + "'\n");
  EXPECT_EQ(ReadHostFile(scratch_.Path("cut/whole.txt")), "whole");
  EXPECT_FALSE(fs::exists(scratch_.Path("cut/spans.bin")));
  EXPECT_EQ(ScratchFilesBelow(scratch_.Path("cut")), std::vector<std::string>{});

  std::string big;
  for (int index = 0; index < 20; ++index) big += std::string(2 << 20, static_cast<char>('a' + index));
  for (int index = 0; index < 20; ++index) {
    WriteHostFile(scratch_.Path("many/f" + std::to_string(index)),
                  big.substr(static_cast<size_t>(index) << 21, 2 << 20));
  }
  const std::string many = scratch_.Path("many.cab");
  ASSERT_EQ(RunCahost("pack --quiet --method none " + many + " " + scratch_.Path("many")).status, 0);
  const std::string cahost = std::string(MOX_BINARY_DIR) + "/bin/cahost";
  const std::string out = scratch_.Path("interrupted");
  const std::string script = cahost + " extract --quiet " + many + " " + out + " & pid=$!; " + "while [ -z \"$(ls -A " +
                             out + " 2>/dev/null)\" ]; do sleep 0.01; done; " + "kill -INT $pid; wait $pid; echo $? >" +
                             scratch_.Path("status");
  ASSERT_EQ(std::system(("sh -c " + Quoted(script)).c_str()), 0);
  const std::string status = ReadHostFile(scratch_.Path("status"));
  EXPECT_TRUE(status == "130\n" || status == "0\n") << status;
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".cahost-") != std::string::npos) continue;
    const size_t index = std::stoul(name.substr(1));
    EXPECT_EQ(ReadHostFile(entry.path()) == big.substr(index << 21, 2 << 20), true) << name << " is not complete";
  }
  EXPECT_EQ(ScratchFilesBelow(out), std::vector<std::string>{});
}

TEST_F(CahostExtract, ExistingFilesAndLinksAreNeverWrittenThrough) {
  fs::permissions(scratch_.Path("in/a.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(RunCahost("pack --quiet " + cabinet_ + " " + scratch_.Path("in")).status, 0);
  WriteHostFile(scratch_.Path("outside/victim.txt"), "victim");
  fs::create_directories(scratch_.Path("elsewhere"));
  const std::string out = scratch_.Path("out");
  fs::create_directories(out);
  fs::create_symlink(scratch_.Path("outside/victim.txt"), out + "/a.txt");
  fs::create_directory_symlink(scratch_.Path("elsewhere"), out + "/sub");  // made by the user: followed
  const auto victimPermissions = fs::status(scratch_.Path("outside/victim.txt")).permissions();

  const CCahostResult refused = RunCahost("extract " + cabinet_ + " " + out);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "cahost extract: 1 file(s) already exist and were left as they are (" + out +
                             "/a.txt); --overwrite replaces them, --keep leaves them without an error\n");
  EXPECT_EQ(ReadHostFile(scratch_.Path("elsewhere/b.txt")), "bravo");
  EXPECT_TRUE(fs::is_symlink(out + "/a.txt"));

  const CCahostResult kept = RunCahost("extract --keep " + cabinet_ + " " + out);
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out, "0 files, 0 bytes extracted into " + out + ", 3 existing kept\n");
  EXPECT_TRUE(fs::is_symlink(out + "/a.txt"));

  const CCahostResult replaced = RunCahost("extract --overwrite " + cabinet_ + " " + out);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_FALSE(fs::is_symlink(out + "/a.txt"));
  EXPECT_EQ(ReadHostFile(out + "/a.txt"), "alpha");
  EXPECT_EQ(fs::status(out + "/a.txt").permissions() & fs::perms::owner_write, fs::perms::none) << "stored read-only";
  EXPECT_EQ(ReadHostFile(scratch_.Path("outside/victim.txt")), "victim");
  EXPECT_EQ(fs::status(scratch_.Path("outside/victim.txt")).permissions(), victimPermissions);
  EXPECT_TRUE(fs::is_symlink(out + "/sub"));
}

TEST_F(CahostExtract, MembersByNameOrPatternAndStandardOutput) {
  struct MemberCase {
    std::string members;
    std::vector<std::string> extracted;
  } const cases[] = {
      {"'SUB\\B.TXT'", {"sub/b.txt"}},
      {"sub/b.txt a.txt", {"a.txt", "sub/b.txt"}},
      {"'*.txt'", {"a.txt", "sub/b.txt"}},
      {"'?.bin'", {"c.bin"}},
  };
  for (const MemberCase& member : cases) {
    SCOPED_TRACE(member.members);
    const std::string out = scratch_.Path("members");
    fs::remove_all(out);
    const CCahostResult result = RunCahost("extract --quiet " + cabinet_ + " " + out + " " + member.members);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), out).string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, member.extracted);
  }
  const CCahostResult unmatched = RunCahost("extract " + cabinet_ + " " + scratch_.Path("none") + " a.txt 'z*'");
  EXPECT_EQ(unmatched.status, 1);
  EXPECT_EQ(unmatched.err, "cahost extract: no file of the set matches 'z*'\n");

  const CCahostResult one = RunCahost("extract --stdout " + cabinet_ + " A.TXT");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "alpha");
  EXPECT_EQ(one.err, "");
  const CCahostResult all = RunCahost("extract -c " + cabinet_);
  EXPECT_EQ(all.out, "alpha" + std::string(300000, 'c') + "bravo") << "stored order: a.txt, c.bin, sub\\b.txt";
  EXPECT_FALSE(fs::exists(scratch_.Path("A.TXT")));
}

TEST_F(CahostExtract, ACabinetFromTheMiddleOfASetSaysWhatItLacks) {
  cabtest::CSpanningSet set;
  set.names = {"set1.cab", "set2.cab"};
  set.contents = {{"spans.bin", std::string(50000, 's')}};
  set.lastCabinetFiles = {{"last.txt", "last"}};
  set.blocksPerCabinet = {1, 1};
  const std::vector<std::string> cabinets = set.Build();
  WriteHostFile(scratch_.Path("set/set1.cab"), cabinets[0]);
  WriteHostFile(scratch_.Path("set/set2.cab"), cabinets[1]);
  const std::string second = scratch_.Path("set/set2.cab");

  const CCahostResult strict = RunCahost("extract " + second + " " + scratch_.Path("strict"));
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err,
            "cahost extract: 1 file(s) begin in an earlier cabinet and were not extracted (spans.bin from "
            "set1.cab); extract from the first cabinet of the set, or --skip-continued to go without them\n");
  EXPECT_EQ(ReadHostFile(scratch_.Path("strict/last.txt")), "last");

  const CCahostResult skipping = RunCahost("extract --skip-continued " + second + " " + scratch_.Path("skipping"));
  EXPECT_EQ(skipping.status, 0) << skipping.err;
  EXPECT_EQ(skipping.err,
            "cahost extract: passed over 1 file(s) that begin in an earlier cabinet (spans.bin from set1.cab)\n");
  EXPECT_EQ(ReadHostFile(scratch_.Path("skipping/last.txt")), "last");
  EXPECT_FALSE(fs::exists(scratch_.Path("skipping/spans.bin")));

  const CCahostResult whole = RunCahost("extract " + scratch_.Path("set/set1.cab") + " " + scratch_.Path("whole"));
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(ReadHostFile(scratch_.Path("whole/spans.bin")), std::string(50000, 's'));
}

}  // namespace
