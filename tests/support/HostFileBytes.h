// Whole files of the machine running the tests, as byte strings: for tests that lay out real folders
// (media, caches, packed trees) and compare what landed in them.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace cabtest {

// "" when the file cannot be read.
inline std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Creates the missing parent folders first.
inline void WriteHostFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace cabtest
