// `cahost pack` never loses what it was given: a set named without a number, two inputs under one
// stored name and an unwritable output are refused before anything is written; symbolic links are
// passed over unless asked for, and a loop among them ends in one line.
#include "CahostRun.h"
#include "HostFileBytes.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using cabtest::FolderEntryNames;
using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

TEST(CahostPack, RefusesWhatWouldLoseDataBeforeWritingAnything) {
  const CScratchFolder scratch("pack-refusals");
  WriteHostFile(scratch.Path("in/big.bin"), NoiseBytes(200000));
  WriteHostFile(scratch.Path("in/a.txt"), "one");
  WriteHostFile(scratch.Path("other/a.txt"), "two");
  WriteHostFile(scratch.Path("cased/Readme.txt"), "upper");
  WriteHostFile(scratch.Path("cased/README.TXT"), "lower");
  fs::create_directories(scratch.Path("out"));
  const std::string out = scratch.Path("out/");
  struct RefusalCase {
    std::string arguments;
    int status;
    std::string message;
  } const cases[] = {
      // Every cabinet of the set would be written to Part.cab, each over the one before.
      {"--max-cabinet-size 70000 --next-name Part.cab " + out + "Part1.cab " + scratch.Path("in"), 2,
       "--next-name needs '%d' for the cabinet's number"},
      // The second cabinet would be named like the first.
      {"--max-cabinet-size 70000 --next-name 'Part%d.cab' " + out + "Part2.cab " + scratch.Path("in"), 1,
       "two cabinets of the set would be named Part2.cab"},
      {out + "x.cab " + scratch.Path("in/a.txt") + " " + scratch.Path("other/a.txt"), 1,
       scratch.Path("in/a.txt") + " and " + scratch.Path("other/a.txt") + " would both be stored as 'a.txt'"},
      // Windows would extract both to one file.
      {out + "x.cab " + scratch.Path("cased"), 1, "would both be stored as 'Readme.txt'"},
      // The output is checked first: the missing input is never reached.
      {scratch.Path("no-folder/x.cab") + " " + scratch.Path("missing-input"), 1,
       "cannot write " + scratch.Path("no-folder/x.cab") + ": " + scratch.Path("no-folder") +
           ": No such file or directory"},
      {scratch.Path("in/a.txt/x.cab") + " " + scratch.Path("missing-input"), 1, "is not a folder"},
  };
  for (const RefusalCase& refusal : cases) {
    SCOPED_TRACE(refusal.arguments);
    const CCahostResult result = RunCahost("pack " + refusal.arguments);
    EXPECT_EQ(result.status, refusal.status) << result.err;
    EXPECT_EQ(result.err.rfind("cahost pack: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(FolderEntryNames(scratch.Path("out")), std::vector<std::string>{}) << "nothing may be written";
  }

  // With '%d' the set is written, one cabinet per number, and nothing else is left beside it.
  const CCahostResult set =
      RunCahost("pack --max-cabinet-size 70000 --next-name 'Part%d.cab' " + out + "Part1.cab " + scratch.Path("in"));
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(FolderEntryNames(scratch.Path("out")), (std::vector<std::string>{"Part1.cab", "Part2.cab", "Part3.cab"}));
  ASSERT_EQ(RunCahost("extract " + out + "Part1.cab " + scratch.Path("back")).status, 0);
  EXPECT_EQ(ReadHostFile(scratch.Path("back/big.bin")), ReadHostFile(scratch.Path("in/big.bin")));
}

TEST(CahostPack, SymbolicLinksArePassedOverUnlessFollowedAndLoopsAreReported) {
  const CScratchFolder scratch("pack-links");
  WriteHostFile(scratch.Path("in/real.txt"), "real");
  WriteHostFile(scratch.Path("outside/secret.txt"), "outside the tree");
  fs::create_symlink(scratch.Path("outside/secret.txt"), scratch.Path("in/link.txt"));
  fs::create_directory_symlink(scratch.Path("outside"), scratch.Path("in/linked-folder"));

  const CCahostResult plain = RunCahost("pack " + scratch.Path("plain.cab") + " " + scratch.Path("in"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(
      plain.err.find("warning: " + scratch.Path("in/link.txt") + " is a symbolic link, not packed (--follow-links"),
      std::string::npos)
      << plain.err;
  EXPECT_EQ(RunCahost("list --names-only " + scratch.Path("plain.cab")).out, "real.txt\n");
  EXPECT_EQ(RunCahost("pack --quiet " + scratch.Path("quiet.cab") + " " + scratch.Path("in")).err, "");

  const CCahostResult followed =
      RunCahost("pack --follow-links " + scratch.Path("followed.cab") + " " + scratch.Path("in"));
  ASSERT_EQ(followed.status, 0) << followed.err;
  EXPECT_EQ(followed.err, "");
  EXPECT_EQ(RunCahost("list --names-only " + scratch.Path("followed.cab")).out,
            "link.txt\nlinked-folder\\secret.txt\nreal.txt\n");

  fs::create_directory_symlink(scratch.Path("in"), scratch.Path("in/loop"));
  const CCahostResult loop = RunCahost("pack -L " + scratch.Path("loop.cab") + " " + scratch.Path("in"));
  EXPECT_EQ(loop.status, 1);
  EXPECT_EQ(loop.err, "cahost pack: symbolic link loop: " + scratch.Path("in/loop") +
                          " leads back to a folder that contains it\n");
  EXPECT_FALSE(fs::exists(scratch.Path("loop.cab")));
}

}  // namespace
