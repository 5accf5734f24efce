#include "CommandLine.h"
#include "Commands.h"

#include <cstdio>
#include <cstring>

namespace {

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: cahost COMMAND [ARGUMENTS...]\n\ncommands:\n");
  for (const Command& command : AllCommands()) std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
  std::fprintf(out, "\n'cahost COMMAND --help' describes one command; 'cahost --version' gives the version.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  if (AsksForVersion(Arguments(argv + 1, argv + argc))) {
    std::printf("cahost %s\n", CAHOST_VERSION);
    return 0;
  }
  for (const Command& command : AllCommands()) {
    if (std::strcmp(argv[1], command.name) == 0)
      return command.run(NormalizeArguments(Arguments(argv + 2, argv + argc)));
  }
  std::fprintf(stderr, "cahost: unknown command '%s'; run 'cahost --help' for the list\n", argv[1]);
  return 2;
}
