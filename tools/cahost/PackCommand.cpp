// cahost pack: builds a cabinet, or a set of cabinets, from files and folders of the host.
#include "AnsiText.h"
#include "CabinetWriter.h"
#include "CommandLine.h"
#include "Commands.h"
#include "DirectivesFile.h"
#include "StoredNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr const char* PACK_USAGE =
    "usage: cahost pack [--method none|mszip|lzx:N|quantum:N] [--level fast|default|best]\n"
    "                   [--folder-size BYTES]\n"
    "                   [--max-cabinet-size BYTES --next-name PATTERN --disk-name PATTERN]\n"
    "                   [--reserve H,F,D] [--set-id N] [--follow-links] [--threads N] [--quiet]\n"
    "                   OUT.cab (FILE | DIR)...\n"
    "       cahost pack --directives FILE.ddf [--threads N] [--quiet]\n"
    "\n"
    "Writes OUT.cab holding each FILE under its own name and every file below each DIR under its path\n"
    "relative to DIR, with '\\' between folders; dates, times and the read-only attribute come from the\n"
    "files. Names beyond ASCII are stored as UTF-8 and flagged so. Two inputs that would be stored under\n"
    "one name (whatever the letter case, as Windows compares them) are refused. The folder of OUT.cab is\n"
    "checked before any input is read. Symbolic links below a DIR are passed over with a warning unless\n"
    "--follow-links is given; those named on the command line are always followed.\n"
    "\n"
    "  --method             none (stored), mszip (the default), lzx:N (N 15 to 21) or quantum:N (N 10\n"
    "                       to 21), N being the window size exponent\n"
    "  --level              how hard MSZIP, LZX and Quantum look for matches: fast, default or best;\n"
    "                       any level decodes the same way\n"
    "  --folder-size        start a new folder once a folder holds this many uncompressed bytes\n"
    "  --max-cabinet-size   split into a set of cabinets of at most this many bytes each (64 KiB or\n"
    "                       more is sensible); files and data blocks continue across cabinets\n"
    "  --next-name          name of the further cabinets, which must hold '%d', standing for the\n"
    "                       number (OUT.cab is 1); default: OUT's name with the number before its\n"
    "                       extension\n"
    "  --disk-name          disk name of each cabinet, '%d' as above; default 'Disk %d'\n"
    "  --reserve H,F,D      reserve areas of H bytes in each header (at most 60000), F in each folder\n"
    "                       entry and D in each data block (at most 255 each)\n"
    "  --set-id N           the set's identifier, 0 to 65535 (default 0)\n"
    "  --follow-links, -L   pack what symbolic links below a DIR point to; a link that leads back\n"
    "                       into a folder being packed is an error\n"
    "  --threads N          compress up to N folders at once, 1 to 64 (default: one per processor,\n"
    "                       at most 2); the cabinets are the same whatever N. Each thread adds its\n"
    "                       own compressor to memory (about 21 MiB at lzx:21 or quantum:21 best).\n"
    "                       A set split by --max-cabinet-size is compressed one folder at a time,\n"
    "                       since where a file goes there depends on how small everything before\n"
    "                       it compressed\n"
    "  --directives FILE    build the cabinets that a MakeCab directive file (.ddf) describes: .Set\n"
    "                       CabinetNameTemplate, DiskDirectoryTemplate, DiskLabelTemplate,\n"
    "                       MaxDiskSize (bytes, CDROM, 1.44M, ...; default 1.44M), MaxCabinetSize,\n"
    "                       FolderSizeThreshold, CompressionType (MSZIP, LZX, QUANTUM),\n"
    "                       CompressionMemory, Compress, SourceDir, DestinationDir, the Reserve...Size\n"
    "                       variables, .Define, .Delete, .Option Explicit, %name%, and file lines\n"
    "                       'source [destination]'. Paths are taken from the current folder; '\\' in\n"
    "                       them works as '/'. INF and report settings are passed over with a warning\n"
    "                       naming the line; directives that would change the cabinets and are not\n"
    "                       built here (.New, Cabinet=OFF, CabinetName1, ...) are errors naming it\n"
    "  --quiet, -q          no progress and no warnings (nothing else is printed on success)\n"
    "\n"
    "Exit status: 0 when the cabinets were written, 1 on failure, 2 on a usage error.\n";

