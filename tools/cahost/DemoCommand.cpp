// cahost demo: plays a first install and a maintenance run of the demo package (examples/demo) with the
// three deliverables on the simulated installer, and shows what each step did.
#include "ActionRunner.h"
#include "CommandLine.h"
#include "Commands.h"
#include "DemoMedia.h"
#include "DemoRegistryTree.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr const char* USAGE =
    "usage: cahost demo [--quiet] [--work DIR] [--media-only [--resource-library FILE]]\n"
    "       cahost demo --registry-tree FILE.reg\n"
    "\n"
    "Plays the demo package of examples/demo on the simulated installer: writes its content from\n"
    "generated text, packs the cabinets with cahost pack (stored, MSZIP, Quantum and LZX; one a set of\n"
    "two cabinets) onto two simulated CDs, then runs a first install (moxInitFolders, zdDialog,\n"
    "moxSetCabData, moxExtractCab with a disk swap, tqSetDefaults) and a maintenance run that removes\n"
    "the feature Samples (moxInitFolders, moxSetCabData, moxRemoveCab). Shows each action with its\n"
    "result, the files deployed per folder, the registry record and where the log and registry are.\n"
    "\n"
    "  --quiet     one line per step and the verdict; no progress, tables or registry tree\n"
    "  --work DIR  work folder, recreated on each run (default: demo/ beside cahost's bin/ folder)\n"
    "  --media-only\n"
    "              write the content and the two CDs (media/disk1, media/disk2) and stop, for an\n"
    "              install of the demo by a real installer\n"
    "  --resource-library FILE\n"
    "              with --media-only: the dialog's resource library to put on disk 1 (default: the\n"
    "              simulated one, which only the simulated installer reads)\n"
    "  --registry-tree FILE.reg\n"
    "              print the demo's registry record from a registry export (UTF-8) as a tree and stop,\n"
    "              as the demo shows it after its run\n"
    "\n"
    "Exit status: 0 when every step did what it should, 1 otherwise, 2 on a usage error.\n";

constexpr const char* MAIN_KEY = "HKEY_CURRENT_USER\\Software\\Lindqvist\\DraftHost\\R27\\C0427\\moxCabinet";
constexpr const char* WORK_MARKER = ".cahost-demo";
constexpr const char* KEY_FILE = "c/Lindqvist/Piping/Support/MoxFennKey.txt";
constexpr const char* COOKIE = "C0427";
constexpr const char* REMOVED_FEATURE = "Samples";

struct CDemoOptions {
  bool quiet = false;
  bool mediaOnly = false;
  std::string workFolder;
  std::string resourceLibrary;   // empty: the simulated one from the sources
  std::string registryTreeFile;  // only print the record found in this export
};

struct CDemoStep {
  const char* library;
  const char* action;
};

// What the run found out; every check that fails is counted and named on its own line.
class CDemoRun {
 public:
  CDemoRun(const CDemoOptions& options, std::string binFolder, std::string demoFolder)
      : options_(options), binFolder_(std::move(binFolder)), demoFolder_(std::move(demoFolder)) {}

  int Play();

 private:
  bool PrepareWorkFolder(std::string& error) const;
  using CAfterSteps = void (CDemoRun::*)(MSIHANDLE session);
  bool Install(const char* title, const char* scenario, const std::vector<CDemoStep>& steps, CAfterSteps afterSteps);
  bool RunStep(CActionRunner& runner, const CDemoStep& step);
  void Check(bool passed, const std::string& what);
  void Say(const std::string& text) const;
  void ShowMedia() const;
  void ShowFolders(const char* heading) const;
  void ShowLogAndRegistry() const;
  void CheckFirstInstall(MSIHANDLE session);
  void CheckMaintenance(MSIHANDLE session);
  std::string TargetHostFolder(const CDemoCabinet& cabinet) const;

  const CDemoOptions& options_;
  std::string binFolder_;
  std::string demoFolder_;
  std::vector<CDemoCabinet> cabinets_;
  std::vector<std::pair<std::string, std::string>> targets_;  // folder property, Windows path
  unsigned failures_ = 0;
};

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

uint64_t BytesBelow(const std::string& folder) {
  uint64_t total = 0;
  for (const CDemoFile& file : ListDemoFiles(folder)) total += file.size;
  return total;
}

