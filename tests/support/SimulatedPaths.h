// Host paths as the simulated Windows names them.
#pragma once

#include <string>

// The host's root is drive Z: of the simulated file system unless a test maps its folders otherwise.
inline std::string WindowsPathOf(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}
