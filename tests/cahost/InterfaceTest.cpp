// Every cahost command in one style: --help on stdout with exit status 0, usage errors as one line on
// stderr that names what was wrong and points at --help, with exit status 2, failures as one line
// naming the file at fault, with exit status 1, --quiet everywhere, and progress on a terminal only.
#include "CahostRun.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> COMMANDS = {"run", "extract", "list", "test", "pack", "demo", "check"};

size_t CountLines(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

// One line on stderr, nothing on stdout, starting with the command's name and holding `named`.
void ExpectOneLineError(const CCahostResult& result, const std::string& command, const std::string& named) {
  EXPECT_EQ(CountLines(result.err), 1u) << result.err;
  EXPECT_EQ(result.err.rfind("cahost " + command + ": ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST(CahostInterface, EveryCommandDescribesItselfOnHelp) {
  const CCahostResult overview = RunCahost("--help");
  EXPECT_EQ(overview.status, 0);
  for (const std::string& command : COMMANDS) {
    SCOPED_TRACE(command);
    EXPECT_NE(overview.out.find("\n  " + command + " "), std::string::npos) << overview.out;
    const CCahostResult help = RunCahost(command + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: cahost " + command, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status: 0"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--quiet"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
  }
}

TEST(CahostInterface, UsageErrorsAreOneLineWithStatusTwo) {
  struct UsageCase {
    std::string command;
    std::string arguments;
    std::string named;  // what the line must mention
  };
  std::vector<UsageCase> cases;
  for (const std::string& command : COMMANDS) cases.push_back({command, "--no-such-option", "--no-such-option"});
  cases.push_back({"run", "moxCabinet", "ACTION"});
  cases.push_back({"run", "--package", "--package"});
  cases.push_back({"extract", "only-one.cab", "FOLDER"});
  cases.push_back({"list", "", "CABINET"});
  cases.push_back({"test", "--sha256", "CABINET"});
  cases.push_back({"pack", "out.cab", "FILE"});
  cases.push_back({"demo", "--work", "--work"});
  cases.push_back({"demo", "--resource-library x.dll", "--media-only"});
  for (const UsageCase& usage : cases) {
    SCOPED_TRACE(usage.command + " " + usage.arguments);
    const CCahostResult result = RunCahost(usage.command + " " + usage.arguments);
    EXPECT_EQ(result.status, 2);
    ExpectOneLineError(result, usage.command, usage.named);
    EXPECT_NE(result.err.find("cahost " + usage.command + " --help"), std::string::npos) << result.err;
  }
  const CCahostResult unknown = RunCahost("frobnicate");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(CountLines(unknown.err), 1u) << unknown.err;
  EXPECT_EQ(RunCahost("").status, 2);
}

TEST(CahostInterface, FailuresAreOneLineWithStatusOne) {
  const CScratchFolder scratch("interface");
  const fs::path work = scratch.Root();
  std::ofstream(work / "text.cab") << "not a cabinet";
  const std::string missing = (work / "missing.cab").string();
  const std::string text = (work / "text.cab").string();
  struct FailureCase {
    std::string command;
    std::string arguments;
    std::string named;
  };
  const std::vector<FailureCase> cases = {
      {"list", missing, "missing.cab"},
      {"test", missing, "missing.cab"},
      {"test", text, "text.cab"},
      {"extract", "--quiet " + text + " " + (work / "out").string(), "text.cab"},
      {"extract", missing + " " + (work / "out").string(), "missing.cab"},
      {"pack", (work / "out.cab").string() + " " + (work / "no-such-file").string(), "no-such-file"},
      {"run", "/no/such/libmoxCabinet.so moxSetCabData", "/no/such/libmoxCabinet.so"},
  };
  for (const FailureCase& failure : cases) {
    SCOPED_TRACE(failure.command + " " + failure.arguments);
    const CCahostResult result = RunCahost(failure.command + " " + failure.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(CountLines(result.err), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("cahost " + failure.command + ": ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(failure.named), std::string::npos) << result.err;
  }
}

TEST(CahostInterface, ListAndTestSpeakJsonForScripts) {
  const CScratchFolder scratch("json");
  const fs::path work = scratch.Root();
  fs::create_directories(work / "in" / "sub");
  std::ofstream(work / "in" / "a \"quoted\" name.txt") << "alpha";
  std::ofstream(work / "in" / "sub" / "b.txt") << "bravo!";
  const std::string cabinet = (work / "json.cab").string();
  ASSERT_EQ(RunCahost("pack --method mszip " + cabinet + " " + (work / "in").string()).status, 0);

  const CCahostResult list = RunCahost("list --json " + cabinet);
  EXPECT_EQ(list.status, 0);
  // A cabinet record, one record per file, a summary.
  const size_t firstFile = list.out.find('\n') + 1;
  EXPECT_EQ(list.out.rfind("{\"record\":\"cabinet\",", 0), 0u) << list.out;
  const std::string first = list.out.substr(firstFile, list.out.find('\n', firstFile) + 1 - firstFile);
  EXPECT_EQ(
      first.rfind(
          "{\"record\":\"file\",\"name\":\"a \\\"quoted\\\" name.txt\",\"size\":5,\"folder\":0,\"continued\":\"no\","
          "\"method\":\"MSZIP\",\"date\":\"",
          0),
      0u)
      << list.out;
  EXPECT_NE(first.find("\"attributes\":\"---a--\",\"utf8\":false,\"nameReplaced\":false}\n"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("\n{\"record\":\"file\",\"name\":\"sub\\\\b.txt\",\"size\":6,\"folder\":0,"),
            std::string::npos)
      << list.out;
  EXPECT_EQ(CountLines(list.out), 4u) << list.out;

  const CCahostResult test = RunCahost("test --json " + cabinet);
  EXPECT_EQ(test.status, 0);
  EXPECT_NE(test.out.find("{\"cabinet\":\"json.cab\",\"name\":\"sub\\\\b.txt\",\"size\":6}\n"), std::string::npos)
      << test.out;
  EXPECT_EQ(test.err, "");
}

// A folder with a small tree and its cabinet, for the commands that read or write one.
class CahostOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = scratch_.Root();
    fs::create_directories(work_ / "in" / "sub");
    std::ofstream(work_ / "in" / "a.txt") << std::string(3000, 'a');
    std::ofstream(work_ / "in" / "sub" / "b.txt") << "bravo";
    cabinet_ = (work_ / "in.cab").string();
    ASSERT_EQ(RunCahost("pack --quiet " + cabinet_ + " " + (work_ / "in").string()).status, 0);
  }

  std::string Path(const std::string& name) const { return (work_ / name).string(); }

  CScratchFolder scratch_{"output"};
  fs::path work_;
  std::string cabinet_;
};

// --quiet leaves errors alone and drops everything else: listings, summaries, action logs.
TEST_F(CahostOutput, QuietKeepsOnlyWhatTheCommandMustSay) {
  const std::string package = std::string(MOX_SOURCE_DIR) + "/tests/packages/planning-example";
  struct QuietCase {
    std::string command;
    std::string arguments;        // --quiet goes in front of them
    std::string loudOnly;         // printed without --quiet, never with it
    std::string quietLinePrefix;  // every line printed with --quiet starts with it; empty: nothing printed
  };
  const std::vector<QuietCase> cases = {
      {"list", cabinet_, "sub\\b.txt", ""},
      {"list", "--json " + cabinet_, "\"name\":\"a.txt\"", ""},
      {"test", cabinet_, "all decoded", ""},
      {"extract", "--overwrite " + cabinet_ + " " + Path("out"), "extracted into", ""},
      {"run",
       "--package " + package + " --scenario " + package + "/first-install.scenario --registry " + Path("r.reg") +
           " moxCabinet moxSetCabData",
       "moxSetCabData\n", "== "},
  };
  for (const QuietCase& quiet : cases) {
    SCOPED_TRACE(quiet.command + " " + quiet.arguments);
    const CCahostResult loud = RunCahost(quiet.command + " " + quiet.arguments);
    ASSERT_EQ(loud.status, 0) << loud.err;
    EXPECT_NE((loud.out + loud.err).find(quiet.loudOnly), std::string::npos) << loud.out << loud.err;
    const CCahostResult hushed = RunCahost(quiet.command + " --quiet " + quiet.arguments);
    ASSERT_EQ(hushed.status, 0) << hushed.err;
    EXPECT_EQ(hushed.err, "");
    EXPECT_EQ((hushed.out + hushed.err).find(quiet.loudOnly), std::string::npos) << hushed.out;
    if (quiet.quietLinePrefix.empty()) {
      EXPECT_EQ(hushed.out, "");
    }
    for (size_t at = 0; at < hushed.out.size(); at = hushed.out.find('\n', at) + 1) {
      EXPECT_EQ(hushed.out.compare(at, quiet.quietLinePrefix.size(), quiet.quietLinePrefix), 0) << hushed.out;
    }
    EXPECT_EQ((loud.out + loud.err).find('\r'), std::string::npos) << "progress drawn without a terminal";
  }
}

// On a terminal the long-running commands draw progress (carriage returns), except with --quiet.
TEST_F(CahostOutput, ProgressOnlyOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
  const std::string cahost = std::string(MOX_BINARY_DIR) + "/bin/cahost";
  const std::vector<std::string> commands = {
      "extract " + cabinet_ + " " + Path("out"),
      "pack " + Path("again.cab") + " " + (work_ / "in").string(),
  };
  for (const std::string& command : commands) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(command + (quiet ? " --quiet" : ""));
      const std::string words =
          command.substr(0, command.find(' ')) + (quiet ? " --quiet" : "") + command.substr(command.find(' '));
      const std::string transcript = Path("transcript");
      const std::string shell =
          "script -qec '" + cahost + " " + words + "' " + transcript + " >/dev/null 2>&1 </dev/null";
      ASSERT_EQ(std::system(shell.c_str()), 0);
      std::ifstream in(transcript, std::ios::binary);
      const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The terminal turns every line feed into CR LF; progress is a carriage return of its own.
      std::string withoutLineEnds;
      for (size_t at = 0; at < seen.size(); ++at) {
        if (!(seen[at] == '\r' && at + 1 < seen.size() && seen[at + 1] == '\n')) withoutLineEnds += seen[at];
      }
      EXPECT_EQ(withoutLineEnds.find('\r') != std::string::npos, !quiet) << seen;
      if (!quiet && command.rfind("pack", 0) == 0) {
        // Bytes with percentage, rate and time left.
        EXPECT_NE(seen.find("MiB (100%), "), std::string::npos) << seen;
        EXPECT_NE(seen.find(" MiB/s, 0 s left"), std::string::npos) << seen;
      }
      fs::remove_all(work_ / "out");
    }
  }
}

}  // namespace