// Redraws a bar on the terminal from the bytes that have landed below the watched folder, until stopped.
class CProgressBar {
 public:
  CProgressBar(std::string watched, uint64_t expected)
      : watched_(std::move(watched)),
        baseline_(BytesBelow(watched_)),
        expected_(expected),
        drawer_([this] { Draw(); }) {}
  ~CProgressBar() {
    stop_ = true;
    drawer_.join();
  }
  CProgressBar(const CProgressBar&) = delete;
  CProgressBar& operator=(const CProgressBar&) = delete;

 private:
  void Draw() {
    constexpr int WIDTH = 40;
    while (!stop_) {
      const uint64_t done = BytesBelow(watched_) - std::min(baseline_, BytesBelow(watched_));
      const double share =
          expected_ == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(expected_));
      const int filled = static_cast<int>(share * WIDTH);
      std::printf("\r    [%s%s] %3d%%  %s", std::string(static_cast<size_t>(filled), '#').c_str(),
                  std::string(static_cast<size_t>(WIDTH - filled), '.').c_str(), static_cast<int>(share * 100.0),
                  Megabytes(done).c_str());
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("\r\033[K");
    std::fflush(stdout);
  }

  std::string watched_;
  uint64_t baseline_;
  uint64_t expected_;
  std::atomic<bool> stop_{false};
  std::thread drawer_;
};

void CDemoRun::Say(const std::string& text) const {
  if (!options_.quiet) std::fputs(text.c_str(), stdout);
}

void CDemoRun::Check(bool passed, const std::string& what) {
  if (!passed) ++failures_;
  std::printf("  [%s] %s\n", passed ? "ok" : "FAILED", what.c_str());
}

bool CDemoRun::PrepareWorkFolder(std::string& error) const {
  const fs::path work(options_.workFolder);
  std::error_code failure;
  const bool exists = fs::exists(work, failure);
  if (exists && !fs::is_empty(work, failure) && !fs::exists(work / WORK_MARKER, failure)) {
    error = options_.workFolder + " holds files that the demo did not write; name an empty or new folder with --work";
    return false;
  }
  fs::remove_all(work, failure);
  for (const char* folder : {"c/Temp", "c/Lindqvist/Piping/Support"}) fs::create_directories(work / folder, failure);
  std::ofstream(work / WORK_MARKER) << "Work folder of cahost demo, recreated on each run.\n";
  if (failure || !fs::exists(work / WORK_MARKER)) {
    error = "cannot create the work folder " + options_.workFolder + (failure ? ": " + failure.message() : "");
    return false;
  }
  return true;
}

// The method as a person reads it: "lzx:21" is "LZX, 2^21 window".
std::string MethodLabel(const std::string& method) {
  const size_t colon = method.find(':');
  const std::string kind = method.substr(0, colon);
  const std::string window = colon == std::string::npos ? "" : ", 2^" + method.substr(colon + 1) + " window";
  if (kind == "none") return "stored";
  if (kind == "mszip") return "MSZIP";
  if (kind == "lzx") return "LZX" + window;
  if (kind == "quantum") return "Quantum" + window;
  return method;
}

// "Tutorials.cab + Tutorials2.cab" for a set.
std::string CabinetLabel(const CDemoCabinet& cabinet) {
  std::string label;
  for (const std::string& file : cabinet.cabinetFiles)
    label += (label.empty() ? "" : " + ") + fs::path(file).filename().string();
  return label;
}

std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void CDemoRun::ShowMedia() const {
  Say("\nMedia (packed by cahost pack from generated text):\n");
  for (const CDemoCabinet& cabinet : cabinets_) {
    for (size_t part = 0; part < cabinet.cabinetFiles.size(); ++part) {
      const std::string& file = cabinet.cabinetFiles[part];
      const std::string name = fs::path(file).filename().string();
      std::error_code failure;
      const uintmax_t size = fs::file_size(file, failure);
      Say("  disk " + std::to_string(cabinet.disks[part]) + "  " + Padded(name, 16) +
          Padded(MethodLabel(cabinet.method), 22) + std::to_string(failure ? 0 : size) + " bytes\n");
    }
    Say("          holds " + std::to_string(cabinet.files) + " files, " + std::to_string(cabinet.bytes) + " bytes of " +
        cabinet.feature + "\n");
  }
}

