// cahost pack: builds a cabinet, or a set of cabinets, from files and folders of the host.
#include "CabinetWriter.h"
#include "Commands.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* PACK_USAGE =
    "usage: cahost pack [--method none|mszip|lzx:N|quantum:N] [--folder-size BYTES]\n"
    "                   [--max-cabinet-size BYTES --next-name PATTERN --disk-name PATTERN]\n"
    "                   [--reserve H,F,D] [--set-id N] [--quiet] OUT.cab (FILE | DIR)...\n"
    "\n"
    "Writes OUT.cab holding each FILE under its own name and every file below each DIR under its path\n"
    "relative to DIR, with '\\' between folders; dates, times and the read-only attribute come from the\n"
    "files.\n"
    "\n"
    "  --method             none (stored), mszip (the default), lzx:N (N 15 to 21) or quantum:N (N 10\n"
    "                       to 21), N being the window size exponent\n"
    "  --folder-size        start a new folder once a folder holds this many uncompressed bytes\n"
    "  --max-cabinet-size   split into a set of cabinets of at most this many bytes each (64 KiB or\n"
    "                       more is sensible); files and data blocks continue across cabinets\n"
    "  --next-name          name of the further cabinets, '%d' standing for the number (OUT.cab is 1);\n"
    "                       default: OUT's name with the number before its extension\n"
    "  --disk-name          disk name of each cabinet, '%d' as above; default 'Disk %d'\n"
    "  --reserve H,F,D      reserve areas of H bytes in each header (at most 60000), F in each folder\n"
    "                       entry and D in each data block (at most 255 each)\n"
    "  --set-id N           the set's identifier, 0 to 65535 (default 0)\n"
    "  --quiet              no progress on a terminal (nothing else is printed on success)\n"
    "\n"
    "Exit status: 0 when the cabinets were written, 1 on failure, 2 on a usage error.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "cahost pack: %s; see 'cahost pack --help'\n", message.c_str());
  return 2;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "cahost pack: %s\n", message.c_str());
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
void SetDosTime(time_t modified, cabwriter::CInputFile& file) {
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
};

bool CollectFolder(const std::string& folder, const std::string& prefix, std::vector<CSource>& sources,
                   std::string& error) {
  DIR* directory = opendir(folder.c_str());
  if (!directory) {
    error = "cannot read folder " + folder + ": " + std::strerror(errno);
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
      error = "file name with '\\' cannot be stored: " + path;
      return false;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      if (!CollectFolder(path, prefix + name + "\\", sources, error)) return false;
    } else if (S_ISREG(info.st_mode)) {
      sources.push_back({path, prefix + name});
    }
  }
  return true;
}

bool CollectSources(const std::vector<std::string>& arguments, std::vector<CSource>& sources, std::string& error) {
  for (const std::string& argument : arguments) {
    struct stat info {};
    if (stat(argument.c_str(), &info) != 0) {
      error = "cannot read " + argument + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      std::string folder = argument;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      if (!CollectFolder(folder, "", sources, error)) return false;
    } else {
      sources.push_back({argument, BaseName(argument)});
    }
  }
  return true;
}

bool ReadSource(const CSource& source, cabwriter::CInputFile& file, std::string& error) {
  struct stat info {};
  std::ifstream in(source.path, std::ios::binary);
  if (!in || stat(source.path.c_str(), &info) != 0) {
    error = "cannot read " + source.path;
    return false;
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) {
    error = "cannot read " + source.path;
    return false;
  }
  file.storedName = source.storedName;
  file.data = contents.str();
  SetDosTime(info.st_mtime, file);
  file.attribs = static_cast<uint16_t>(0x0020 | ((info.st_mode & S_IWUSR) ? 0 : 0x0001));
  return true;
}

