/*
 * Builds .reg text from a PlanRecord and reads back the value names of a cabinet's Files key.
 * ToRegistryText starts with the editor header. When withMainKey is set, it appends the main key
 * with its four values, then the CabFiles index and cabinet sections, Directories and
 * PatchFolders. Each of these is added only when its flag is set or its list is non-empty. The
 * helpers escape string data and put each section under HKEY_CURRENT_USER, with CR LF line ends.
 * RecordedFiles enumerates value names by index until EnumValue reports no more.
 */
#include "PlanRecord.h"

#include "RegistryKey.h"

#include <cstdio>

namespace deploytest {

namespace {

// Puts a backslash before each backslash or double quote, as .reg string data requires: a\b
// becomes a\\b, and "x" becomes \"x\".
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string Section(const std::string& path) { return "\r\n[HKEY_CURRENT_USER\\" + path + "]\r\n"; }

std::string Value(const std::string& name, const std::string& data) {
  return "\"" + Escaped(name) + "\"=\"" + Escaped(data) + "\"\r\n";
}

std::string IndexName(size_t index) {
  char name[24];
  // A precision on an integer conversion sets the minimum number of digits, so 0 becomes "00", 7
  // becomes "07" and 123 stays "123".
  std::snprintf(name, sizeof name, "%.02zu", index);
  return name;
}

std::string CabinetSections(const CabinetRecord& cabinet) {
  const std::string key = std::string(MAIN_KEY) + "\\CabFiles\\" + cabinet.name;
  std::string text = Section(key) + Value("CabName", cabinet.name) + Value("Action", cabinet.action) +
                     Value("DiskLabel", cabinet.diskLabel) + Value("Source", cabinet.source) +
                     Value("Folder", cabinet.folder) + Value("DiskPrompt", cabinet.diskPrompt) +
                     Value("Preselect", cabinet.preselect) + "\"Cost\"=dword:00000064\r\n";
  if (!cabinet.patching.empty()) text += Value("Patching", cabinet.patching);
  // Each file is written as a value name with empty string data. An empty list writes no Files
  // section at all.
  if (!cabinet.files.empty()) {
    text += Section(key + "\\Files");
    for (const std::string& file : cabinet.files) text += Value(file, "");
  }
  return text;
}

}  // namespace

std::string PlanRecord::ToRegistryText() const {
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  // Without the main key only the header is returned, so the CabFiles, Directories and
  // PatchFolders settings have no effect.
  if (!withMainKey) return text;
  text += Section(MAIN_KEY) + Value("SourceDir", sourceDir) + Value("UserDataCache", userDataCache) +
          Value("DiskPrompt", diskPrompt) + Value("Deployment", deployment);
  if (withCabFiles) {
    text += Section(std::string(MAIN_KEY) + "\\CabFiles");
    for (size_t index = 0; index < cabinets.size(); ++index) text += Value(IndexName(index), cabinets[index].name);
    for (const CabinetRecord& cabinet : cabinets) {
      // A cabinet with withKey false still gets its index value above, but no section of its own.
      if (cabinet.withKey) text += CabinetSections(cabinet);
    }
  }
  if (withDirectories) {
    text += Section(std::string(MAIN_KEY) + "\\Directories");
    for (const auto& [name, folder] : directories) text += Value(name, folder);
  }
  if (!patchFolders.empty()) {
    text += Section(std::string(MAIN_KEY) + "\\PatchFolders");
    for (size_t index = 0; index < patchFolders.size(); ++index) text += Value(IndexName(index), patchFolders[index]);
  }
  return text;
}

std::vector<std::string> RecordedFiles(const std::string& cabinet, bool* keyExists) {
  CRegistryKey files;
  const bool opened = files.Open(platform::UserHive(), std::string(MAIN_KEY) + "\\CabFiles\\" + cabinet + "\\Files");
  // keyExists reports only whether Open succeeded, and it is set before any enumeration.
  if (keyExists != nullptr) *keyExists = opened;
  std::vector<std::string> names;
  std::string name;
  for (uint32_t index = 0; files.EnumValue(index, name); ++index) names.push_back(name);
  return names;
}

}  // namespace deploytest
