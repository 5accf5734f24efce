// cahost extract: extracts a cabinet, and every later cabinet of its set, into a folder of the host.
// Each file is written under a scratch name beside its place and renamed over it when complete, so that
// neither an error nor an interrupt leaves a truncated file under the real name, and a symbolic link
// standing at that name is replaced, never written through.
#include "AnsiText.h"
#include "CommandLine.h"
#include "DosDateTime.h"
#include "Commands.h"
#include "ExtractionDriver.h"
#include "HostFiles.h"
#include "MsiCabinets.h"
#include "StoredNames.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* USAGE =
    "usage: cahost extract [--keep | --overwrite] [--skip-continued] [--scan] [--quiet] CABINET FOLDER\n"
    "                      [MEMBER...]\n"
    "       cahost extract --stdout [--skip-continued] [--scan] CABINET [MEMBER...]\n"
    "\n"
    "Extracts the files of CABINET into FOLDER (created when missing). When CABINET names a next\n"
    "cabinet, that one (found in the same folder, whatever the letter case) is extracted after it, and so\n"
    "on through the set. Each MEMBER is a stored name or a wildcard pattern ('*', '?', '[...]'; '/' or\n"
    "'\\' between folders; letter case ignored); with members, only the files they match are extracted.\n"
    "A file is written under a scratch name and renamed into place when complete; a file that already\n"
    "exists is left alone and reported, unless --keep or --overwrite says what to do with it. Stored names\n"
    "that lead outside FOLDER are refused. CABINET may be a Windows Installer package (.msi): the cabinet\n"
    "streams that its Media table names are extracted in disk order, each as the cabinet PACKAGE:STREAM.\n"
    "\n"
    "  --keep, -k          leave existing files as they are, without an error\n"
    "  --overwrite, -o     replace existing files (a symbolic link at a file's name is replaced, not\n"
    "                      followed)\n"
    "  --skip-continued    when CABINET is not the first of its set, pass over the files that begin in\n"
    "                      an earlier cabinet instead of failing\n"
    "  --stdout, -c        write the files' contents, one after the other, to standard output\n"
    "  --scan              CABINET is a file holding cabinets (a self-extracting program): extract each\n"
    "                      one found inside, saying at which offset it starts\n"
    "  --quiet, -q         no progress, no warnings and no summary\n"
    "\n"
    "Exit status: 0 when every file was extracted (or kept), 1 otherwise, 2 on a usage error.\n";

// Progress is redrawn at most once per this many bytes, so a terminal never slows the copy down.
constexpr unsigned long long PROGRESS_REDRAW_BYTES = 4ull << 20;

constexpr cab::FdiHandle NOTIFY_ABORT = -1;
constexpr cab::FdiHandle NOTIFY_SKIP = 0;
constexpr cab::FdiHandle NOTIFY_CONTINUE = 1;

enum class ExistingFiles { Refuse, Keep, Overwrite };

struct CExtractOptions {
  bool quiet = false;
  bool toStdout = false;
  bool skipContinued = false;
  bool scan = false;
  ExistingFiles existing = ExistingFiles::Refuse;
  std::string cabinet;
  std::string folder;
  std::vector<std::string> members;
};

// The file being written, for the interrupt handler: its scratch path, and whether there is one.
struct CScratchFile {
  char path[4096] = {};
  volatile std::sig_atomic_t active = 0;
};
CScratchFile Scratch;

void RemoveScratchAndDie(int signalNumber) {
  if (Scratch.active != 0) unlink(Scratch.path);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void GuardScratchFiles() {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signalNumber, RemoveScratchAndDie);
  // A file over the size limit then fails with its cause, like any other write error.
  std::signal(SIGXFSZ, SIG_IGN);
}

struct CExtraction {
  const CExtractOptions* options = nullptr;
  bool showProgress = false;
  std::string cabinetShown;  // the current cabinet as the user would type it
  std::string nextCabinet;   // named by the cabinet this copy started with
  bool sawCabinetInfo = false;
  bool firstOfRun = true;
  std::vector<bool> memberMatched;
  // The file being written: its target, scratch path and handle (the decoder's until it is closed).
  std::string target;
  std::string scratch;
  uint32_t attribs = 0;
  std::string failure;  // the first error, as its line
  unsigned long long files = 0;
  unsigned long long bytes = 0;
  unsigned long long bytesAtLastRedraw = 0;
  unsigned long long refused = 0;
  unsigned long long kept = 0;
  unsigned long long existing = 0;
  std::string firstExisting;
  unsigned long long continued = 0;
  std::string firstContinued;
};
CExtraction Run;

