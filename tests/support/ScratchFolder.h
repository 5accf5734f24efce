// A scratch folder for one test on the host.
#pragma once

#include <string>

// A fresh folder below the temporary folder ("mox-NAME-" and a unique suffix), removed with everything
// in it when it goes, read-only folders included.
class CScratchFolder {
 public:
  explicit CScratchFolder(const std::string& name);
  ~CScratchFolder();
  CScratchFolder(const CScratchFolder&) = delete;
  CScratchFolder& operator=(const CScratchFolder&) = delete;

  const std::string& Root() const { return root_; }
  // The path of relative below the folder.
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  std::string root_;
};
