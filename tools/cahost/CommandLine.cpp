#include "CommandLine.h"

#include "StoredNames.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace {

bool IsShortFlagCluster(const std::string& argument) {
  return argument.size() > 2 && argument[0] == '-' && argument[1] != '-' &&
         std::all_of(argument.begin() + 1, argument.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}

bool AsksForHelp(const Arguments& arguments) {
  const auto end = std::find(arguments.begin(), arguments.end(), "--");
  return std::any_of(arguments.begin(), end,
                     [](const std::string& argument) { return argument == "--help" || argument == "-h"; });
}

}  // namespace

Arguments NormalizeArguments(const Arguments& arguments) {
  Arguments normal;
  for (size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == "--") {
      const bool dashedNameFollows =
          std::any_of(arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1, arguments.end(),
                      [](const std::string& rest) { return !rest.empty() && rest[0] == '-'; });
      if (dashedNameFollows) normal.push_back(argument);
      normal.insert(normal.end(), arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1, arguments.end());
      break;
    }
    const size_t equals = argument.find('=');
    if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos && equals > 2) {
      normal.push_back(argument.substr(0, equals));
      normal.push_back(argument.substr(equals + 1));
    } else if (IsShortFlagCluster(argument)) {
      for (size_t letter = 1; letter < argument.size(); ++letter) normal.push_back(std::string("-") + argument[letter]);
    } else {
      normal.push_back(argument);
    }
  }
  return normal;
}

bool AsksForVersion(const Arguments& arguments) {
  const auto end = std::find(arguments.begin(), arguments.end(), "--");
  return std::find(arguments.begin(), end, "--version") != end;
}

void COptionTable::AddFlag(std::vector<std::string> names, std::function<void()> action) {
  options_.push_back({std::move(names), std::move(action), {}, {}});
}

void COptionTable::AddFlag(std::vector<std::string> names, bool& flag) {
  AddFlag(std::move(names), [&flag] { flag = true; });
}

void COptionTable::AddValue(std::vector<std::string> names, std::string needs, ValueAction action) {
  options_.push_back({std::move(names), {}, std::move(needs), std::move(action)});
}

void COptionTable::AddValue(std::vector<std::string> names, std::string& value, std::string needs) {
  AddValue(std::move(names), std::move(needs), [&value](const std::string& given) {
    value = given;
    return std::string();
  });
}

const COptionTable::COption* COptionTable::Find(const std::string& name) const {
  for (const COption& option : options_) {
    if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) return &option;
  }
  return nullptr;
}

std::string COptionTable::Read(const Arguments& arguments, const OperandAction& takeOperand) const {
  bool optionsEnded = false;
  for (size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    std::string problem;
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      problem = takeOperand(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (const COption* option = Find(argument); option == nullptr) {
      problem = "unknown option '" + argument + "'";
    } else if (option->flagAction) {
      option->flagAction();
    } else if (at + 1 == arguments.size()) {
      problem = argument + " needs " + option->needs;
    } else {
      problem = option->valueAction(arguments[++at]);
    }
    if (!problem.empty()) return problem;
  }
  return {};
}

std::optional<int> StatusBeforeStart(const char* command, const char* usage, const Arguments& arguments,
                                     const std::function<std::string()>& parse) {
  if (AsksForHelp(arguments)) {
    std::fputs(usage, stdout);
    return 0;
  }
  const std::string problem = parse();
  if (!problem.empty()) return UsageError(command, problem);
  return std::nullopt;
}

int UsageError(const char* command, const std::string& problem) {
  std::fprintf(stderr, "cahost %s: %s; see 'cahost %s --help'\n", command, storednames::Escape(problem).c_str(),
               command);
  return 2;
}
