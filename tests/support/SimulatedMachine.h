// The simulated Windows as a test starts it.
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

// A fresh machine for one test: the file system with no drive mapped but the host's root, the
// temporary folder at tempFolder (a Windows path ending in "\"), an empty registry with no file behind
// it, and no installer session attached to the session library. A registry that cannot be emptied
// fails the test.
void StartSimulatedMachine(const std::string& tempFolder);
