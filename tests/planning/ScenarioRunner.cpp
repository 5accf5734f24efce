#include "ScenarioRunner.h"

#include "AnsiText.h"
#include "HostFileBytes.h"
#include "PlanningActions.h"
#include "SessionContext.h"
#include "Simulator.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {

struct CSetting {
  std::string name;
  std::string value;
};

std::string Trim(const std::string& text) { return TrimmedOf(text, " \t"); }

std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

std::vector<CSetting> SettingsOf(MSIHANDLE session, const std::string& section) {
  std::vector<CSetting> settings;
  const std::vector<std::string>* lines = sim::ScenarioSection(session, section);
  if (lines == nullptr) return settings;
  for (const std::string& line : *lines) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    settings.push_back({Trim(line.substr(0, equals)), Unquote(Trim(line.substr(equals + 1)))});
  }
  return settings;
}

// Loads a registry file through a private copy, so that no save can ever touch the package's file.
bool LoadRegistryCopy(const std::string& from, const std::string& hostFolder, std::string& failures) {
  const std::string copy = hostFolder + "/" + std::filesystem::path(from).filename().string();
  std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing);
  sim::LoadError error;
  if (!sim::LoadRegistryFile(copy, error)) {
    failures += "registry file does not load: " + error.Describe() + "\n";
    return false;
  }
  return true;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines from the first difference on, a few of each side, with the key section they belong to.
std::string DescribeDifference(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> want = LinesOf(expected);
  const std::vector<std::string> got = LinesOf(actual);
  size_t first = 0;
  std::string section;
  while (first < want.size() && first < got.size() && want[first] == got[first]) {
    if (!want[first].empty() && want[first][0] == '[') section = want[first];
    ++first;
  }
  std::string text = "  in " + section + " at line " + std::to_string(first + 1) + "\n";
  for (size_t i = first; i < first + 6 && i < want.size(); ++i) text += "  expected: " + want[i] + "\n";
  for (size_t i = first; i < first + 6 && i < got.size(); ++i) text += "  actual:   " + got[i] + "\n";
  return text;
}

// The expected file goes through the same exporter, so both sides share one layout.
void CompareRegistry(const std::string& expectedFile, const std::string& hostFolder, std::string& failures) {
  const std::string actual = sim::ExportRegistry();
  if (!LoadRegistryCopy(expectedFile, hostFolder, failures)) return;
  const std::string expected = sim::ExportRegistry();
  if (actual != expected) {
    failures += "registry differs from " + expectedFile + "\n" + DescribeDifference(expected, actual);
  }
}

UINT RunAction(MSIHANDLE session, const std::string& action) {
  if (action == "moxSetCabData") return PlanCabinets(session);
  if (action == "moxInitFolders") return InitFolders(session);
  if (action == "moxDisk1Prompt") return PromptForFirstDisk(session);
  return ERROR_FUNCTION_NOT_CALLED;
}

std::string ProgressTotals(MSIHANDLE session) {
  std::string totals;
  for (const sim::RecordedMessage& message : sim::Transcript(session)) {
    if ((message.type & 0xFF000000) != INSTALLMESSAGE_PROGRESS || message.fields.size() < 3) continue;
    if (message.fields[1].value_or("") != "3") continue;
    totals += (totals.empty() ? "" : ", ") + message.fields[2].value_or("");
  }
  return totals;
}

size_t DiskPrompts(MSIHANDLE session) {
  size_t count = 0;
  for (const sim::RecordedMessage& message : sim::Transcript(session)) {
    if ((message.type & 0xFF000000) == INSTALLMESSAGE_USER && message.fields.size() > 1 &&
        message.fields[1].value_or("") == "1302")
      ++count;
  }
  return count;
}

// Texts of the disk prompts shown, each on a line of its own.
std::string PromptTexts(MSIHANDLE session) {
  std::string texts;
  for (const sim::RecordedMessage& message : sim::Transcript(session)) {
    if ((message.type & 0xFF000000) == INSTALLMESSAGE_USER && message.fields.size() > 2 &&
        message.fields[1].value_or("") == "1302")
      texts += message.fields[2].value_or("") + "\n";
  }
  return texts;
}