// How much of a file is read at once: large enough that reading costs little beside compressing.
constexpr size_t READ_PIECE = size_t{1} << 20;
constexpr unsigned MAX_THREADS = 64;
// Each thread holds a compressor of its own, about 21 MiB at lzx:21 or quantum:21 best: two keep any
// run under 64 MiB.
constexpr unsigned DEFAULT_THREADS_LIMIT = 2;

// Messages name host paths, whose control characters are shown escaped like those of stored names.
int Failure(const std::string& message) {
  std::fprintf(stderr, "cahost pack: %s\n", storednames::Escape(message).c_str());
  return 1;
}

bool ParseNumber(const std::string& text, uint64_t highest, uint64_t& value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return value <= highest;
}

bool ParseReserve(const std::string& text, cabwriter::CWriterOptions& options) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  uint64_t header = 0, folder = 0, data = 0;
  if (parts.size() != 3 || !ParseNumber(parts[0], 60000, header) || !ParseNumber(parts[1], 255, folder) ||
      !ParseNumber(parts[2], 255, data))
    return false;
  options.headerReserve = static_cast<uint16_t>(header);
  options.folderReserve = static_cast<uint8_t>(folder);
  options.dataReserve = static_cast<uint8_t>(data);
  options.reserveRecord = true;
  return true;
}

std::string BaseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string DefaultNextPattern(const std::string& cabinetName) {
  const size_t dot = cabinetName.rfind('.');
  if (dot == std::string::npos || dot == 0) return cabinetName + "%d";
  return cabinetName.substr(0, dot) + "%d" + cabinetName.substr(dot);
}

// DOS date and time of a modification time; times before 1980 are stored as 1980-01-01.
void SetDosTime(time_t modified, cabwriter::CFileInfo& file) {
  struct tm local {};
  localtime_r(&modified, &local);
  if (local.tm_year < 80) {
    file.date = 0x0021;
    file.time = 0;
    return;
  }
  file.date = static_cast<uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  file.time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
}

struct CSource {
  std::string path;
  std::string storedName;
  uint64_t size = 0;
  time_t modified = 0;
  mode_t mode = 0;
};

CSource ListedSource(const std::string& path, const std::string& storedName, const struct stat& info) {
  return {path, storedName, static_cast<uint64_t>(info.st_size), info.st_mtime, info.st_mode};
}

struct CCollection {
  bool followLinks = false;
  bool quiet = false;
  std::vector<CSource> sources;
  std::vector<std::pair<dev_t, ino_t>> openFolders;  // the folders being walked, outermost first
  std::string error;
};

void WarnSkippedLink(const CCollection& collection, const std::string& path) {
  if (collection.quiet) return;
  std::fprintf(stderr,
               "cahost pack: warning: %s is a symbolic link, not packed (--follow-links packs what it points to)\n",
               storednames::Escape(path).c_str());
}

bool CollectFolder(const std::string& folder, const std::string& prefix, CCollection& collection);

// One entry of a folder being walked: a file, a folder to walk, or a link passed over.
bool CollectEntry(const std::string& path, const std::string& storedName, CCollection& collection) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    collection.error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    if (!collection.followLinks) {
      WarnSkippedLink(collection, path);
      return true;
    }
    if (stat(path.c_str(), &info) != 0) {
      collection.error = "cannot follow the symbolic link " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  if (S_ISDIR(info.st_mode)) {
    const std::pair<dev_t, ino_t> identity(info.st_dev, info.st_ino);
    const auto& open = collection.openFolders;
    if (std::find(open.begin(), open.end(), identity) != open.end()) {
      collection.error = "symbolic link loop: " + path + " leads back to a folder that contains it";
      return false;
    }
    collection.openFolders.push_back(identity);
    const bool collected = CollectFolder(path, storedName + "\\", collection);
    collection.openFolders.pop_back();
    return collected;
  }
  if (S_ISREG(info.st_mode)) collection.sources.push_back(ListedSource(path, storedName, info));
  return true;
}

