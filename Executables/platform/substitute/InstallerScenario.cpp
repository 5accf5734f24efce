#include "InstallerScenario.h"

#include "AnsiText.h"
#include "InstallerRecord.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace sim {
namespace {

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    parts.push_back(TrimmedOf(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

// A value written in double quotes keeps its surrounding spaces.
std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

bool ParseState(const std::string& word, INSTALLSTATE& state) {
  static const std::pair<const char*, INSTALLSTATE> names[] = {
      {"unknown", INSTALLSTATE_UNKNOWN}, {"none", INSTALLSTATE_UNKNOWN},  {"absent", INSTALLSTATE_ABSENT},
      {"local", INSTALLSTATE_LOCAL},     {"source", INSTALLSTATE_SOURCE}, {"advertised", INSTALLSTATE_ADVERTISED},
      {"default", INSTALLSTATE_DEFAULT}, {"broken", INSTALLSTATE_BROKEN}};
  for (const auto& [name, value] : names) {
    if (InLowerCase(word) == name) {
      state = value;
      return true;
    }
  }
  int number = 0;
  if (!ParseInteger(word, number)) return false;
  state = static_cast<INSTALLSTATE>(number);
  return true;
}

bool ParseDriveKind(const std::string& word, platform::DriveKind& kind) {
  static const std::pair<const char*, platform::DriveKind> names[] = {{"fixed", platform::DriveKind::Fixed},
                                                                      {"removable", platform::DriveKind::Removable},
                                                                      {"cdrom", platform::DriveKind::CdRom},
                                                                      {"network", platform::DriveKind::Remote},
                                                                      {"ramdisk", platform::DriveKind::RamDisk}};
  for (const auto& [name, value] : names) {
    if (InLowerCase(word) == name) {
      kind = value;
      return true;
    }
  }
  return false;
}

bool ParseMessageKind(const std::string& word, int& kind) {
  static const std::pair<const char*, int> names[] = {{"FATALEXIT", INSTALLMESSAGE_FATALEXIT},
                                                      {"ERROR", INSTALLMESSAGE_ERROR},
                                                      {"WARNING", INSTALLMESSAGE_WARNING},
                                                      {"USER", INSTALLMESSAGE_USER},
                                                      {"INFO", INSTALLMESSAGE_INFO},
                                                      {"FILESINUSE", INSTALLMESSAGE_FILESINUSE},
                                                      {"RESOLVESOURCE", INSTALLMESSAGE_RESOLVESOURCE},
                                                      {"OUTOFDISKSPACE", INSTALLMESSAGE_OUTOFDISKSPACE},
                                                      {"ACTIONSTART", INSTALLMESSAGE_ACTIONSTART},
                                                      {"ACTIONDATA", INSTALLMESSAGE_ACTIONDATA},
                                                      {"PROGRESS", INSTALLMESSAGE_PROGRESS},
                                                      {"COMMONDATA", INSTALLMESSAGE_COMMONDATA},
                                                      {"INITIALIZE", INSTALLMESSAGE_INITIALIZE},
                                                      {"TERMINATE", INSTALLMESSAGE_TERMINATE},
                                                      {"SHOWDIALOG", INSTALLMESSAGE_SHOWDIALOG}};
  for (const auto& [name, value] : names) {
    if (InUpperCase(word) == name) {
      kind = value;
      return true;
    }
  }
  return false;
}

bool ParseAnswer(const std::string& word, int& answer) {
  static const std::pair<const char*, int> names[] = {
      {"IDOK", IDOK},         {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT}, {"IDRETRY", IDRETRY},
      {"IDIGNORE", IDIGNORE}, {"IDYES", IDYES},       {"IDNO", IDNO},       {"KILL", ANSWER_KILL_PROCESS}};
  for (const auto& [name, value] : names) {
    if (InUpperCase(word) == name) {
      answer = value;
      return true;
    }
  }
  return ParseInteger(word, answer);
}

class CScenarioReader {
 public:
  CScenarioReader(const std::string& path, const std::string& workFolder, CScenario& scenario, LoadError& error)
      : path_(path), workFolder_(workFolder), scenario_(scenario), error_(error) {
    baseFolder_ = std::filesystem::absolute(std::filesystem::path(path)).parent_path().string();
    if (workFolder_.empty()) workFolder_ = baseFolder_;
  }

  bool Read() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return Fail("cannot be read");
    std::string raw;
    while (std::getline(in, raw)) {
      ++lineNumber_;
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      const std::string line = TrimmedOf(raw);
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (!ReadLine(line)) return false;
    }
    return true;
  }

 private:
  bool Fail(const std::string& message) {
    error_ = LoadError{path_, lineNumber_, message};
    return false;
  }

  std::string HostFolder(const std::string& written) const {
    if (written.empty()) return written;
    const std::string workPrefix = "{work}";
    if (written.compare(0, workPrefix.size(), workPrefix) == 0)
      return (std::filesystem::path(workFolder_) / written.substr(std::min(written.size(), workPrefix.size() + 1)))
          .lexically_normal()
          .string();
    const std::filesystem::path path(written);
    if (path.is_absolute()) return written;
    return (std::filesystem::path(baseFolder_) / path).lexically_normal().string();
  }

  bool ReadLine(const std::string& line) {
    if (line.front() == '[') {
      if (line.back() != ']') return Fail("section header without closing ']'");
      return StartSection(TrimmedOf(line.substr(1, line.size() - 2)));
    }
    if (section_.empty()) return Fail("line outside any section");
    if (otherSection_ != nullptr) {
      otherSection_->push_back(line);
      return true;
    }
    if (section_ == "deferred") {
      scenario_.deferredActions.push_back(line);
      return true;
    }
    if (section_ == "held") {
      scenario_.heldFiles.push_back(Unquote(line));
      return true;
    }
    if (section_ == "media") return ReadDisk(line);
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return Fail("expected 'name = value' in section [" + section_ + "]");
    const std::string name = TrimmedOf(line.substr(0, equals));
    const std::string value = TrimmedOf(line.substr(equals + 1));
    if (name.empty()) return Fail("empty name before '='");
    return ReadSetting(name, value);
  }

  bool StartSection(const std::string& header) {
    otherSection_ = nullptr;
    const std::string lowered = InLowerCase(header);
    if (lowered == "media" || lowered.compare(0, 6, "media ") == 0) {
      section_ = "media";
      const std::string root = TrimmedOf(header.substr(5));
      if (root.empty()) return Fail("[media] names no drive");
      scenario_.media.push_back(CMediaSetting{root, {}});
      return true;
    }
    static const char* const known[] = {"properties", "features", "components", "source", "drives", "temp",
                                        "answers",    "actions",  "deferred",   "held",   "system"};
    section_ = lowered;
    if (std::find(std::begin(known), std::end(known), lowered) != std::end(known)) return true;
    if (lowered.empty()) return Fail("empty section name");
    if (scenario_.otherSections.count(lowered) != 0) return Fail("section [" + header + "] appears twice");
    otherSection_ = &scenario_.otherSections[lowered];
    return true;
  }

  bool ReadSetting(const std::string& name, const std::string& value) {
    if (section_ == "properties") {
      scenario_.properties.emplace_back(name, Unquote(value));
      return true;
    }
    if (section_ == "features" || section_ == "components") return ReadState(name, value);
    if (section_ == "source") return ReadSource(name, value);
    if (section_ == "drives") return ReadDrive(name, value);
    if (section_ == "temp") {
      if (InLowerCase(name) != "folder") return Fail("unknown setting '" + name + "' in [temp]");
      scenario_.tempFolder = Unquote(value);
      return true;
    }
    if (section_ == "answers") return ReadAnswer(name, value);
    if (section_ == "system") return ReadSystemSetting(name, value);
    return ReadActionResult(name, value);
  }

  bool ReadState(const std::string& name, const std::string& value) {
    const size_t space = value.find_first_of(" \t");
    CStateSetting setting;
    setting.name = name;
    if (space == std::string::npos || !ParseState(TrimmedOf(value.substr(0, space)), setting.installed) ||
        !ParseState(TrimmedOf(value.substr(space)), setting.action))
      return Fail("expected 'installed action' states (absent, local, source, advertised, unknown) for '" + name + "'");
    (section_ == "features" ? scenario_.features : scenario_.components).push_back(setting);
    return true;
  }

  bool ReadSource(const std::string& name, const std::string& value) {
    if (InLowerCase(name) == "path") {
      scenario_.sourcePath = Unquote(value);
      return true;
    }
    int result = 0;
    if (InLowerCase(name) == "result" && ParseInteger(value, result) && result >= 0) {
      scenario_.sourceResult = static_cast<UINT>(result);
      return true;
    }
    return Fail("expected 'path = WINDOWS PATH' or 'result = ERROR CODE' in [source]");
  }

  bool ReadDrive(const std::string& root, const std::string& value) {
    const std::vector<std::string> parts = SplitCommas(value);
    CDriveSetting drive;
    drive.root = root;
    if (parts.size() < 2 || parts.size() > 3 || !ParseDriveKind(parts[1], drive.kind))
      return Fail("expected 'ROOT = host folder, fixed|removable|cdrom|network|ramdisk[, label]'");
    drive.hostFolder = HostFolder(parts[0]);
    if (parts.size() == 3) drive.label = Unquote(parts[2]);
    scenario_.drives.push_back(drive);
    return true;
  }

  bool ReadDisk(const std::string& line) {
    const std::vector<std::string> parts = SplitCommas(line);
    if (parts.size() > 2) return Fail("expected 'host folder[, label]' for a disk");
    scenario_.media.back().disks.emplace_back(HostFolder(parts[0]), parts.size() == 2 ? Unquote(parts[1]) : "");
    return true;
  }

  bool ReadAnswer(const std::string& name, const std::string& value) {
    CAnswerSetting setting;
    const size_t space = name.find_first_of(" \t");
    const std::string kind = space == std::string::npos ? name : name.substr(0, space);
    const std::string occurrence = space == std::string::npos ? "*" : TrimmedOf(name.substr(space));
    if (!ParseMessageKind(kind, setting.kind)) return Fail("unknown message kind '" + kind + "'");
    if (occurrence != "*" && (!ParseInteger(occurrence, setting.occurrence) || setting.occurrence < 1))
      return Fail("expected a message number from 1 or '*' after " + kind);
    if (!ParseAnswer(value, setting.answer)) return Fail("unknown answer '" + value + "'");
    scenario_.answers.push_back(setting);
    return true;
  }

  bool ReadSystemSetting(const std::string& name, const std::string& value) {
    const std::string setting = InLowerCase(name);
    const std::string word = InLowerCase(value);
    if (setting == "user" && (word == "administrator" || word == "standard")) {
      scenario_.rights = word == "standard" ? UserRights::Standard : UserRights::Administrator;
      return true;
    }
    if (setting == "dlls" && (word == "x64" || word == "x86")) {
      scenario_.bitness = word == "x86" ? Bitness::X86 : Bitness::X64;
      return true;
    }
    int codePage = 0;
    if (setting == "codepage" && ParseInteger(value, codePage) && codePage > 0) {
      scenario_.codePage = static_cast<unsigned>(codePage);
      return true;
    }
    return Fail("expected 'user = administrator|standard', 'dlls = x64|x86' or 'codepage = NUMBER' in [system]");
  }

  bool ReadActionResult(const std::string& name, const std::string& value) {
    int result = 0;
    if (!ParseInteger(value, result) || result < 0) return Fail("expected the action's result code for '" + name + "'");
    scenario_.actionResults[name] = static_cast<UINT>(result);
    return true;
  }

  std::string path_;
  std::string workFolder_;
  std::string baseFolder_;
  CScenario& scenario_;
  LoadError& error_;
  int lineNumber_ = 0;
  std::string section_;
  std::vector<std::string>* otherSection_ = nullptr;
};

}  // namespace

bool LoadScenario(const std::string& path, const std::string& workFolder, CScenario& scenario, LoadError& error) {
  return CScenarioReader(path, workFolder, scenario, error).Read();
}

}  // namespace sim
