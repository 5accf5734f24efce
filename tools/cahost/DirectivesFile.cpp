#include "DirectivesFile.h"

#include "AnsiText.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>

namespace directives {
namespace {

// MakeCab's named disk sizes, in bytes.
const std::map<std::string, uint64_t> NAMED_DISK_SIZES = {
    {"cdrom", 681984000}, {"2.88m", 2915328}, {"1.44m", 1457664}, {"1.25m", 1250304},
    {"1.2m", 1213952},    {"720k", 730112},   {"360k", 362496},
};

// Variables that only shape MakeCab's INF and report files, which are not written here.
const std::set<std::string> SIDE_FILE_VARIABLES = {
    "generateinf",          "inffilename",       "rptfilename",      "infheader",        "infheader1",
    "infheader2",           "infheader3",        "infcommentstring", "infdateformat",    "infdisklineformat",
    "infcabinetlineformat", "inffilelineformat", "inffooter",        "inffooter1",       "inffooter2",
    "inffooter3",           "infsectionorder",   "infdiskheader",    "infcabinetheader", "inffileheader",
    "uniquefiles",          "checksumwidth",     "maxerrors",        "clustersize",      "compressedfileextensionchar",
    "compressionlevel",     "dosdatetime"};

// Variables that change the cabinets and that this reader builds.
const std::set<std::string> BUILT_VARIABLES = {"cabinetnametemplate",
                                               "diskdirectorytemplate",
                                               "disklabeltemplate",
                                               "maxdisksize",
                                               "maxcabinetsize",
                                               "compressiontype",
                                               "compressionmemory",
                                               "compress",
                                               "cabinet",
                                               "sourcedir",
                                               "destinationdir",
                                               "reservepercabinetsize",
                                               "reserveperfoldersize",
                                               "reserveperdatablocksize",
                                               "foldersizethreshold"};

// Variables that change the cabinets and that are not built here.
const std::set<std::string> UNBUILT_VARIABLES = {"cabinetfilecountthreshold", "folderfilecountthreshold"};

// A directive file's own blanks: spaces, tabs and the carriage return of a CR LF line end.
constexpr const char* DIRECTIVE_BLANKS = " \t\r";

std::string Trim(const std::string& text) { return TrimmedOf(text, DIRECTIVE_BLANKS); }

// A variable numbered per disk or cabinet (CabinetName1, DiskDirectory2, ...).
bool IsNumberedVariable(const std::string& name) {
  for (const char* stem : {"cabinetname", "diskdirectory", "disklabel", "maxdisksize"}) {
    const std::string prefix = stem;
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
      return true;
  }
  return false;
}

class CReader {
 public:
  CReader(const std::string& path, CPackPlan& plan) : path_(path), plan_(plan) {
    variables_ = {{"cabinetnametemplate", "*.cab"},
                  {"diskdirectorytemplate", "disk*"},
                  {"disklabeltemplate", "Disk *"},
                  {"maxdisksize", "1.44M"},
                  {"maxcabinetsize", "0"},
                  {"foldersizethreshold", "0"},
                  {"compressiontype", "MSZIP"},
                  {"compressionmemory", "18"},
                  {"compress", "on"},
                  {"cabinet", "on"},
                  {"sourcedir", ""},
                  {"destinationdir", ""},
                  {"reservepercabinetsize", "0"},
                  {"reserveperfoldersize", "0"},
                  {"reserveperdatablocksize", "0"}};
  }

  bool Read(std::string& error) {
    std::ifstream in(path_);
    if (!in) {
      error = "cannot read the directive file " + path_;
      return false;
    }
    std::string line;
    for (lineNumber_ = 1; std::getline(in, line); ++lineNumber_) {
      if (!ReadLine(line)) {
        error = error_;
        return false;
      }
    }
    if (plan_.files.empty()) {
      error = path_ + ": names no file to pack";
      return false;
    }
    return Finish(error);
  }

 private:
  std::string Where() const { return path_ + ":" + std::to_string(lineNumber_); }

  // Where the variable was last set; the file alone for a default.
  std::string SetAt(const std::string& name) const {
    const auto found = setAt_.find(name);
    return found == setAt_.end() ? path_ : found->second;
  }

  bool Fail(const std::string& problem) {
    error_ = Where() + ": " + problem;
    return false;
  }

  void Warn(const std::string& problem) { plan_.warnings.push_back(Where() + ": " + problem); }