bool CollectFolder(const std::string& folder, const std::string& prefix, CCollection& collection) {
  DIR* directory = opendir(folder.c_str());
  if (!directory) {
    collection.error = "cannot read folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (name.find('\\') != std::string::npos) {
      collection.error = "file name with '\\' cannot be stored: " + path;
      return false;
    }
    if (!CollectEntry(path, prefix + name, collection)) return false;
  }
  return true;
}

bool CollectSources(const std::vector<std::string>& arguments, CCollection& collection) {
  for (const std::string& argument : arguments) {
    struct stat info {};
    if (stat(argument.c_str(), &info) != 0) {
      collection.error = "cannot read " + argument + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      std::string folder = argument;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      collection.openFolders = {{info.st_dev, info.st_ino}};
      if (!CollectFolder(folder, "", collection)) return false;
    } else {
      collection.sources.push_back(ListedSource(argument, BaseName(argument), info));
    }
  }
  return true;
}

// Windows compares names without regard to letter case, so two names that differ only in case would
// land on one file when the cabinet is extracted there.
std::string FindSharedStoredName(const std::vector<CSource>& sources) {
  std::map<std::string, const CSource*> seen;
  for (const CSource& source : sources) {
    const auto inserted = seen.emplace(InLowerCase(source.storedName), &source);
    if (inserted.second) continue;
    const CSource& first = *inserted.first->second;
    return first.path + " and " + source.path + " would both be stored as '" + storednames::Escape(source.storedName) +
           "'; pack them from different folders or rename one";
  }
  return "";
}

// Stored names are UTF-8, and flagged so when they go beyond ASCII; a host name in another encoding
// would be stored under a false flag.
std::string FindNameNotInUtf8(const std::vector<CSource>& sources) {
  for (const CSource& source : sources) {
    const storednames::CDecodedName name = storednames::Decode(source.storedName.c_str(), storednames::NAME_IS_UTF);
    if (name.replaced) {
      const std::string shown = storednames::Decode(source.path.c_str(), storednames::NAME_IS_UTF).utf8;
      return storednames::Escape(shown) + ": the file name is not valid UTF-8; rename the file";
    }
  }
  return "";
}