bool CDemoRun::RunStep(CActionRunner& runner, const CDemoStep& step) {
  std::string error;
  if (!runner.LoadLibrary(step.library, binFolder_, error)) {
    Check(false, std::string(step.action) + ": " + error);
    return false;
  }
  const bool extracting = std::string(step.action) == "moxExtractCab";
  const bool drawProgress = extracting && !options_.quiet && isatty(STDOUT_FILENO) != 0;
  ActionOutcome outcome;
  {
    uint64_t expected = 0;
    for (const CDemoCabinet& cabinet : cabinets_) expected += cabinet.bytes;
    std::unique_ptr<CProgressBar> bar;
    if (drawProgress) bar = std::make_unique<CProgressBar>((fs::path(options_.workFolder) / "c").string(), expected);
    outcome = runner.Run(step.action);
  }
  std::string what = std::string(step.action) + " (" + step.library + ", " +
                     (outcome.deferred ? "deferred" : "immediate") + ") returned " + std::to_string(outcome.result);
  if (!outcome.exported) what = std::string(step.action) + ": " + step.library + " has no such export";
  if (outcome.handlesLeftOpen != 0)
    what += ", left " + std::to_string(outcome.handlesLeftOpen) + " installer handles open";
  if (outcome.registryKeysLeftOpen != 0)
    what += ", left " + std::to_string(outcome.registryKeysLeftOpen) + " registry keys open";
  if (!outcome.saveError.empty()) what += ", registry not saved: " + outcome.saveError;
  const bool passed = outcome.Succeeded() && outcome.handlesLeftOpen == 0 && outcome.registryKeysLeftOpen == 0;
  Check(passed, what);
  return passed;
}

bool CDemoRun::Install(const char* title, const char* scenario, const std::vector<CDemoStep>& steps,
                       CAfterSteps afterSteps) {
  std::printf("\n%s\n", title);
  sim::ResetFileSystem();
  ActionRunSettings settings;
  settings.packageDir = (fs::path(demoFolder_) / "package").string();
  settings.scenarioFile = (fs::path(demoFolder_) / scenario).string();
  settings.registryFile = (fs::path(options_.workFolder) / "registry.reg").string();
  settings.workFolder = options_.workFolder;
  CActionRunner runner;
  std::string error;
  if (!runner.Open(settings, error)) {
    Check(false, "the simulated install session: " + error);
    return false;
  }
  for (const CDemoStep& step : steps) {
    if (!RunStep(runner, step)) {
      std::printf("  the install stops after %s, as the installer would\n", step.action);
      return false;
    }
  }
  (this->*afterSteps)(runner.Session());
  return true;
}

std::string CDemoRun::TargetHostFolder(const CDemoCabinet& cabinet) const {
  for (const auto& [property, folder] : targets_) {
    if (property == cabinet.folderProperty) return sim::HostPathOf(folder);
  }
  return {};
}

// The message kind is the top byte of the type; the lower bits carry the message box flags.
bool IsMessageOfKind(const sim::RecordedMessage& message, INSTALLMESSAGE kind) {
  return (static_cast<unsigned>(message.type) & 0xFF000000u) == static_cast<unsigned>(kind);
}

bool IsAnsweredDiskPrompt(const sim::RecordedMessage& message) {
  constexpr const char* DISK_PROMPT_ERROR = "1302";
  return IsMessageOfKind(message, INSTALLMESSAGE_USER) && message.fields.size() > 2 &&
         message.fields[1] == std::string(DISK_PROMPT_ERROR) && message.answer == IDOK;
}

unsigned CountAnsweredDiskPrompts(MSIHANDLE session) {
  const std::vector<sim::RecordedMessage>& transcript = sim::Transcript(session);
  return static_cast<unsigned>(std::count_if(transcript.begin(), transcript.end(), IsAnsweredDiskPrompt));
}

