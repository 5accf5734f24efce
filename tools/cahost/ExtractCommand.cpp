// cahost extract: extracts a cabinet, and every later cabinet of its set, with the extraction driver on
// the simulated file system, where host paths are reached through the drive Z: that maps the host root.
#include "Commands.h"
#include "ExtractionDriver.h"
#include "Fdi.h"
#include "FileSystem.h"
#include "PathTests.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace {

constexpr const char* USAGE =
    "usage: cahost extract [--quiet] CABINET FOLDER\n"
    "\n"
    "Extracts every file of CABINET into FOLDER (created when missing) with the installer's extraction\n"
    "driver. When CABINET names a next cabinet, that one (found in the same folder, whatever the letter\n"
    "case) is extracted after it, and so on through the set. Paths are host paths, or Windows paths on\n"
    "the simulated drives (Z: is the host root).\n"
    "\n"
    "  --quiet   no progress and no summary\n"
    "\n"
    "Exit status: 0 when every file of every cabinet was extracted, 1 otherwise, 2 on a usage error.\n";

// Progress is redrawn at most once per this many bytes, so a terminal never slows the copy down.
constexpr unsigned long long PROGRESS_REDRAW_BYTES = 4ull << 20;

struct ExtractionTally {
  bool showProgress = false;
  std::string cabinetName;
  std::string currentFile;
  unsigned long long files = 0;
  unsigned long long bytes = 0;
  unsigned long long bytesAtLastRedraw = 0;
  unsigned long long refused = 0;
  std::string firstError;
};
ExtractionTally Tally;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool IsWindowsPath(const std::string& path) {
  const bool hasDrive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 && path[1] == ':';
  return hasDrive || StartsWith(path, "\\\\");
}