bool WriteCabinet(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

void ClearProgressLine() { std::fputs("\r\033[K", stderr); }

bool NeedsValue(const std::string& option) {
  return option == "--method" || option == "--folder-size" || option == "--max-cabinet-size" ||
         option == "--next-name" || option == "--disk-name" || option == "--reserve" || option == "--set-id";
}

}  // namespace

int RunPackCommand(const Arguments& arguments) {
  cabwriter::CWriterOptions options;
  options.diskNamePattern = "Disk %d";
  std::vector<std::string> positional;
  bool quiet = false;
  for (size_t at = 0; at < arguments.size(); ++at) {
    const std::string& option = arguments[at];
    if (option == "--help" || option == "-h") {
      std::fputs(PACK_USAGE, stdout);
      return 0;
    }
    if (option == "--quiet" || option == "-q") {
      quiet = true;
      continue;
    }
    if (option.rfind("--", 0) != 0) {
      positional.push_back(option);
      continue;
    }
    if (!NeedsValue(option)) return UsageError("unknown option " + option);
    if (at + 1 >= arguments.size()) return UsageError(option + " needs a value");
    const std::string& value = arguments[++at];
    uint64_t number = 0;
    std::string error;
    if (option == "--method") {
      if (!cabwriter::ParseMethod(value, options.method, error)) return UsageError(error);
    } else if (option == "--folder-size") {
      if (!ParseNumber(value, UINT64_MAX, number) || number == 0)
        return UsageError("--folder-size needs a positive number of bytes: '" + value + "'");
      options.folderSizeLimit = number;
    } else if (option == "--max-cabinet-size") {
      if (!ParseNumber(value, 0xFFFFFFFFu, number) || number == 0)
        return UsageError("--max-cabinet-size needs a number of bytes up to 4294967295: '" + value + "'");
      options.maxCabinetSize = number;
    } else if (option == "--next-name") {
      options.nextNamePattern = value;
    } else if (option == "--disk-name") {
      options.diskNamePattern = value;
    } else if (option == "--reserve") {
      if (!ParseReserve(value, options)) return UsageError("--reserve needs H,F,D (H up to 60000, F and D up to 255): '" + value + "'");
    } else if (option == "--set-id") {
      if (!ParseNumber(value, 0xFFFF, number)) return UsageError("--set-id needs a number from 0 to 65535: '" + value + "'");
      options.setId = static_cast<uint16_t>(number);
    }
  }
  if (positional.size() < 2) return UsageError("needs OUT.cab and at least one FILE or DIR");

  const std::string outPath = positional[0];
  options.firstCabinetName = BaseName(outPath);
  if (options.nextNamePattern.empty()) options.nextNamePattern = DefaultNextPattern(options.firstCabinetName);
  std::string error;
  if (!cabwriter::CCabinetWriter::CheckOptions(options, error)) return UsageError(error);

  std::vector<CSource> sources;
  if (!CollectSources(std::vector<std::string>(positional.begin() + 1, positional.end()), sources, error))
    return Failure(error);
  cabwriter::CCabinetWriter writer(options);
  const bool showProgress = !quiet && isatty(STDERR_FILENO) != 0;
  for (size_t index = 0; index < sources.size(); ++index) {
    cabwriter::CInputFile file;
    if (!ReadSource(sources[index], file, error) || !writer.AddFile(file, error)) {
      if (showProgress) ClearProgressLine();
      return Failure(error);
    }
    if (showProgress) std::fprintf(stderr, "\r  packing: %zu of %zu files", index + 1, sources.size());
  }
  if (showProgress) ClearProgressLine();
  std::vector<cabwriter::CCabinetImage> cabinets;
  if (!writer.Finish(cabinets, error)) return Failure(error);
  const std::string folder = FolderOf(outPath);
  for (const cabwriter::CCabinetImage& cabinet : cabinets) {
    if (!WriteCabinet(folder + cabinet.name, cabinet.bytes)) return Failure("cannot write " + folder + cabinet.name);
  }
  return 0;
}