size_t CountLines(const std::string& log, const std::string& line) {
  size_t count = 0;
  const std::string whole = "\r\n" + line + "\r\n";
  for (size_t at = log.find(whole); at != std::string::npos; at = log.find(whole, at + 2)) ++count;
  return count;
}

size_t SourceResolutions(MSIHANDLE session) {
  size_t count = 0;
  for (const std::string& action : sim::ActionsRun(session)) count += action == "ResolveSource" ? 1 : 0;
  return count;
}

void Expect(bool holds, const std::string& what, std::string& failures) {
  if (!holds) failures += what + "\n";
}

void CheckExpectation(MSIHANDLE session, const CSetting& setting, UINT result, const std::string& scenarioFolder,
                      const std::string& hostFolder, const std::string& log, std::string& failures) {
  const std::string& name = setting.name;
  const std::string& value = setting.value;
  if (name == "result") {
    Expect(std::to_string(result) == value, "result " + std::to_string(result) + ", expected " + value, failures);
  } else if (name == "registry") {
    CompareRegistry(scenarioFolder + "/" + value, hostFolder, failures);
  } else if (name.compare(0, 9, "property ") == 0) {
    const std::string property = Trim(name.substr(9));
    const std::string actual = sim::GetProperty(session, property);
    Expect(actual == value, "property " + property + " is \"" + actual + "\", expected \"" + value + "\"", failures);
  } else if (name == "progress") {
    const std::string actual = ProgressTotals(session);
    Expect(actual == value, "progress totals \"" + actual + "\", expected \"" + value + "\"", failures);
  } else if (name == "prompts") {
    const std::string actual = std::to_string(DiskPrompts(session));
    Expect(actual == value, "disk prompts " + actual + ", expected " + value, failures);
  } else if (name == "resolves") {
    const std::string actual = std::to_string(SourceResolutions(session));
    Expect(actual == value, "source resolved " + actual + " times, expected " + value, failures);
  } else if (name == "prompt") {
    const std::string texts = PromptTexts(session);
    std::string expected;
    for (size_t i = DiskPrompts(session); i > 0; --i) expected += value + "\n";
    Expect(!texts.empty() && texts == expected, "disk prompt texts \"" + texts + "\", expected each \"" + value + "\"",
           failures);
  } else if (name == "log") {
    Expect(CountLines(log, value) > 0, "log lacks the line \"" + value + "\"", failures);
  } else if (name.compare(0, 4, "log ") == 0 && name != "no log") {
    const std::string count = std::to_string(CountLines(log, value));
    Expect(count == Trim(name.substr(4)), "log holds the line \"" + value + "\" " + count + " times", failures);
  } else if (name == "no log") {
    Expect(log.find(value) == std::string::npos, "log holds \"" + value + "\"", failures);
  } else {
    failures += "unknown expectation \"" + name + "\"\n";
  }
}

}  // namespace

CScenarioOutcome RunPlanningScenario(MSIHANDLE session, const std::string& scenarioFolder,
                                     const std::string& hostFolder, const std::string& logFile) {
  CScenarioOutcome outcome;
  std::string action;
  std::string data;
  bool deferred = false;
  for (const CSetting& setting : SettingsOf(session, "run")) {
    if (setting.name == "action") {
      action = setting.value;
    } else if (setting.name == "registry") {
      if (!LoadRegistryCopy(scenarioFolder + "/" + setting.value, hostFolder, outcome.failures)) return outcome;
    } else if (setting.name == "data") {
      data = setting.value;
      deferred = true;
    } else {
      outcome.failures += "unknown [run] setting \"" + setting.name + "\"\n";
    }
  }
  if (deferred) sim::EnterDeferredMode(session, data);
  const UINT result = RunAction(session, action);
  if (deferred) sim::LeaveDeferredMode(session);
  outcome.ran = result != ERROR_FUNCTION_NOT_CALLED;
  if (!outcome.ran) {
    outcome.failures += "unknown action \"" + action + "\"\n";
    return outcome;
  }
  const std::string log = cabtest::ReadHostFile(logFile);
  for (const CSetting& setting : SettingsOf(session, "expect")) {
    CheckExpectation(session, setting, result, scenarioFolder, hostFolder, log, outcome.failures);
  }
  return outcome;
}