  // The line without its comment (';' outside quotes), with %name% replaced by the variable's value.
  bool Prepare(const std::string& raw, std::string& line) {
    bool quoted = false;
    std::string text;
    for (char c : raw) {
      if (c == '"') quoted = !quoted;
      if (c == ';' && !quoted) break;
      text += c;
    }
    for (size_t at = 0; at < text.size(); ++at) {
      if (text[at] != '%') {
        line += text[at];
        continue;
      }
      const size_t end = text.find('%', at + 1);
      if (end == std::string::npos) return Fail("a '%' without its closing '%'");
      const std::string name = InLowerCase(text.substr(at + 1, end - at - 1));
      if (name.empty()) {
        line += '%';
      } else {
        const auto found = variables_.find(name);
        if (found == variables_.end()) return Fail("the variable '" + name + "' is not defined");
        line += found->second;
      }
      at = end;
    }
    line = Trim(line);
    return true;
  }

  bool ReadLine(const std::string& raw) {
    std::string line;
    if (!Prepare(raw, line)) return false;
    if (inInfSection_) {
      if (InLowerCase(line).rfind(".infend", 0) == 0) inInfSection_ = false;
      return true;
    }
    if (line.empty()) return true;
    return line[0] == '.' ? ReadDirective(line) : ReadFileLine(line);
  }

  static std::string Unquoted(const std::string& value) {
    const std::string trimmed = Trim(value);
    if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"')
      return trimmed.substr(1, trimmed.size() - 2);
    return trimmed;
  }

  bool ReadDirective(const std::string& line) {
    const size_t space = line.find_first_of(" \t");
    const std::string command = InLowerCase(line.substr(0, space));
    const std::string argument = space == std::string::npos ? "" : Trim(line.substr(space));
    if (command == ".set" || command == ".define") return SetVariable(argument, command == ".define");
    if (command == ".delete") {
      variables_.erase(InLowerCase(argument));
      return true;
    }
    if (command == ".option") {
      if (InLowerCase(argument) != "explicit") return Fail(".Option " + argument + " is not known");
      explicit_ = true;
      return true;
    }
    if (command == ".dump") {
      Warn(".Dump has no effect here");
      return true;
    }
    if (command == ".infbegin") {
      Warn(".InfBegin: no INF file is written here; its lines are passed over");
      inInfSection_ = true;
      return true;
    }
    if (command.rfind(".infwrite", 0) == 0) {
      Warn(line.substr(0, space) + ": no INF file is written here");
      return true;
    }
    if (command == ".new")
      return Fail(".New " + argument + " is not supported: cabinets and folders break by size here");
    return Fail("unknown directive " + line.substr(0, space));
  }

  bool SetVariable(const std::string& argument, bool defining) {
    const size_t equals = argument.find('=');
    if (equals == std::string::npos) return Fail("'" + argument + "' needs '=' and a value");
    const std::string name = InLowerCase(Trim(argument.substr(0, equals)));
    const std::string value = Unquoted(argument.substr(equals + 1));
    if (SIDE_FILE_VARIABLES.count(name) != 0) {
      Warn(Trim(argument.substr(0, equals)) +
           " shapes MakeCab's INF or report files, which are not written here; passed over");
      return true;
    }
    if (UNBUILT_VARIABLES.count(name) != 0 || IsNumberedVariable(name)) {
      return Fail(Trim(argument.substr(0, equals)) + " is not supported here");
    }
    const bool standard = BUILT_VARIABLES.count(name) != 0;
    const bool known = standard || variables_.count(name) != 0;
    if (!known && explicit_ && !defining) return Fail("'" + name + "' is set before it is defined (.Option Explicit)");
    if (!known && !defining)
      Warn(Trim(argument.substr(0, equals)) + " is no variable known here; kept as a user variable");
    variables_[name] = value;
    setAt_[name] = Where();
    if (name == "cabinet" && InLowerCase(value) != "on")
      return Fail("Cabinet=" + value + " (files copied outside cabinets) is not supported here");
    return true;
  }