// Why the cabinets cannot be written into the folder of OUT.cab; "" when they can.
std::string CheckOutputPath(const std::string& outPath) {
  std::string folder = FolderOf(outPath).empty() ? "." : FolderOf(outPath);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return "cannot write " + outPath + ": " + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "cannot write " + outPath + ": " + folder + " is not a folder";
  if (access(folder.c_str(), W_OK | X_OK) != 0) return "cannot write " + outPath + ": " + std::strerror(errno);
  if (stat(outPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "cannot write " + outPath + ": it is a folder";
  return "";
}

// Creates the folder ("" for the current one) and its missing parents; "" or why not.
std::string MakeFolderChain(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      return "cannot create folder " + part + ": " + std::strerror(errno);
  }
  return "";
}

// A descriptor closed when it goes out of scope.
class CDescriptor {
 public:
  explicit CDescriptor(int fd = -1) : fd_(fd) {}
  ~CDescriptor() { Reset(); }
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes it now, reporting whether the close succeeded.
  bool Close() {
    const bool closed = fd_ < 0 || close(fd_) == 0;
    fd_ = -1;
    return closed;
  }
  void Reset(int fd = -1) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Copies size bytes from the start of `from` to the end of `to`, in the kernel where it can.
bool CopyFromStart(int from, int to, uint64_t size) {
  loff_t offset = 0;
  while (size > 0) {
    const ssize_t copied =
        copy_file_range(from, &offset, to, nullptr, static_cast<size_t>(std::min<uint64_t>(size, 1u << 30)), 0);
    if (copied > 0) {
      size -= static_cast<uint64_t>(copied);
      continue;
    }
    if (copied == 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) return false;
    std::vector<char> buffer(1u << 20);
    while (size > 0) {
      const ssize_t got =
          pread(from, buffer.data(), static_cast<size_t>(std::min<uint64_t>(size, buffer.size())), offset);
      if (got <= 0 || !WriteAll(to, buffer.data(), static_cast<size_t>(got))) return false;
      offset += got;
      size -= static_cast<uint64_t>(got);
    }
  }
  return true;
}

// The scratch files of the set being written, for the interrupt handler; each node stays in place
// until the list no longer leads to it.
struct CScratchNode {
  std::string path;
  const CScratchNode* next = nullptr;
};
std::atomic<const CScratchNode*> ScratchFiles{nullptr};

void RemoveScratchFilesAndDie(int signalNumber) {
  for (const CScratchNode* node = ScratchFiles.load(); node != nullptr; node = node->next) unlink(node->path.c_str());
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void GuardScratchFiles() {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signalNumber, RemoveScratchFilesAndDie);
  // A cabinet over the size limit then fails with its cause, like any other write error.
  std::signal(SIGXFSZ, SIG_IGN);
}

// The cabinets as files. The data of the cabinet being built go to a scratch file beside the first
// cabinet; a complete cabinet is written, head then data, under a scratch name beside its place. Only
// when the whole set is written are the cabinets renamed into place, so that an error or an interrupt
// never leaves a cabinet half written, a set half replaced, or a cabinet in place of another.
class CCabinetFiles final : public cabwriter::CCabinetSink {
 public:
  explicit CCabinetFiles(std::function<std::string(unsigned)> folderOf) : folderOf_(std::move(folderOf)) {}
  ~CCabinetFiles() override {
    ScratchFiles.store(nullptr);
    for (const auto& node : scratches_) unlink(node->path.c_str());
  }
  CCabinetFiles(const CCabinetFiles&) = delete;
  CCabinetFiles& operator=(const CCabinetFiles&) = delete;

  bool AppendData(const std::string& bytes, std::string& error) override {
    if (!data_.Valid() && !OpenScratch(folderOf_(1) + ".cahost-pack", DataShown(), data_, error)) return false;
    if (!WriteAll(data_.Get(), bytes.data(), bytes.size())) {
      error = "cannot write " + DataShown() + ": " + std::strerror(errno);
      return false;
    }
    dataBytes_ += bytes.size();
    return true;
  }

  bool CompleteCabinet(const std::string& name, const std::string& head, std::string& error) override {
    const std::string folder = folderOf_(static_cast<unsigned>(placed_.size() + 1));
    const std::string path = folder + name;
    error = MakeFolderChain(folder);
    if (!error.empty()) return false;
    CDescriptor cabinet;
    if (!OpenScratch(folder + "." + name, path, cabinet, error)) return false;
    const mode_t mask = umask(0);
    umask(mask);
    if (!WriteAll(cabinet.Get(), head.data(), head.size()) || !CopyFromStart(data_.Get(), cabinet.Get(), dataBytes_) ||
        fchmod(cabinet.Get(), 0666 & ~mask) != 0 || !cabinet.Close()) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    placed_.push_back({scratches_.back()->path, path, name});
    if (data_.Valid() && ftruncate(data_.Get(), 0) != 0) {
      error = "cannot write " + DataShown() + ": " + std::strerror(errno);
      return false;
    }
    if (data_.Valid()) lseek(data_.Get(), 0, SEEK_SET);
    dataBytes_ = 0;
    return true;
  }

  // Renames every cabinet into place, unless two of them would take one name.
  std::string Commit() {
    std::set<std::string> names;
    for (const CPlaced& cabinet : placed_) {
      if (!names.insert(InLowerCase(cabinet.name)).second) {
        return "two cabinets of the set would be named " + cabinet.name +
               "; choose a --next-name that differs from OUT.cab";
      }
    }
    for (const CPlaced& cabinet : placed_) {
      if (rename(cabinet.scratch.c_str(), cabinet.path.c_str()) != 0)
        return "cannot write " + cabinet.path + ": " + std::strerror(errno);
    }
    return "";
  }

 private:
  struct CPlaced {
    std::string scratch;
    std::string path;
    std::string name;
  };

  std::string DataShown() const {
    const std::string folder = folderOf_(1);
    return "the cabinet's data in " + (folder.empty() ? std::string(".") : folder);
  }

  // Creates a scratch file named after `stem` and lists it for removal, unless it is committed first.
  bool OpenScratch(const std::string& stem, const std::string& shown, CDescriptor& file, std::string& error) {
    auto node = std::make_unique<CScratchNode>();
    node->path = stem + ".cahost-XXXXXX";
    const int fd = mkostemp(node->path.data(), O_CLOEXEC);
    if (fd == -1) {
      error = "cannot write " + shown + ": " + std::strerror(errno);
      return false;
    }
    file.Reset(fd);
    node->next = ScratchFiles.load();
    ScratchFiles.store(node.get());
    scratches_.push_back(std::move(node));
    return true;
  }

  std::function<std::string(unsigned)> folderOf_;
  std::vector<std::unique_ptr<CScratchNode>> scratches_;
  std::vector<CPlaced> placed_;
  CDescriptor data_;
  uint64_t dataBytes_ = 0;
};

// Bytes, percentage, rate and time left, redrawn in place on a terminal at most a few times a second.
// Every thread that reads input advances it.
class CPackProgress {
 public:
  CPackProgress(bool shown, uint64_t total) : shown_(shown), total_(total), start_(Now()), lastDraw_(start_ - 1) {}

  void Advance(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ += bytes;
    const double now = Now();
    if (!shown_ || (now - lastDraw_ < 0.2 && done_ < total_)) return;
    lastDraw_ = now;
    const double elapsed = std::max(now - start_, 1e-3);
    const double rate = static_cast<double>(done_) / elapsed;
    const double percent = total_ == 0 ? 100.0 : 100.0 * static_cast<double>(done_) / static_cast<double>(total_);
    const double left = rate > 0 ? static_cast<double>(total_ - done_) / rate : 0;
    std::fprintf(stderr, "\r\033[K  packing: %.1f of %.1f MiB (%.0f%%), %.1f MiB/s, %.0f s left", Mebibytes(done_),
                 Mebibytes(total_), percent, rate / (1024.0 * 1024.0), left);
    std::fflush(stderr);
  }

  void Clear() const {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  static double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }
  static double Mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

  std::mutex mutex_;
  bool shown_;
  uint64_t total_;
  uint64_t done_ = 0;
  double start_;
  double lastDraw_;
};

struct CPackCommandLine {
  cabwriter::CWriterOptions options;
  std::vector<std::string> positional;
  CCollection collection;
  std::string directivesPath;
  size_t settings = 0;  // how many options with a value were given, --threads aside
};

// One thread per processor, up to DEFAULT_THREADS_LIMIT.
unsigned DefaultThreads() { return std::max(1u, std::min(std::thread::hardware_concurrency(), DEFAULT_THREADS_LIMIT)); }

// Empty when the arguments are good, else what is wrong with them.
std::string ParsePackOptions(const Arguments& arguments, CPackCommandLine& line) {
  cabwriter::CWriterOptions& options = line.options;
  COptionTable table;
  table.AddFlag({"--quiet", "-q"}, line.collection.quiet);
  table.AddFlag({"--follow-links", "-L"}, line.collection.followLinks);
  const auto addSetting = [&table, &line](const char* name, COptionTable::ValueAction read) {
    table.AddValue({name}, "a value", [&line, read](const std::string& value) {
      ++line.settings;
      return read(value);
    });
  };
  addSetting("--method", [&options](const std::string& value) {
    std::string error;
    return cabwriter::ParseMethod(value, options.method, error) ? std::string() : error;
  });
  addSetting("--level", [&options](const std::string& value) {
    std::string error;
    return cabwriter::ParseLevel(value, options.method.level, error) ? std::string() : error;
  });
  addSetting("--folder-size", [&options](const std::string& value) {
    uint64_t number = 0;
    if (!ParseNumber(value, UINT64_MAX, number) || number == 0)
      return "--folder-size needs a positive number of bytes: '" + value + "'";
    options.folderSizeLimit = number;
    return std::string();
  });
  addSetting("--max-cabinet-size", [&options](const std::string& value) {
    uint64_t number = 0;
    if (!ParseNumber(value, 0xFFFFFFFFu, number) || number == 0)
      return "--max-cabinet-size needs a number of bytes up to 4294967295: '" + value + "'";
    options.maxCabinetSize = number;
    return std::string();
  });
  addSetting("--next-name", [&options](const std::string& value) {
    if (value.find("%d") == std::string::npos)
      return "--next-name needs '%d' for the cabinet's number, else every cabinet gets one name: '" + value + "'";
    options.nextNamePattern = value;
    return std::string();
  });
  addSetting("--disk-name", [&options](const std::string& value) {
    options.diskNamePattern = value;
    return std::string();
  });
  addSetting("--reserve", [&options](const std::string& value) {
    if (!ParseReserve(value, options))
      return "--reserve needs H,F,D (H up to 60000, F and D up to 255): '" + value + "'";
    return std::string();
  });
  addSetting("--directives", [&line](const std::string& value) {
    line.directivesPath = value;
    return std::string();
  });
  table.AddValue({"--threads"}, "a number", [&options](const std::string& value) {
    uint64_t number = 0;
    if (!ParseNumber(value, MAX_THREADS, number) || number == 0)
      return "--threads needs a number from 1 to " + std::to_string(MAX_THREADS) + ": '" + value + "'";
    options.threads = static_cast<unsigned>(number);
    return std::string();
  });
  addSetting("--set-id", [&options](const std::string& value) {
    uint64_t number = 0;
    if (!ParseNumber(value, 0xFFFF, number)) return "--set-id needs a number from 0 to 65535: '" + value + "'";
    options.setId = static_cast<uint16_t>(number);
    return std::string();
  });
  return table.Read(arguments, [&line](const std::string& operand) {
    line.positional.push_back(operand);
    return std::string();
  });
}

}  // namespace

// A file of the host, read a piece at a time when its folder is compressed. Its size and time were
// planned with when it was listed, so a file that has changed since is refused rather than stored cut
// short, cut off or under another date.
class CHostFile final : public cabwriter::CFileSource {
 public:
  CHostFile(const CSource& source, CPackProgress& progress) : source_(source), progress_(progress) {}

  bool Read(const CTake& take, std::string& error) override {
    CDescriptor in(open(source_.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!in.Valid() || fstat(in.Get(), &info) != 0) {
      error = "cannot read " + source_.path + ": " + std::strerror(errno);
      return false;
    }
    const std::string changed = source_.path + " changed while it was being packed; pack it again";
    if (static_cast<uint64_t>(info.st_size) != source_.size || info.st_mtime != source_.modified) {
      error = changed;
      return false;
    }
    // One byte past the size is asked for, to see that the file ends there.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(READ_PIECE, source_.size + 1)));
    for (uint64_t left = source_.size;;) {
      const ssize_t got =
          read(in.Get(), buffer.data(), static_cast<size_t>(std::min<uint64_t>(left + 1, buffer.size())));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = "cannot read " + source_.path + ": " + std::strerror(errno);
        return false;
      }
      if (got == 0 && left == 0) return true;
      if (got == 0 || static_cast<uint64_t>(got) > left) {
        error = changed;
        return false;
      }
      if (!take(buffer.data(), static_cast<size_t>(got), error)) return false;
      left -= static_cast<uint64_t>(got);
      progress_.Advance(static_cast<uint64_t>(got));
    }
  }

  cabwriter::CFileInfo Info() const {
    cabwriter::CFileInfo file;
    file.storedName = source_.storedName;
    file.size = source_.size;
    SetDosTime(source_.modified, file);
    file.attribs = static_cast<uint16_t>(0x0020 | ((source_.mode & S_IWUSR) ? 0 : 0x0001));
    return file;
  }

 private:
  const CSource& source_;
  CPackProgress& progress_;
};

// Why the sources cannot be packed as they are listed, found before any of them is read; "" if they can.
std::string FindUnpackableSource(const std::vector<CSource>& sources) {
  std::string problem = FindNameNotInUtf8(sources);
  if (problem.empty()) problem = FindSharedStoredName(sources);
  for (size_t index = 0; problem.empty() && index < sources.size(); ++index) {
    cabwriter::CFileInfo file;
    file.storedName = sources[index].storedName;
    file.size = sources[index].size;
    problem = cabwriter::CheckFile(file);
    if (!problem.empty()) problem = sources[index].path + ": " + problem;
  }
  return problem;
}

// Packs the sources and writes cabinet N of the set into folderOf(N) (ending in '/', or "" for the
// current folder), refusing names that would be lost and files that cannot be stored first.
int PackSources(const cabwriter::CWriterOptions& options, const std::vector<CSource>& sources,
                const std::function<std::string(unsigned)>& folderOf, bool quiet) {
  std::string error = FindUnpackableSource(sources);
  if (!error.empty()) return Failure(error);
  uint64_t total = 0;
  for (const CSource& source : sources) total += source.size;
  GuardScratchFiles();
  CCabinetFiles cabinets(folderOf);
  CPackProgress progress(!quiet && isatty(STDERR_FILENO) != 0, total);
  std::vector<CHostFile> files;
  files.reserve(sources.size());
  for (const CSource& source : sources) files.emplace_back(source, progress);
  // Declared last, so that its workers stop before the files and cabinets they use go.
  cabwriter::CCabinetWriter writer(options, cabinets);
  for (CHostFile& file : files) {
    if (!writer.AddFile(file.Info(), file, error)) {
      progress.Clear();
      return Failure(error);
    }
  }
  const bool finished = writer.Finish(error);
  progress.Clear();
  if (!finished) return Failure(error);
  error = cabinets.Commit();
  return error.empty() ? 0 : Failure(error);
}

// MakeCab writes each cabinet into the folder its DiskDirectoryTemplate names, creating it.
int PackFromDirectives(const std::string& path, unsigned threads, bool quiet) {
  directives::CPackPlan plan;
  std::string error;
  if (!directives::ReadDirectiveFile(path, plan, error)) return Failure(error);
  if (!quiet) {
    for (const std::string& warning : plan.warnings) {
      std::fprintf(stderr, "cahost pack: warning: %s\n", storednames::Escape(warning).c_str());
    }
  }
  if (!cabwriter::CCabinetWriter::CheckOptions(plan.options, error)) return Failure(path + ": " + error);
  std::vector<CSource> sources;
  for (const directives::CPlannedFile& file : plan.files) {
    struct stat info {};
    if (stat(file.source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return Failure(file.where + ": cannot read " + file.source + ": " +
                     (S_ISDIR(info.st_mode) ? "it is a folder" : std::strerror(errno)));
    }
    sources.push_back(ListedSource(file.source, file.storedName, info));
  }
  const std::string pattern = plan.folderPattern;
  const auto folderOf = [&pattern](unsigned number) {
    const std::string folder = cabwriter::ExpandNamePattern(pattern, number);
    return folder.empty() || folder == "." ? std::string() : folder + (folder.back() == '/' ? "" : "/");
  };
  error = MakeFolderChain(folderOf(1));
  if (error.empty()) error = CheckOutputPath(folderOf(1) + plan.options.firstCabinetName);
  if (!error.empty()) return Failure(error);
  plan.options.threads = threads;
  return PackSources(plan.options, sources, folderOf, quiet);
}

int RunPackCommand(const Arguments& arguments) {
  CPackCommandLine line;
  line.options.diskNamePattern = "Disk %d";
  line.options.threads = DefaultThreads();
  const auto stop = StatusBeforeStart("pack", PACK_USAGE, arguments, [&] { return ParsePackOptions(arguments, line); });
  if (stop) return *stop;
  cabwriter::CWriterOptions& options = line.options;
  const std::vector<std::string>& positional = line.positional;
  CCollection& collection = line.collection;
  if (!line.directivesPath.empty()) {
    if (!positional.empty() || line.settings != 1) {
      return UsageError("pack",
                        "--directives takes no other settings, OUT.cab, FILE or DIR: the directive file holds them");
    }
    return PackFromDirectives(line.directivesPath, options.threads, collection.quiet);
  }
  if (positional.size() < 2) return UsageError("pack", "needs OUT.cab and at least one FILE or DIR");

  const std::string outPath = positional[0];
  options.firstCabinetName = BaseName(outPath);
  if (options.nextNamePattern.empty()) options.nextNamePattern = DefaultNextPattern(options.firstCabinetName);
  std::string error;
  if (!cabwriter::CCabinetWriter::CheckOptions(options, error)) return UsageError("pack", error);
  error = CheckOutputPath(outPath);
  if (!error.empty()) return Failure(error);
  if (!CollectSources(std::vector<std::string>(positional.begin() + 1, positional.end()), collection))
    return Failure(collection.error);
  const std::string folder = FolderOf(outPath);
  return PackSources(
      options, collection.sources, [&folder](unsigned) { return folder; }, collection.quiet);
}