std::string ShownPath(const std::string& path) { return storednames::Escape(path); }

void ClearProgress() {
  if (Run.showProgress) std::fprintf(stderr, "\r\033[K");
}

void RedrawProgress() {
  const std::string shown = ShownPath(Run.target.substr(Run.target.rfind('/') + 1));
  std::fprintf(stderr, "\r\033[K%s: %llu files, %.1f MiB  %s", ShownPath(Run.cabinetShown).c_str(), Run.files,
               static_cast<double>(Run.bytes) / (1024.0 * 1024.0), shown.c_str());
  std::fflush(stderr);
  Run.bytesAtLastRedraw = Run.bytes;
}

void NoteWritten(uint32_t count) {
  Run.bytes += count;
  if (Run.showProgress && Run.bytes - Run.bytesAtLastRedraw >= PROGRESS_REDRAW_BYTES) RedrawProgress();
}

void Warn(const std::string& line) {
  if (Run.options->quiet) return;
  ClearProgress();
  std::fprintf(stderr, "cahost extract: %s\n", storednames::Escape(line).c_str());
}

cab::FdiHandle FailWith(const std::string& line) {
  if (Run.failure.empty()) Run.failure = line;
  return NOTIFY_ABORT;
}

// Members are matched with '/' between folders, whichever separator the cabinet or the user wrote.
std::string WithSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool IsSelected(const std::string& name) {
  const std::vector<std::string>& members = Run.options->members;
  if (members.empty()) return true;
  bool selected = false;
  for (size_t index = 0; index < members.size(); ++index) {
    if (fnmatch(WithSlashes(members[index]).c_str(), WithSlashes(name).c_str(), FNM_CASEFOLD) == 0) {
      Run.memberMatched[index] = true;
      selected = true;
    }
  }
  return selected;
}

// Creates the folder and its missing parents; folders, and links to folders, already there are used.
bool MakeFolders(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  const size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash != 0 && !MakeFolders(folder.substr(0, slash))) return false;
  if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) {
    if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    errno = ENOTDIR;
  }
  FailWith("cannot create folder " + ShownPath(folder) + ": " + std::strerror(errno));
  return false;
}

// Whether the file may be written at target; false passes it over, counted as kept or existing.
bool MayWrite(const std::string& target) {
  struct stat info {};
  if (lstat(target.c_str(), &info) != 0) return true;
  if (S_ISDIR(info.st_mode)) {
    FailWith("cannot create " + ShownPath(target) + ": a folder stands at its name");
    return false;
  }
  switch (Run.options->existing) {
    case ExistingFiles::Overwrite:
      return true;
    case ExistingFiles::Keep:
      ++Run.kept;
      return false;
    case ExistingFiles::Refuse:
      if (Run.existing++ == 0) Run.firstExisting = target;
      return false;
  }
  return false;
}

cab::FdiHandle OpenScratch(const std::string& target) {
  const size_t slash = target.rfind('/');
  // The name's start keeps the scratch file recognisable without risking the length limit of a name.
  std::string scratch = target.substr(0, slash + 1) + "." + target.substr(slash + 1, 64) + ".cahost-XXXXXX";
  if (scratch.size() >= sizeof Scratch.path)
    return FailWith("cannot create " + ShownPath(target) + ": " + std::strerror(ENAMETOOLONG));
  const int fd = mkostemp(scratch.data(), O_CLOEXEC);
  if (fd == -1) return FailWith("cannot create " + ShownPath(target) + ": " + std::strerror(errno));
  std::memcpy(Scratch.path, scratch.c_str(), scratch.size() + 1);
  Scratch.active = 1;
  Run.scratch = scratch;
  Run.target = target;
  return fd;
}

void DropScratch() {
  if (Run.scratch.empty()) return;
  Scratch.active = 0;
  unlink(Run.scratch.c_str());
  Run.scratch.clear();
}

cab::FdiHandle StartFile(const cab::FDINOTIFICATION& note) {
  const storednames::CDecodedName name = storednames::Decode(note.psz1, note.attribs);
  if (!IsSelected(name.utf8)) return NOTIFY_SKIP;
  if (name.replaced)
    Warn("stored name '" + storednames::Escape(name.utf8) + "' is not valid UTF-8; its invalid bytes became U+FFFD");
  Run.attribs = note.attribs;
  if (Run.options->toStdout) {
    Run.target = "standard output";
    const int fd = dup(STDOUT_FILENO);
    return fd == -1 ? FailWith(std::string("standard output: ") + std::strerror(errno)) : fd;
  }
  std::string relative;
  std::string refusal;
  if (!GetContainedRelativePath(name.utf8, relative, &refusal)) {
    ++Run.refused;
    Warn(storednames::Escape(RefusedNameReport(name.utf8, refusal)));
    return NOTIFY_SKIP;
  }
  const std::string target = Run.options->folder + "/" + WithSlashes(relative);
  if (!MakeFolders(target.substr(0, target.rfind('/')))) return NOTIFY_ABORT;
  if (!MayWrite(target)) return Run.failure.empty() ? NOTIFY_SKIP : NOTIFY_ABORT;
  return OpenScratch(target);
}

