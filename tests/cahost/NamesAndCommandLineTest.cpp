// Stored names as a person sees them (UTF-8 flagged and read back, control characters escaped, invalid
// bytes replaced and said so), the listing's totals and JSON records, the command line as getopt users
// write it, and `cahost run` taking turns on a registry file without leaving its lock file behind.
#include "CahostRun.h"
#include "HostFileBytes.h"
#include "ScratchFolder.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using cabtest::ReadHostFile;
using cabtest::WriteHostFile;

// ARCHIVE is shown as 'a' in a listing; NAME_IS_UTF marks a stored name as UTF-8 and is shown as
// 'u'.
constexpr uint16_t ARCHIVE = 0x20;
constexpr uint16_t NAME_IS_UTF = 0x80;

TEST(CahostNames, NamesBeyondAsciiAreStoredAsFlaggedUtf8AndReadBack) {
  const CScratchFolder scratch("names-utf8");
  WriteHostFile(scratch.Path("in/\xC3\xA9t\xC3\xA9.txt"), "summer");                      // été.txt
  WriteHostFile(scratch.Path("in/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x93\x81"), "folder");  // 日本/📁
  const std::string cabinet = scratch.Path("utf8.cab");
  // pack stores names beyond ASCII with the UTF flag, so both rows checked below read "---a-u".
  ASSERT_EQ(RunCahost("pack " + cabinet + " " + scratch.Path("in")).status, 0);

  const CCahostResult list = RunCahost("list " + cabinet);
  // A row holds the attributes, the size (6 bytes for "folder"), folder 0, the method and the
  // stored name. The name's separator is a backslash even though the host path used '/'.
  EXPECT_NE(list.out.find(" ---a-u            6 0     MSZIP      \xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9F\x93\x81\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find(" ---a-u            6 0     MSZIP      \xC3\xA9t\xC3\xA9.txt\n"), std::string::npos)
      << list.out;
  const CCahostResult json = RunCahost("list --json " + cabinet);
  EXPECT_NE(json.out.find("\"name\":\"\\u65e5\\u672c\\\\\\ud83d\\udcc1\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"attributes\":\"---a-u\",\"utf8\":true,\"nameReplaced\":false}"), std::string::npos)
      << json.out;

  ASSERT_EQ(RunCahost("extract " + cabinet + " " + scratch.Path("out")).status, 0);
  EXPECT_EQ(ReadHostFile(scratch.Path("out/\xC3\xA9t\xC3\xA9.txt")), "summer");
  EXPECT_EQ(ReadHostFile(scratch.Path("out/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x93\x81")), "folder");

  // A name without the flag is in the writer's code page, read as Latin-1.
  cabtest::CTestCabinet latin;
  // The single byte 0xE9 carries no UTF flag, so it is read as Latin-1 and becomes the two-byte
  // UTF-8 sequence C3 A9, both in the listing and in the extracted name.
  latin.AddStoredFolder({{"caf\xE9.txt", "coffee"}});
  WriteHostFile(scratch.Path("latin.cab"), latin.Build());
  EXPECT_EQ(RunCahost("list --names-only " + scratch.Path("latin.cab")).out, "caf\xC3\xA9.txt\n");
  ASSERT_EQ(RunCahost("extract " + scratch.Path("latin.cab") + " " + scratch.Path("latin")).status, 0);
  EXPECT_EQ(ReadHostFile(scratch.Path("latin/caf\xC3\xA9.txt")), "coffee");
}

// A name holding an escape sequence or a line break must neither drive the terminal nor fake a line.
TEST(CahostNames, ControlCharactersAreEscapedAndInvalidBytesReplacedAndSaidSo) {
  const CScratchFolder scratch("names-hostile");
  cabtest::CTestCabinet hostile;
  hostile.AddStoredFolder(
      {{"title\x1b]0;owned\x07.txt", "t"}, {"fake\n2026-01-01 line.txt", "f"}, {"bad\xFF\xFE.txt", "b"}});
  // The flag makes the reader treat the third name as UTF-8, so its FF and FE bytes are invalid
  // and each becomes U+FFFD. Without the flag the name would be read as Latin-1 and nothing would
  // be replaced.
  hostile.files[2].attribs = ARCHIVE | NAME_IS_UTF;
  const std::string cabinet = scratch.Path("hostile.cab");
  WriteHostFile(cabinet, hostile.Build());

  // Each case runs once: every string in shown must occur in stdout, and stderr must equal note
  // exactly.
  struct ShownCase {
    std::string arguments;
    std::vector<std::string> shown;  // each must appear in the output
    std::string note;                // on stderr
  } const cases[] = {
      {"list --names-only " + cabinet,
       {"title\\x1b]0;owned\\x07.txt\nfake\\n2026-01-01 line.txt\nbad\xEF\xBF\xBD\xEF\xBF\xBD.txt\n"},
       "cahost list: 1 name(s) hold bytes that are not valid UTF-8, shown as U+FFFD\n"},
      {"list " + cabinet,
       {"title\\x1b]0;owned\\x07.txt\n", "fake\\n2026-01-01 line.txt\n", "3 files, 3 bytes\n"},
       "cahost list: 1 name(s) hold bytes that are not valid UTF-8, shown as U+FFFD\n"},
      {"list --json " + cabinet,
       {"\"name\":\"title\\u001b]0;owned\\u0007.txt\"", "\"name\":\"bad\\ufffd\\ufffd.txt\"", "\"nameReplaced\":true}",
        "{\"record\":\"summary\",\"files\":3,\"bytes\":3,\"namesReplaced\":1}\n"},
       ""},
      {"test " + cabinet,
       {"           1 fake\\n2026-01-01 line.txt\n"},
       "cahost test: 1 name(s) hold bytes that are not valid UTF-8, shown as U+FFFD\ncahost test: 3 files, 3 bytes, all decoded\n"},
  };
  for (const ShownCase& shownCase : cases) {
    SCOPED_TRACE(shownCase.arguments);
    const CCahostResult result = RunCahost(shownCase.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const std::string& shown : shownCase.shown) EXPECT_NE(result.out.find(shown), std::string::npos) << result.out;
    EXPECT_EQ(result.err, shownCase.note);
    // The raw ESC and BEL bytes of the first name must never reach either stream in any output
    // form; only escaped forms such as \x1b may appear.
    EXPECT_EQ((result.out + result.err).find('\x1b'), std::string::npos);
    EXPECT_EQ((result.out + result.err).find('\x07'), std::string::npos);
  }

  const CCahostResult extract = RunCahost("extract " + cabinet + " " + scratch.Path("out"));
  EXPECT_EQ(extract.status, 0) << extract.err;
  // extract reports the replacement once, naming the stored name as it is written to disk, and
  // then writes the file under that replaced name.
  EXPECT_EQ(
      extract.err,
      "cahost extract: stored name 'bad\xEF\xBF\xBD\xEF\xBF\xBD.txt' is not valid UTF-8; its invalid bytes became U+FFFD\n");
  EXPECT_EQ(ReadHostFile(scratch.Path("out/bad\xEF\xBF\xBD\xEF\xBF\xBD.txt")), "b");
}

TEST(CahostList, JsonRecordsNameTheirValuesAndTheTableEndsInTotals) {
  const CScratchFolder scratch("list-records");
  cabtest::CSpanningSet set;
  set.names = {"set1.cab", "set2.cab"};
  set.firstCabinetFiles = {{"first.txt", "1st"}};
  set.contents = {{"spans.bin", std::string(50000, 's')}};
  set.blocksPerCabinet = {1, 1};
  // Two cabinets of one block each: set1 holds first.txt ("1st") and the start of spans.bin, and
  // set2 holds the rest of spans.bin.
  const std::vector<std::string> cabinets = set.Build();
  WriteHostFile(scratch.Path("set1.cab"), cabinets[0]);
  WriteHostFile(scratch.Path("set2.cab"), cabinets[1]);

  const CCahostResult first = RunCahost("list --json " + scratch.Path("set1.cab"));
  ASSERT_EQ(first.status, 0) << first.err;
  // rfind from position 0 can only match at the start, so the cabinet record must be the very
  // first line. It has no previous cabinet and names set2.cab as the next one.
  EXPECT_EQ(
      first.out.rfind(
          "{\"record\":\"cabinet\",\"path\":\"" + scratch.Path("set1.cab") +
              "\",\"setId\":1511,\"index\":0,\"folders\":2,\"files\":2,\"previous\":null,\"next\":\"set2.cab\"}\n",
          0),
      0u)
      << first.out;
  // spans.bin lies in folder 1 of set1, after first.txt's folder 0, and is marked as going on into
  // the next cabinet.
  EXPECT_NE(first.out.find(
                "{\"record\":\"file\",\"name\":\"spans.bin\",\"size\":50000,\"folder\":1,\"continued\":\"into next\","),
            std::string::npos)
      << first.out;
  // 50003 bytes is 50000 for spans.bin plus 3 for "1st"; a file that spans cabinets is counted in
  // full.
  EXPECT_NE(first.out.find("\n{\"record\":\"summary\",\"files\":2,\"bytes\":50003,\"namesReplaced\":0}\n"),
            std::string::npos)
      << first.out;

  const CCahostResult second = RunCahost("list --json " + scratch.Path("set2.cab"));
  EXPECT_NE(second.out.find("\"index\":1,\"folders\":1,\"files\":1,\"previous\":\"set1.cab\",\"next\":null}"),
            std::string::npos)
      << second.out;
  // In set2 the continued part is folder 0, and the file record points back to the previous
  // cabinet.
  EXPECT_NE(second.out.find("\"folder\":0,\"continued\":\"from previous\""), std::string::npos) << second.out;

  const CCahostResult table = RunCahost("list " + scratch.Path("set1.cab"));
  // Searching for '\n' from size - 2 skips the final newline, so the substring is exactly the
  // table's last line.
  EXPECT_EQ(table.out.substr(table.out.rfind('\n', table.out.size() - 2) + 1), "2 files, 50003 bytes\n") << table.out;
  EXPECT_EQ(RunCahost("list --names-only " + scratch.Path("set1.cab")).out, "first.txt\nspans.bin\n");
}

TEST(CahostCommandLine, TakesOptionsAsGetoptUsersWriteThem) {
  const CScratchFolder scratch("command-line");
  WriteHostFile(scratch.Path("in/a.txt"), "alpha");
  const std::string odd = scratch.Path("-odd.cab");
  ASSERT_EQ(RunCahost("pack --method=none --quiet " + scratch.Path("x.cab") + " " + scratch.Path("in")).status, 0);
  // --method=none, written with '=', gives the folder the "stored" method.
  EXPECT_NE(RunCahost("list " + scratch.Path("x.cab")).out.find(" stored "), std::string::npos);

  // A name that starts with '-' after "--"; relative, so that nothing else marks it as a path.
  ASSERT_EQ(RunCahost("pack -q -- -odd.cab in", "cd " + scratch.Path("") + " && ").status, 0);
  // odd is the absolute path of a file created relative to the scratch folder; that it exists
  // shows "--" ended option parsing.
  EXPECT_TRUE(fs::exists(odd));
  EXPECT_EQ(RunCahost("list --names-only -- -odd.cab", "cd " + scratch.Path("") + " && ").out, "a.txt\n");
  const CCahostResult asOption = RunCahost("list -odd.cab", "cd " + scratch.Path("") + " && ");
  // Status 2 marks a usage error; here the letters of "-odd.cab" are taken as options.
  EXPECT_EQ(asOption.status, 2) << "without '--' it is an option";

  ASSERT_EQ(RunCahost("extract -q " + scratch.Path("x.cab") + " " + scratch.Path("out")).status, 0);
  // -q and -k are combined in one argument; the run over the already filled out folder must
  // succeed and print nothing.
  const CCahostResult combined = RunCahost("extract -qk " + scratch.Path("x.cab") + " " + scratch.Path("out"));
  EXPECT_EQ(combined.status, 0) << combined.err;
  EXPECT_EQ(combined.out + combined.err, "");
  const CCahostResult unknown = RunCahost("extract -qz " + scratch.Path("x.cab") + " " + scratch.Path("out"));
  EXPECT_EQ(unknown.status, 2);
  // Only the unknown letter of the combined group is named, and the message points to the
  // subcommand's help.
  EXPECT_EQ(unknown.err, "cahost extract: unknown option '-z'; see 'cahost extract --help'\n");

  for (const char* arguments : {"--version", "list --version"}) {
    const CCahostResult version = RunCahost(arguments);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("cahost ", 0), 0u) << version.out;
    // The version fits on one line: its only newline is the last character.
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << version.out;
  }
}

bool WaitFor(const std::function<bool()>& condition) {
  // Checks the condition up to 1200 times, 50 ms apart, which is about 60 seconds in all, and
  // checks once before the first sleep.
  for (int tries = 0; tries < 1200; ++tries) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(CahostRun, TheRegistryLockGoesWithTheRunAndAWaitIsAnnounced) {
  const CScratchFolder scratch("run-lock");
  const std::string package = std::string(MOX_SOURCE_DIR) + "/tests/packages/planning-example";
  const std::string registry = scratch.Path("r.reg");
  const std::string arguments = "run --quiet --package " + package + " --scenario " + package +
                                "/first-install.scenario --registry " + registry + " moxCabinet moxSetCabData";
  const CCahostResult alone = RunCahost(arguments);
  ASSERT_EQ(alone.status, 0) << alone.err << alone.out;
  EXPECT_TRUE(fs::exists(registry));
  // A run on its own creates the registry and removes its lock file when it is done.
  EXPECT_FALSE(fs::exists(registry + ".lock"));

  // Another run holds the lock: this one says that it waits, and goes on once the lock is free.
  const int holder = open((registry + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_NE(holder, -1);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const std::string cahost = std::string(MOX_BINARY_DIR) + "/bin/cahost";
  // The subshell runs cahost with its output going to files, and writes the exit status to the
  // status file only after cahost exits. The trailing & lets std::system return as soon as the
  // subshell starts.
  const std::string background = "(" + cahost + " " + arguments + " >" + scratch.Path("out") + " 2>" +
                                 scratch.Path("err") + " </dev/null; echo $? >" + scratch.Path("status") + ") &";
  ASSERT_EQ(std::system(background.c_str()), 0);
  const std::string announced =
      "cahost run: waiting for another run that uses " + registry + " (it holds " + registry + ".lock)\n";
  // The announcement must appear while the lock is held, and it must be the only text on stderr.
  EXPECT_TRUE(WaitFor([&] { return ReadHostFile(scratch.Path("err")) == announced; }))
      << ReadHostFile(scratch.Path("err"));
  // While no status file exists, the background run has not exited.
  EXPECT_FALSE(fs::exists(scratch.Path("status"))) << "it must wait while the lock is held";
  // Closing the only descriptor releases the flock, which lets the waiting run go on.
  close(holder);
  // This waits for the newline rather than just for the file, because the shell creates the status
  // file before echo writes into it.
  ASSERT_TRUE(WaitFor([&] { return ReadHostFile(scratch.Path("status")).find('\n') != std::string::npos; }));
  EXPECT_EQ(ReadHostFile(scratch.Path("status")), "0\n") << ReadHostFile(scratch.Path("err"));
  // The lock file is gone even though this process created it, which shows that the run removes it
  // when done.
  EXPECT_FALSE(fs::exists(registry + ".lock"));
}

// A self-extracting program: cabinets after a program's bytes, with a false signature between them.
TEST(CahostScan, CabinetsInsideAnotherFileAreFoundAtTheirOffsets) {
  const CScratchFolder scratch("scan");
  WriteHostFile(scratch.Path("a/one.txt"), "one");
  WriteHostFile(scratch.Path("b/two.txt"), "two");
  ASSERT_EQ(RunCahost("pack -q " + scratch.Path("a.cab") + " " + scratch.Path("a")).status, 0);
  ASSERT_EQ(RunCahost("pack -q --method lzx:15 " + scratch.Path("b.cab") + " " + scratch.Path("b")).status, 0);
  const std::string first = ReadHostFile(scratch.Path("a.cab"));
  const std::string second = ReadHostFile(scratch.Path("b.cab"));
  // The program's bytes, then the first cabinet at offset 5000, then a false "MSCF" start that
  // must not be taken for a cabinet, then padding, the second cabinet and a tail.
  const std::string program =
      std::string(5000, '\x90') + first + "MSCF, but no header" + std::string(3000, 'p') + second + "tail";
  const std::string exe = scratch.Path("setup.exe");
  WriteHostFile(exe, program);
  // 19 is the length of "MSCF, but no header". For example, if the first cabinet is N bytes long,
  // the second starts at 5000 + N + 19 + 3000 = N + 8019.
  const size_t secondAt = 5000 + first.size() + 19 + 3000;
  const std::string offsets = exe + ": cabinet at offset 5000 (" + std::to_string(first.size()) + " bytes)\n";
  const std::string secondOffset =
      exe + ": cabinet at offset " + std::to_string(secondAt) + " (" + std::to_string(second.size()) + " bytes)\n";

  const CCahostResult names = RunCahost("list --names-only --scan " + exe);
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.out, "one.txt\ntwo.txt\n");
  // Each cabinet that is found is announced on stderr with its offset and its size.
  EXPECT_EQ(names.err, "cahost list: " + offsets + "cahost list: " + secondOffset);
  EXPECT_NE(RunCahost("list --json --scan " + exe)
                .out.find("\"path\":\"" + exe + "\",\"offset\":" + std::to_string(secondAt) + ","),
            std::string::npos);
  const CCahostResult test = RunCahost("test --scan " + exe);
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(test.out, "           3 one.txt\n           3 two.txt\n");
  const CCahostResult extract = RunCahost("extract --scan " + exe + " " + scratch.Path("out"));
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(extract.err, "cahost extract: " + offsets + "cahost extract: " + secondOffset);
  EXPECT_EQ(ReadHostFile(scratch.Path("out/one.txt")), "one");
  EXPECT_EQ(ReadHostFile(scratch.Path("out/two.txt")), "two");

  const CCahostResult without = RunCahost("list " + exe);
  // Without --scan the file is not read as a cabinet, so list fails with status 1.
  EXPECT_EQ(without.status, 1);
  const CCahostResult none = RunCahost("test --scan " + scratch.Path("a/one.txt"));
  EXPECT_EQ(none.status, 1);
  // A file with no cabinet inside fails with status 1 and a single line saying so.
  EXPECT_EQ(none.err,
            "cahost test: " + scratch.Path("a/one.txt") + ": no cabinet found inside; check that it holds one\n");
}

}  // namespace