// Whether the first disk prompt answered OK came while the extraction waited for the named next
// cabinet of a set: the last report before it is the decoder's request for that cabinet.
bool FirstDiskPromptAsksForNextCabinet(MSIHANDLE session, const std::string& nextCabinet) {
  const std::string request = "fdintNEXT_CABINET\n   name of next cabinet where file continued = " + nextCabinet + "\n";
  std::string lastReport;
  for (const sim::RecordedMessage& message : sim::Transcript(session)) {
    if (IsAnsweredDiskPrompt(message)) return lastReport.rfind(request, 0) == 0;
    if (IsMessageOfKind(message, INSTALLMESSAGE_INFO) && message.fields.size() > 1 && message.fields[1]) {
      lastReport = *message.fields[1];
    }
  }
  return false;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CDemoRun::CheckFirstInstall(MSIHANDLE session) {
  for (const CDemoCabinet& cabinet : cabinets_)
    targets_.emplace_back(cabinet.folderProperty, sim::GetProperty(session, cabinet.folderProperty));
  // Tutorials.cab continues on disk 2: the prompt comes in the middle of that set, and no cabinet after
  // it asks again.
  Check(CountAnsweredDiskPrompts(session) == 1, "one disk prompt, answered OK, brought disk 2 into the drive");
  Check(FirstDiskPromptAsksForNextCabinet(session, "Tutorials2.cab"),
        "the prompt came in the middle of Tutorials.cab, for Tutorials2.cab");
  for (const CDemoCabinet& cabinet : cabinets_) {
    std::string difference;
    const bool same = CompareDemoFolders(cabinet.contentFolder, TargetHostFolder(cabinet), difference);
    Check(same, CabinetLabel(cabinet) + ": " + std::to_string(cabinet.files) + " files deployed as packed" +
                    (same ? "" : " (" + difference + ")"));
  }
  Check(ReadText(fs::path(options_.workFolder) / KEY_FILE) == COOKIE,
        "tqSetDefaults wrote the key file with the cookie");
}

void CDemoRun::CheckMaintenance(MSIHANDLE) {
  for (const CDemoCabinet& cabinet : cabinets_) {
    if (cabinet.feature == REMOVED_FEATURE) {
      Check(ListDemoFiles(TargetHostFolder(cabinet)).empty(), CabinetLabel(cabinet) + ": every recorded file removed");
      continue;
    }
    std::string difference;
    const bool same = CompareDemoFolders(cabinet.contentFolder, TargetHostFolder(cabinet), difference);
    Check(same, CabinetLabel(cabinet) + ": left in place" + (same ? "" : " (" + difference + ")"));
  }
  const std::string record = sim::ExportRegistry();
  const size_t key = record.find(std::string("[") + MAIN_KEY + "\\CabFiles\\Samples.cab]");
  const size_t action = key == std::string::npos ? key : record.find("\"Action\"=\"Remove\"", key);
  Check(action != std::string::npos && action < record.find("\n[", key), "Samples.cab is recorded as removed");
}

void CDemoRun::ShowFolders(const char* heading) const {
  if (options_.quiet) return;
  std::printf("\n  %s\n", heading);
  for (const CDemoCabinet& cabinet : cabinets_) {
    uint64_t bytes = 0;
    const std::vector<CDemoFile> files = ListDemoFiles(TargetHostFolder(cabinet));
    for (const CDemoFile& file : files) bytes += file.size;
    std::string folder;
    for (const auto& [property, path] : targets_) {
      if (property == cabinet.folderProperty) folder = path;
    }
    std::printf("    %-40s %4zu files %10llu bytes\n", folder.c_str(), files.size(),
                static_cast<unsigned long long>(bytes));
  }
}

void CDemoRun::ShowLogAndRegistry() const {
  if (!options_.quiet) {
    std::printf("\nRegistry record (user copy):\n");
    PrintDemoRegistryTree(sim::ExportRegistry(), MAIN_KEY);
  }
  const fs::path work(options_.workFolder);
  std::printf("\nLog:      %s\n", (work / "c/Temp/wexInstall.log").string().c_str());
  std::printf("          %s\n", (work / "c/Temp/tqCustom.log").string().c_str());
  std::printf("Registry: %s\n", (work / "registry.reg").string().c_str());
}

int CDemoRun::Play() {
  std::string error;
  if (!PrepareWorkFolder(error)) {
    std::fprintf(stderr, "cahost demo: %s\n", error.c_str());
    return 1;
  }
  const std::string resources =
      options_.resourceLibrary.empty()
          ? (fs::path(demoFolder_) / "../../Executables/zdDialog/resources/MoxZatCustomRes.table").string()
          : options_.resourceLibrary;
  if (!PrepareDemoMedia(options_.workFolder, resources, cabinets_, error)) {
    std::fprintf(stderr, "cahost demo: %s\n", error.c_str());
    return 1;
  }
  if (options_.mediaOnly) {
    ShowMedia();
    std::printf("%sMedia written to %s\n", options_.quiet ? "" : "\n",
                (fs::path(options_.workFolder) / "media").string().c_str());
    return 0;
  }
  std::printf("cahost demo: Lindqvist Piping Content for DraftHost, on the simulated installer\n");
  std::printf("Work folder: %s\n", options_.workFolder.c_str());
  ShowMedia();
  const bool installed = Install("First install, every feature, from two CDs:", "first-install.scenario",
                                 {{"moxCabinet", "moxInitFolders"},
                                  {"zdDialog", "zdDialog"},
                                  {"moxCabinet", "moxSetCabData"},
                                  {"moxCabinet", "moxExtractCab"},
                                  {"tqCustom", "tqSetDefaults"}},
                                 &CDemoRun::CheckFirstInstall);
  if (installed) {
    ShowFolders("Files deployed:");
    const bool maintained =
        Install("Maintenance run that removes Samples:", "maintenance.scenario",
                {{"moxCabinet", "moxInitFolders"}, {"moxCabinet", "moxSetCabData"}, {"moxCabinet", "moxRemoveCab"}},
                &CDemoRun::CheckMaintenance);
    if (maintained) ShowFolders("Files deployed after the maintenance run:");
  }
  ShowLogAndRegistry();
  if (failures_ == 0) {
    std::printf("\nDemo complete: every step did what it should.\n");
    return 0;
  }
  std::printf("\nDemo failed: %u step(s) did not do what they should (see [FAILED] above and the log).\n", failures_);
  return 1;
}

std::string ExecutableFolder() {
  std::error_code failure;
  const fs::path self = fs::read_symlink("/proc/self/exe", failure);
  return failure ? std::string(".") : self.parent_path().string();
}

// The sources' examples/demo, looked for above the folder of cahost (build/<tree>/bin).
std::string FindDemoFolder(const std::string& binFolder) {
  std::error_code failure;
  for (fs::path folder = binFolder; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
    const fs::path candidate = folder / "examples" / "demo";
    if (fs::exists(candidate / "package" / "zdCabinet.idt", failure)) return candidate.lexically_normal().string();
  }
  return {};
}

int PrintRegistryTreeOf(const std::string& regFile) {
  std::error_code failure;
  if (!fs::is_regular_file(regFile, failure)) {
    std::fprintf(stderr, "cahost demo: cannot read the registry export %s; give a .reg file\n", regFile.c_str());
    return 1;
  }
  PrintDemoRegistryTree(ReadText(regFile), MAIN_KEY);
  return 0;
}

std::string AbsolutePath(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

// Empty when the arguments are good, else what is wrong with them.
std::string ParseOptions(const Arguments& arguments, CDemoOptions& options) {
  COptionTable table;
  table.AddFlag({"--quiet", "-q"}, options.quiet);
  table.AddValue({"--work"}, "a folder", [&options](const std::string& folder) {
    options.workFolder = AbsolutePath(folder);
    return std::string();
  });
  table.AddFlag({"--media-only"}, options.mediaOnly);
  table.AddValue({"--registry-tree"}, options.registryTreeFile, "a .reg file");
  table.AddValue({"--resource-library"}, "a file", [&options](const std::string& file) {
    options.resourceLibrary = AbsolutePath(file);
    return std::string();
  });
  return table.Read(arguments, [](const std::string& operand) { return "unexpected argument '" + operand + "'"; });
}

}  // namespace

int RunDemoCommand(const Arguments& arguments) {
  CDemoOptions options;
  const std::string binFolder = ExecutableFolder();
  options.workFolder = (fs::path(binFolder).parent_path() / "demo").string();
  const auto stop = StatusBeforeStart("demo", USAGE, arguments, [&] { return ParseOptions(arguments, options); });
  if (stop) return *stop;
  if (!options.registryTreeFile.empty()) return PrintRegistryTreeOf(options.registryTreeFile);
  if (!options.resourceLibrary.empty() && !options.mediaOnly) {
    return UsageError("demo",
                      "--resource-library goes with --media-only; the simulated install reads the simulated library");
  }
  const std::string demoFolder = FindDemoFolder(binFolder);
  if (demoFolder.empty()) {
    std::fprintf(stderr,
                 "cahost demo: examples/demo not found above %s; run the cahost of a build tree inside the sources\n",
                 binFolder.c_str());
    return 1;
  }
  return CDemoRun(options, binFolder, demoFolder).Play();
}