// Times are best effort, as on the installer's side; the read-only attribute becomes a mode without
// write permission.
cab::FdiHandle FinishFile(const cab::FDINOTIFICATION& note) {
  const int fd = static_cast<int>(note.hf);
  ++Run.files;
  if (Run.options->toStdout)
    return close(fd) == 0 ? NOTIFY_CONTINUE : FailWith(std::string("standard output: ") + std::strerror(errno));
  // A Linux tool reads the stored local time in the zone in force on that date.
  struct tm fields {};
  if (ReadDosDateTime(note.date, note.time, fields)) {
    timespec times[2] = {};
    times[0].tv_sec = mktime(&fields);
    times[1] = times[0];
    futimens(fd, times);
  }
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t mode = (Run.attribs & 0x01) != 0 ? 0444 : 0666;
  int failure = fchmod(fd, mode & ~mask) == 0 ? 0 : errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(Run.scratch.c_str(), Run.target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    DropScratch();
    return FailWith(ShownPath(Run.target) + ": " + std::strerror(failure));
  }
  Scratch.active = 0;
  Run.scratch.clear();
  if (Run.showProgress) RedrawProgress();
  return NOTIFY_CONTINUE;
}

void NoteContinuedFile(const cab::FDINOTIFICATION& note) {
  const storednames::CDecodedName name = storednames::Decode(note.psz1, note.attribs);
  if (!Run.firstOfRun || !IsSelected(name.utf8)) return;
  if (Run.continued++ == 0) {
    Run.firstContinued =
        storednames::Escape(name.utf8) + " from " + storednames::Escape(note.psz2 != nullptr ? note.psz2 : "");
  }
}

std::string FolderPart(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

cab::FdiHandle GoOnInNextCabinet(const cab::FDINOTIFICATION& note) {
  if (note.fdie == cab::FDIERROR_NONE) return NOTIFY_CONTINUE;
  const std::string next = FolderPart(Run.options->cabinet) + storednames::Escape(note.psz1);
  if (note.fdie == cab::FDIERROR_CABINET_NOT_FOUND) {
    return FailWith("the set goes on in '" + next + "', which is missing; put it beside '" +
                    ShownPath(Run.cabinetShown) + "'");
  }
  return FailWith(next + ": " + cab::FdiErrorText(note.fdie) + "; the cabinets beside it are not all of one set");
}

cab::FdiHandle NotifyExtraction(cab::FDINOTIFICATIONTYPE type, cab::FDINOTIFICATION* note) {
  switch (type) {
    case cab::fdintCABINET_INFO:
      if (!Run.sawCabinetInfo) Run.nextCabinet = note->psz1;
      Run.sawCabinetInfo = true;
      return NOTIFY_CONTINUE;
    case cab::fdintPARTIAL_FILE:
      NoteContinuedFile(*note);
      return NOTIFY_CONTINUE;
    case cab::fdintCOPY_FILE:
      return StartFile(*note);
    case cab::fdintCLOSE_FILE_INFO:
      return FinishFile(*note);
    case cab::fdintNEXT_CABINET:
      return GoOnInNextCabinet(*note);
    case cab::fdintENUMERATE:
      break;
  }
  return NOTIFY_CONTINUE;
}

// --- The set ----------------------------------------------------------------------------------------

// A decoder context over the host's files, destroyed with its holder.
class CDecoder {
 public:
  CDecoder() : context_(hostfiles::CreateDecoder(&error_)) {}
  ~CDecoder() {
    if (context_ != nullptr) cab::FDIDestroy(context_);
  }
  CDecoder(const CDecoder&) = delete;
  CDecoder& operator=(const CDecoder&) = delete;

  cab::HFDI Get() const { return context_; }
  const cab::ERF& Error() const { return error_; }

  bool IsCabinet(const std::string& path) const {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) return false;
    cab::FDICABINETINFO info;
    const bool isCabinet = cab::FDIIsCabinet(context_, fd, &info) != 0;
    close(fd);
    return isCabinet;
  }

 private:
  cab::ERF error_;
  cab::HFDI context_;
};

