// The demo's installation media: content files written from generated text into the work folder and
// packed with `cahost pack` into the cabinets that the demo package lists, on two simulated CDs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CDemoCabinet {
  std::string name;  // as in the package's zdCabinet table
  std::string feature;
  std::string folderProperty;             // the row's Directory_
  std::string method;                     // as `cahost pack --method` takes it
  std::string contentFolder;              // host folder of the files packed into it
  std::vector<std::string> cabinetFiles;  // the cabinet files written, first to last
  std::vector<unsigned> disks;            // the disk (1 or 2) of each cabinet file
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Writes the content, the cabinets and the resource library of the dialog below workFolder:
// content/<feature>/..., media/disk1/..., media/disk2/.... False with a one-line reason.
bool PrepareDemoMedia(const std::string& workFolder, const std::string& resourceLibrary,
                      std::vector<CDemoCabinet>& cabinets, std::string& error);

// Host files below a folder, path relative to it ("/" between folders) and size, sorted by path.
struct CDemoFile {
  std::string relativePath;
  uint64_t size = 0;
};
std::vector<CDemoFile> ListDemoFiles(const std::string& folder);

// True when both folders hold the same files with the same bytes; else false with the first difference.
bool CompareDemoFolders(const std::string& expected, const std::string& actual, std::string& difference);