std::string ToWindowsPath(const std::string& argument) {
  if (IsWindowsPath(argument)) return argument;
  std::string path = std::filesystem::absolute(argument).lexically_normal().string();
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

void RedrawProgress() {
  std::fprintf(stderr, "\r\033[K%s: %llu files, %.1f MiB  %s", Tally.cabinetName.c_str(), Tally.files,
               static_cast<double>(Tally.bytes) / (1024.0 * 1024.0), Tally.currentFile.c_str());
  std::fflush(stderr);
  Tally.bytesAtLastRedraw = Tally.bytes;
}

void ClearProgress() {
  if (Tally.showProgress) std::fprintf(stderr, "\r\033[K");
}

// General reports are summaries, folders about to be needed (ending in "\"), refusals and errors.
void NoteGeneralReport(const std::string& text) {
  if (StartsWith(text, REFUSED_NAME_REPORT)) {
    ++Tally.refused;
    ClearProgress();
    std::fprintf(stderr, "cahost extract: %s\n", text.c_str());
    return;
  }
  const bool isSummary = StartsWith(text, "Cabinet '");
  const bool isFolder = !text.empty() && text.back() == '\\';
  if (!isSummary && !isFolder && Tally.firstError.empty()) Tally.firstError = text;
}

int ShowProgress(int kind, const std::string& text) {
  switch (kind) {
    case REPORT_GENERAL:
      NoteGeneralReport(text);
      break;
    case REPORT_FILE:
      ++Tally.files;
      Tally.currentFile = LastPathComponent(text);
      if (Tally.showProgress) RedrawProgress();
      break;
    case REPORT_BYTES:
      Tally.bytes += std::strtoull(text.c_str(), nullptr, 10);
      if (Tally.showProgress && Tally.bytes - Tally.bytesAtLastRedraw >= PROGRESS_REDRAW_BYTES) RedrawProgress();
      break;
    default:
      break;
  }
  return 0;
}

// --- Finding the next cabinet of a set -------------------------------------------------------------

void* AllocateMemory(uint32_t size) { return std::malloc(size); }
void FreeMemory(void* block) { std::free(block); }
cab::FdiHandle OpenFile(char* path, int flags, int permissions) { return platform::OpenFileHandle(path, flags, permissions); }
uint32_t ReadFile(cab::FdiHandle handle, void* buffer, uint32_t count) {
  const int read = platform::ReadFileHandle(handle, buffer, count);
  return read > 0 ? static_cast<uint32_t>(read) : 0;
}
uint32_t WriteNothing(cab::FdiHandle, void*, uint32_t) { return 0; }
int CloseFile(cab::FdiHandle handle) { return platform::CloseFileHandle(handle); }
long SeekFile(cab::FdiHandle handle, long offset, int origin) { return platform::SeekFileHandle(handle, offset, origin); }

// Takes the header's next-cabinet name into the string that pv points to, and passes over every file.
cab::FdiHandle NoteNextCabinet(cab::FDINOTIFICATIONTYPE type, cab::FDINOTIFICATION* note) {
  if (type == cab::fdintCABINET_INFO && note->psz1 != nullptr) *static_cast<std::string*>(note->pv) = note->psz1;
  return 0;
}

// A decoder context that reads cabinets and writes nothing, destroyed with its holder.
class CHeaderReader {
 public:
  CHeaderReader()
      : context_(cab::FDICreate(AllocateMemory, FreeMemory, OpenFile, ReadFile, WriteNothing, CloseFile, SeekFile,
                                cab::CPU_TYPE_80386, &error_)) {}
  ~CHeaderReader() {
    if (context_ != nullptr) cab::FDIDestroy(context_);
  }
  CHeaderReader(const CHeaderReader&) = delete;
  CHeaderReader& operator=(const CHeaderReader&) = delete;

  bool IsCabinet(const std::string& path) const {
    if (context_ == nullptr) return false;
    const cab::FdiHandle handle = platform::OpenFileHandle(path, platform::OPEN_READ_ONLY | platform::OPEN_BINARY, 0);
    if (handle == -1) return false;
    cab::FDICABINETINFO info;
    const bool isCabinet = cab::FDIIsCabinet(context_, handle, &info) != 0;
    platform::CloseFileHandle(handle);
    return isCabinet;
  }

  // The name of the cabinet that follows this one in its set; "" when it is the last.
  std::string ReadNextCabinetName(const std::string& cabinetPath) const {
    if (context_ == nullptr) return "";
    std::string next;
    std::string name = LastPathComponent(cabinetPath);
    std::string folder = ParentFolderOf(cabinetPath);
    cab::FDICopy(context_, name.data(), folder.data(), 0, NoteNextCabinet, nullptr, &next);
    return next;
  }

 private:
  cab::ERF error_;
  cab::HFDI context_;
};

// Paths in messages as the user gave them: a cabinet typed as a host path is reached through drive Z:,
// and the later cabinets of its set lie in the same folder, so that folder's drive Z: form is shown in
// its typed form (a bare name's folder is the current one, shown as nothing).
class CShownPaths {
 public:
  CShownPaths(const std::string& typedCabinet, const std::string& windowsCabinet) {
    if (IsWindowsPath(typedCabinet)) return;
    windowsFolder_ = ParentFolderOf(windowsCabinet);
    typedFolder_ = typedCabinet.substr(0, typedCabinet.rfind('/') + 1);
  }

  std::string Show(std::string text) const {
    if (windowsFolder_.empty()) return text;
    for (size_t at = text.find(windowsFolder_); at != std::string::npos;
         at = text.find(windowsFolder_, at + typedFolder_.size())) {
      text.replace(at, windowsFolder_.size(), typedFolder_);
    }
    return text;
  }

 private:
  std::string windowsFolder_;
  std::string typedFolder_;
};

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

int Fail(const std::string& message) {
  ClearProgress();
  std::fprintf(stderr, "cahost extract: %s\n", message.c_str());
  return 1;
}

// Why the first cabinet cannot be extracted at all, naming it as the user gave it and saying what to do;
// "" when it opens as a cabinet.
std::string ProblemWithFirstCabinet(const CHeaderReader& reader, const std::string& cabinet, const std::string& shown) {
  if (FolderExists(cabinet)) return "'" + shown + "' is a folder; name a cabinet file";
  if (!FileExists(cabinet)) return "'" + shown + "' does not exist or cannot be read; check the path";
  if (!reader.IsCabinet(cabinet)) return "'" + shown + "' is not a cabinet; name a .cab file";
  return "";
}

// cabinetShown and folderShown are the cabinet and the target folder as the user gave them.
int ExtractSet(const std::string& firstCabinet, const std::string& cabinetShown, const std::string& folder,
               const std::string& folderShown) {
  const CHeaderReader reader;
  const std::string problem = ProblemWithFirstCabinet(reader, firstCabinet, cabinetShown);
  if (!problem.empty()) return Fail(problem);
  const CShownPaths shown(cabinetShown, firstCabinet);
  std::set<std::string> visited;
  for (std::string cabinet = firstCabinet; !cabinet.empty();) {
    if (!visited.insert(LowerCase(cabinet)).second) {
      return Fail("the cabinet set loops back to '" + shown.Show(cabinet) + "'");
    }
    Tally.cabinetName = LastPathComponent(cabinet);
    Tally.firstError.clear();
    if (ExtractCabinet(cabinet, folder, ShowProgress) != EXTRACT_COMPLETE) {
      return Fail(shown.Show(Tally.firstError.empty() ? "extraction of '" + cabinet + "' failed" : Tally.firstError));
    }
    const std::string next = reader.ReadNextCabinetName(cabinet);
    if (next.empty()) break;
    const std::string previous = cabinet;
    cabinet = ParentFolderOf(previous) + next;
    if (!FileExists(cabinet)) {
      return Fail("the set goes on in '" + shown.Show(cabinet) + "', which is missing; put it beside '" +
                  shown.Show(previous) + "'");
    }
  }
  ClearProgress();
  if (Tally.refused != 0) {
    return Fail(std::to_string(Tally.refused) + " stored name(s) refused: they lead outside " + folderShown);
  }
  return 0;
}

}  // namespace

int RunExtractCommand(const Arguments& arguments) {
  bool quiet = false;
  std::vector<std::string> paths;
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (argument == "--quiet" || argument == "-q") {
      quiet = true;
    } else if (StartsWith(argument, "-") && argument.size() > 1) {
      std::fprintf(stderr, "cahost extract: unknown option '%s'; see 'cahost extract --help'\n", argument.c_str());
      return 2;
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.size() != 2) {
    std::fputs("cahost extract: needs a CABINET and a FOLDER; see 'cahost extract --help'\n", stderr);
    return 2;
  }
  Tally = ExtractionTally();
  Tally.showProgress = !quiet && isatty(STDERR_FILENO) != 0;
  const std::string cabinet = ToWindowsPath(paths[0]);
  const std::string folder = ToWindowsPath(paths[1]);
  const int status = ExtractSet(cabinet, paths[0], folder, paths[1]);
  if (status == 0 && !quiet) {
    std::printf("%llu files, %llu bytes extracted into %s\n", Tally.files, Tally.bytes, paths[1].c_str());
  }
  return status;
}
