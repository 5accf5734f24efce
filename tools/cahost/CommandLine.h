// The command line as getopt users write it, brought to the one form the commands read: "--name=value"
// becomes "--name" "value", "-qk" becomes "-q" "-k", and "--" ends the options.
#pragma once

#include "Commands.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The arguments in that form. A "--" is kept only when an argument after it starts with '-' (the
// commands that take such names read "--" themselves); everything after it is passed as it stands.
Arguments NormalizeArguments(const Arguments& arguments);

// Whether "--version" stands among the options (before any "--").
bool AsksForVersion(const Arguments& arguments);

// One command's options, read from arguments in that form. A flag sets something; an option with a
// value takes the argument after it. Every other argument is an operand: one that does not start with
// '-', "-" itself, and everything after "--".
class COptionTable {
 public:
  // Each returns "" when it takes the value or operand, else what is wrong with it.
  using ValueAction = std::function<std::string(const std::string& value)>;
  using OperandAction = std::function<std::string(const std::string& operand)>;

  void AddFlag(std::vector<std::string> names, std::function<void()> action);
  void AddFlag(std::vector<std::string> names, bool& flag);
  // `needs` names what the option takes, for the error when it comes last ("a folder").
  void AddValue(std::vector<std::string> names, std::string needs, ValueAction action);
  void AddValue(std::vector<std::string> names, std::string& value, std::string needs = "a value");

  // "" when every argument was taken, else what is wrong with the first one that was not. Help is
  // asked for before (StatusBeforeStart), so "--help" here is an unknown option.
  std::string Read(const Arguments& arguments, const OperandAction& takeOperand) const;

 private:
  struct COption {
    std::vector<std::string> names;
    std::function<void()> flagAction;  // empty for an option with a value
    std::string needs;
    ValueAction valueAction;
  };
  const COption* Find(const std::string& name) const;

  std::vector<COption> options_;
};

// Writes "cahost COMMAND: PROBLEM; see 'cahost COMMAND --help'" (control characters escaped) to stderr
// and gives the exit status of a usage error, 2.
int UsageError(const char* command, const std::string& problem);

// The exit status when the command line ends the command before it starts: 0 after printing usage when
// "--help" or "-h" stands among the options (before any "--"), whatever else they hold; 2 after the
// usage error that parse finds; nullopt when the command goes on.
std::optional<int> StatusBeforeStart(const char* command, const char* usage, const Arguments& arguments,
                                     const std::function<std::string()>& parse);
