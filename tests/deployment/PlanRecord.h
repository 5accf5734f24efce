// The registry record that the planning pass leaves for the deferred actions, written as .reg text so
// that each test states the plan it starts from.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace deploytest {

inline constexpr const char* MAIN_KEY = "Software\\Maker\\Host\\R1\\C01\\moxCabinet";

struct CabinetRecord {
  CabinetRecord(std::string cabinetName, std::string actionWord = "Extract", std::string preselectWord = "Client",
                std::string sourceFolder = "Content", std::string folderName = "LIBDIR")
      : name(std::move(cabinetName)),
        action(std::move(actionWord)),
        preselect(std::move(preselectWord)),
        source(std::move(sourceFolder)),
        folder(std::move(folderName)) {}

  std::string name;
  std::string action;
  std::string preselect;
  std::string source;
  std::string folder;
  std::string diskLabel = "DISK2";
  std::string diskPrompt = "Content disk";
  std::string patching;            // "" leaves the value out
  std::vector<std::string> files;  // recorded under "Files"
  bool withKey = true;             // false: only the index value names it
};

struct PlanRecord {
  std::string sourceDir = "D:\\src\\";
  std::string userDataCache = "D:\\cache\\";
  std::string diskPrompt = "Insert [1]";
  std::string deployment = "False";
  std::map<std::string, std::string> directories = {{"LIBDIR", "D:\\Data\\Library\\"}};
  std::vector<CabinetRecord> cabinets;
  std::vector<std::string> patchFolders;
  bool withMainKey = true;
  bool withCabFiles = true;
  bool withDirectories = true;

  std::string ToRegistryText() const;
};

// The value names of a cabinet's "Files" key as the actions recorded them; keyExists (when given)
// says whether the key was there at all.
std::vector<std::string> RecordedFiles(const std::string& cabinet, bool* keyExists = nullptr);

}  // namespace deploytest
