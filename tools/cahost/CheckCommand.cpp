// cahost check: the mistakes a package makes with the libraries, each with its row and a fix.
#include "CommandLine.h"
#include "Commands.h"
#include "JsonText.h"
#include "PackageChecks.h"
#include "PackageSource.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Help text for check. Its promise to print only the errors is kept by PrintText, and its exit
// status by RunCheckCommand.
constexpr const char* USAGE =
    "usage: cahost check [--media [LABEL=]DIR]... [--json] [--quiet] PACKAGE\n"
    "\n"
    "Checks PACKAGE (a folder of .idt files or an .msi) for the mistakes a package makes with\n"
    "moxCabinet, zdDialog and tqCustom: zdCabinet feature expressions that name missing features or\n"
    "that the evaluation misreads, cabinets the media do not hold, folder properties no Directory row\n"
    "defines, custom actions of the wrong type, library or place in a sequence, and missing required\n"
    "properties. Each finding names the table, the row and the column, and says how to fix it.\n"
    "\n"
    "  --media DIR        a folder of the installation source, holding each row's Source\\Cabinet\n"
    "  --media LABEL=DIR  the same for the disk labelled LABEL: only rows of that VolumeLabel are\n"
    "                     looked for there. Without --media an .msi's own folder is the source and\n"
    "                     the cabinets of an .idt folder are not looked for.\n"
    "  --json             print one JSON object on one line: package, errors, warnings and findings\n"
    "                     (severity, table, row, column, message, fix)\n"
    "  --quiet            print only the errors\n"
    "\n"
    "Exit status: 0 when no error was found (warnings alone pass), 1 when one was or the package\n"
    "cannot be read, 2 on a usage error.\n";

// media holds the media in the order they were given on the command line.
struct CheckArguments {
  std::vector<CMedium> media;
  bool json = false;
  bool quiet = false;
  std::string package;
};

CMedium ParseMedium(const std::string& value) {
  const size_t equals = value.find('=');
  // A folder may hold "=" itself; only a label before it that is not a path counts as a label.
  if (equals == std::string::npos || value.find('/') < equals) return {"", value};
  return {value.substr(0, equals), value.substr(equals + 1)};
}

// Empty text when the arguments are good, else what is wrong with them.
std::string ParseArguments(const Arguments& arguments, CheckArguments& check) {
  COptionTable options;
  // Each --media adds one medium, so the option may be repeated.
  options.AddValue({"--media"}, "a value", [&check](const std::string& medium) {
    check.media.push_back(ParseMedium(medium));
    return std::string();
  });
  options.AddFlag({"--json"}, check.json);
  options.AddFlag({"--quiet", "-q"}, check.quiet);
  // A second operand is refused; the first one given is kept.
  const std::string problem = options.Read(arguments, [&check](const std::string& operand) {
    if (!check.package.empty()) return std::string("more than one PACKAGE given");
    check.package = operand;
    return std::string();
  });
  if (!problem.empty()) return problem;
  return check.package.empty() ? "no PACKAGE given" : "";
}

std::string Place(const CFinding& finding) {
  // Gives, for example, "Media row 2, Cabinet". The row and column parts are left out when they
  // are empty.
  return finding.table + (finding.row.empty() ? "" : " row " + finding.row) +
         (finding.column.empty() ? "" : ", " + finding.column);
}

void PrintText(const std::string& package, const std::vector<CFinding>& findings, size_t errors, bool quiet) {
  for (const CFinding& finding : findings) {
    // Quiet output skips warnings and the closing count line.
    if (quiet && !finding.error) continue;
    std::printf("%s: %s: %s\n  fix: %s\n", finding.error ? "error" : "warning", Place(finding).c_str(),
                finding.message.c_str(), finding.fix.c_str());
  }
  if (quiet) return;
  // The warnings are every finding that is not an error.
  const size_t warnings = findings.size() - errors;
  std::printf("%s: %zu error%s, %zu warning%s\n", package.c_str(), errors, errors == 1 ? "" : "s", warnings,
              warnings == 1 ? "" : "s");
}

void PrintJson(const std::string& package, const std::vector<CFinding>& findings, size_t errors) {
  // The whole report is printed as one JSON object on one line, with the findings separated by
  // commas.
  std::printf("{\"package\":%s,\"errors\":%zu,\"warnings\":%zu,\"findings\":[", JsonText(package).c_str(), errors,
              findings.size() - errors);
  for (size_t i = 0; i < findings.size(); ++i) {
    const CFinding& finding = findings[i];
    std::printf("%s{\"severity\":\"%s\",\"table\":%s,\"row\":%s,\"column\":%s,\"message\":%s,\"fix\":%s}",
                i == 0 ? "" : ",", finding.error ? "error" : "warning", JsonText(finding.table).c_str(),
                JsonText(finding.row).c_str(), JsonText(finding.column).c_str(), JsonText(finding.message).c_str(),
                JsonText(finding.fix).c_str());
  }
  std::printf("]}\n");
}

}  // namespace

int RunCheckCommand(const Arguments& arguments) {
  CheckArguments check;
  const auto stop = StatusBeforeStart("check", USAGE, arguments, [&] { return ParseArguments(arguments, check); });
  if (stop) return *stop;

  CPackageSource source;
  CPackageTables tables;
  std::string error;
  // The package is read in two steps: the source first, then the tables from its folder. Either
  // failure prints the error text that the failing step set and exits with 1.
  if (!source.Open(check.package, error) || !tables.Open(source.Folder(), error)) {
    std::fprintf(stderr, "cahost check: %s\n", error.c_str());
    return 1;
  }
  // An .msi given with no --media is looked for beside itself; a bare file name has an empty
  // parent, which becomes ".".
  if (check.media.empty() && source.IsMsi()) {
    check.media.push_back({"", std::filesystem::path(check.package).parent_path().string()});
    if (check.media.back().folder.empty()) check.media.back().folder = ".";
  }
  const std::vector<CFinding> findings = CheckPackage(tables, check.media);
  size_t errors = 0;
  // Errors are counted once here, and both printers use that count.
  for (const CFinding& finding : findings) errors += finding.error ? 1 : 0;
  if (check.json)
    PrintJson(check.package, findings, errors);
  else
    PrintText(check.package, findings, errors, check.quiet);
  // Warnings alone leave the exit status at 0.
  return errors == 0 ? 0 : 1;
}