  // Splits on blanks, keeping quoted parts (quotes removed) together.
  static std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
        inWord = true;
      } else if ((c == ' ' || c == '\t') && !quoted) {
        if (inWord) words.push_back(word);
        word.clear();
        inWord = false;
      } else {
        word += c;
        inWord = true;
      }
    }
    if (inWord) words.push_back(word);
    return words;
  }

  static std::string WithSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  }

  static std::string JoinStored(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '\\' ? folder + name : folder + "\\" + name;
  }

  bool ReadFileLine(const std::string& line) {
    std::vector<std::string> words = Words(line);
    std::vector<std::string> names;
    for (const std::string& word : words) {
      if (word.size() > 1 && word[0] == '/') {
        const std::string parameter = InLowerCase(word.substr(1, word.find('=') - 1));
        if (parameter != "inf" && parameter != "unique") Warn("file parameter " + word + " is passed over");
      } else {
        names.push_back(word);
      }
    }
    if (names.empty() || names.size() > 2) return Fail("a file line is 'source [destination] [/parameter=value...]'");
    const std::string sourceDir = WithSlashes(variables_["sourcedir"]);
    std::string source = WithSlashes(names[0]);
    if (!sourceDir.empty() && source[0] != '/') source = sourceDir + (sourceDir.back() == '/' ? "" : "/") + source;
    const std::string name = names.size() == 2 ? names[1] : source.substr(source.rfind('/') + 1);
    plan_.files.push_back({source, JoinStored(variables_["destinationdir"], name), Where()});
    return true;
  }

  bool ParseSize(const std::string& name, uint64_t& size) {
    const std::string value = InLowerCase(variables_[name]);
    const auto named = NAMED_DISK_SIZES.find(value);
    if (named != NAMED_DISK_SIZES.end()) {
      size = named->second;
      return true;
    }
    if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) {
      error_ = SetAt(name) + ": " + name + "=" + variables_[name] + " is not a size in bytes (or CDROM, 1.44M, ...)";
      return false;
    }
    size = std::stoull(value);
    return true;
  }

  bool ParseMethod() {
    const std::string type = InLowerCase(variables_["compressiontype"]);
    std::string method = "mszip";
    if (InLowerCase(variables_["compress"]) == "off" || type == "none") {
      method = "none";
    } else if (type == "lzx" || type == "quantum") {
      method = type + ":" + variables_["compressionmemory"];
    } else if (type != "mszip") {
      error_ = SetAt("compressiontype") + ": CompressionType=" + variables_["compressiontype"] +
               " is not MSZIP, LZX or QUANTUM";
      return false;
    }
    std::string problem;
    if (cabwriter::ParseMethod(method, plan_.options.method, problem)) return true;
    error_ = SetAt("compressionmemory") + ": CompressionMemory: " + problem;
    return false;
  }

  static std::string AsPattern(const std::string& tmpl) {
    std::string pattern = tmpl;
    std::replace(pattern.begin(), pattern.end(), '*', '\x01');
    std::string out;
    for (char c : pattern) out += c == '\x01' ? std::string("%d") : std::string(1, c);
    return out;
  }

  bool Finish(std::string& error) {
    uint64_t disk = 0, cabinet = 0, folder = 0, header = 0, folderReserve = 0, block = 0;
    if (!ParseSize("maxdisksize", disk) || !ParseSize("maxcabinetsize", cabinet) ||
        !ParseSize("foldersizethreshold", folder) || !ParseSize("reservepercabinetsize", header) ||
        !ParseSize("reserveperfoldersize", folderReserve) || !ParseSize("reserveperdatablocksize", block) ||
        !ParseMethod()) {
      error = error_;
      return false;
    }
    if (header > 60000 || folderReserve > 255 || block > 255) {
      error = path_ + ": reserve sizes are at most 60000 per cabinet and 255 per folder or data block";
      return false;
    }
    cabwriter::CWriterOptions& options = plan_.options;
    options.maxCabinetSize = cabinet != 0 && (disk == 0 || cabinet < disk) ? cabinet : disk;
    options.folderSizeLimit = folder;
    options.headerReserve = static_cast<uint16_t>(header);
    options.folderReserve = static_cast<uint8_t>(folderReserve);
    options.dataReserve = static_cast<uint8_t>(block);
    options.reserveRecord = header + folderReserve + block != 0;
    options.nextNamePattern = AsPattern(variables_["cabinetnametemplate"]);
    options.firstCabinetName = cabwriter::ExpandNamePattern(options.nextNamePattern, 1);
    options.diskNamePattern = AsPattern(variables_["disklabeltemplate"]);
    plan_.folderPattern = AsPattern(WithSlashes(variables_["diskdirectorytemplate"]));
    return true;
  }

  std::string path_;
  CPackPlan& plan_;
  std::map<std::string, std::string> variables_;
  std::map<std::string, std::string> setAt_;
  size_t lineNumber_ = 0;
  bool explicit_ = false;
  bool inInfSection_ = false;
  std::string error_;
};

}  // namespace

bool ReadDirectiveFile(const std::string& path, CPackPlan& plan, std::string& error) {
  CReader reader(path, plan);
  return reader.Read(error);
}

}  // namespace directives