int Fail(const std::string& message) {
  ClearProgress();
  std::fprintf(stderr, "cahost extract: %s\n", storednames::Escape(message).c_str());
  return 1;
}

bool FailedWith(const std::string& message) {
  Fail(message);
  return false;
}

// Why the first cabinet cannot be extracted at all, saying what to do; "" when it opens as a cabinet.
// scan: the file holds cabinets rather than being one.
std::string ProblemWithFirstCabinet(const CDecoder& decoder, const std::string& cabinet, bool scan) {
  const std::string shown = ShownPath(cabinet);
  struct stat info {};
  if (stat(cabinet.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return "'" + shown + "' is a folder; name a cabinet file";
  if (access(cabinet.c_str(), R_OK) != 0) return "'" + shown + "' does not exist or cannot be read; check the path";
  if (!scan && !decoder.IsCabinet(cabinet)) return "'" + shown + "' is not a cabinet; name a .cab file";
  return "";
}

bool CopyCabinet(const CDecoder& decoder, const std::string& cabinet) {
  std::string folder = FolderPart(cabinet);
  std::string name = cabinet.substr(folder.size());
  Run.cabinetShown = cabinet;
  Run.sawCabinetInfo = false;
  Run.nextCabinet.clear();
  hostfiles::OutputWatch() = hostfiles::COutputWatch();
  hostfiles::OutputWatch().written = NoteWritten;
  const bool copied =
      cab::FDICopy(decoder.Get(), name.data(), folder.data(), 0, NotifyExtraction, nullptr, nullptr) != 0;
  if (copied) return true;
  const bool writing = !Run.scratch.empty() || Run.options->toStdout;
  const int cause = hostfiles::OutputWatch().lastError;
  DropScratch();
  if (Run.failure.empty() && writing && cause != 0) Run.failure = ShownPath(Run.target) + ": " + std::strerror(cause);
  if (Run.failure.empty()) {
    const cab::ERF& error = decoder.Error();
    Run.failure = ShownPath(cabinet) + ": " + cab::FdiErrorText(error.erfOper) +
                  (error.erfOper == cab::FDIERROR_CORRUPT_CABINET || error.erfOper == cab::FDIERROR_MDI_FAIL
                       ? "; the file is damaged, copy it again from its source"
                       : "");
  }
  return false;
}

// The reasons to fail found once every cabinet was read, as one line; "" when there is none.
std::string ProblemAfterTheSet() {
  const CExtractOptions& options = *Run.options;
  if (Run.continued != 0 && !options.skipContinued) {
    return std::to_string(Run.continued) + " file(s) begin in an earlier cabinet and were not extracted (" +
           Run.firstContinued + "); extract from the first cabinet of the set, or --skip-continued to go without them";
  }
  if (Run.continued != 0)
    Warn("passed over " + std::to_string(Run.continued) + " file(s) that begin in an earlier cabinet (" +
         Run.firstContinued + ")");
  if (Run.existing != 0) {
    return std::to_string(Run.existing) + " file(s) already exist and were left as they are (" +
           ShownPath(Run.firstExisting) + "); --overwrite replaces them, --keep leaves them without an error";
  }
  for (size_t index = 0; index < options.members.size(); ++index) {
    if (!Run.memberMatched[index])
      return "no file of the set matches '" + storednames::Escape(options.members[index]) + "'";
  }
  if (Run.refused != 0)
    return std::to_string(Run.refused) + " stored name(s) refused: they lead outside " + ShownPath(options.folder);
  return "";
}

// The cabinet and the later ones of its set; false after saying why not.
bool ExtractFrom(const CDecoder& decoder, const std::string& first) {
  std::set<std::string> visited;
  for (std::string cabinet = first; !cabinet.empty();) {
    if (!visited.insert(InLowerCase(cabinet)).second)
      return FailedWith("the cabinet set loops back to '" + ShownPath(cabinet) + "'");
    if (!CopyCabinet(decoder, cabinet)) return FailedWith(Run.failure);
    Run.firstOfRun = false;
    if (Run.nextCabinet.empty()) break;
    const std::string previous = cabinet;
    cabinet = FolderPart(previous) + Run.nextCabinet;
    if (access(hostfiles::ResolveCase(cabinet).c_str(), F_OK) != 0) {
      return FailedWith("the set goes on in '" + ShownPath(cabinet) + "', which is missing; put it beside '" +
                        ShownPath(previous) + "'");
    }
  }
  return true;
}

// Each cabinet embedded in the file, from the offset where it starts.
bool ExtractEmbedded(const CDecoder& decoder, const std::string& path) {
  const std::vector<hostfiles::CEmbeddedCabinet> found = hostfiles::FindEmbeddedCabinets(path);
  if (found.empty()) return FailedWith(ShownPath(path) + ": no cabinet found inside; check that it holds one");
  for (const hostfiles::CEmbeddedCabinet& embedded : found) {
    Warn(ShownPath(path) + ": cabinet at offset " + std::to_string(embedded.offset) + " (" +
         std::to_string(embedded.size) + " bytes)");
    hostfiles::SetEmbeddedView(path, embedded.offset);
    Run.firstOfRun = true;
    if (!ExtractFrom(decoder, path)) return false;
  }
  hostfiles::SetEmbeddedView("", 0);
  return true;
}

// Each cabinet stream of a Windows Installer package, named PACKAGE:STREAM.
bool ExtractMsiStreams(const CDecoder& decoder, const std::string& package) {
  const auto run = [&decoder](const std::string& cabinet) {
    Run.firstOfRun = true;
    Run.failure.clear();  // each stream's failure is its own line
    return ExtractFrom(decoder, cabinet) ? 0 : 1;
  };
  return ForEachMsiCabinet("extract", package, Warn, run) == 0;
}

int ExtractSet() {
  const CDecoder decoder;
  if (decoder.Get() == nullptr) return Fail("out of memory");
  const std::string& cabinet = Run.options->cabinet;
  const bool package = IsCompoundFile(cabinet);
  const std::string problem = ProblemWithFirstCabinet(decoder, cabinet, Run.options->scan || package);
  if (!problem.empty()) return Fail(problem);
  if (!Run.options->toStdout && !MakeFolders(Run.options->folder)) return Fail(Run.failure);
  const bool extracted = package             ? ExtractMsiStreams(decoder, cabinet)
                         : Run.options->scan ? ExtractEmbedded(decoder, cabinet)
                                             : ExtractFrom(decoder, cabinet);
  if (!extracted) return 1;
  ClearProgress();
  const std::string after = ProblemAfterTheSet();
  return after.empty() ? 0 : Fail(after);
}

// Empty when the arguments are good, else what is wrong with them.
std::string ParseOptions(const Arguments& arguments, CExtractOptions& options) {
  COptionTable table;
  table.AddFlag({"--quiet", "-q"}, options.quiet);
  table.AddFlag({"--keep", "-k"}, [&options] { options.existing = ExistingFiles::Keep; });
  table.AddFlag({"--overwrite", "-o"}, [&options] { options.existing = ExistingFiles::Overwrite; });
  table.AddFlag({"--scan"}, options.scan);
  table.AddFlag({"--skip-continued"}, options.skipContinued);
  table.AddFlag({"--stdout", "-c"}, options.toStdout);
  std::vector<std::string> positional;
  const std::string problem = table.Read(arguments, [&positional](const std::string& operand) {
    positional.push_back(operand);
    return std::string();
  });
  if (!problem.empty()) return problem;
  const size_t named = options.toStdout ? 1 : 2;
  if (positional.size() < named) return options.toStdout ? "needs a CABINET" : "needs a CABINET and a FOLDER";
  options.cabinet = positional[0];
  if (!options.toStdout) options.folder = positional[1];
  options.members.assign(positional.begin() + static_cast<std::ptrdiff_t>(named), positional.end());
  while (options.folder.size() > 1 && options.folder.back() == '/') options.folder.pop_back();
  if (options.cabinet.empty() || (!options.toStdout && options.folder.empty())) return "paths must not be empty";
  return "";
}

}  // namespace

int RunExtractCommand(const Arguments& arguments) {
  CExtractOptions options;
  const auto stop = StatusBeforeStart("extract", USAGE, arguments, [&] { return ParseOptions(arguments, options); });
  if (stop) return *stop;
  Run = CExtraction();
  Run.options = &options;
  Run.memberMatched.assign(options.members.size(), false);
  Run.showProgress = !options.quiet && !options.toStdout && isatty(STDERR_FILENO) != 0;
  GuardScratchFiles();
  const int status = ExtractSet();
  if (status == 0 && !options.quiet && !options.toStdout) {
    std::printf("%llu files, %llu bytes extracted into %s%s\n", Run.files, Run.bytes, ShownPath(options.folder).c_str(),
                Run.kept != 0 ? (", " + std::to_string(Run.kept) + " existing kept").c_str() : "");
  }
  return status;
}
