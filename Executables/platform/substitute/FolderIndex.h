// Case-insensitive lookup of names in host folders without reading a whole folder for every name it
// lacks (extracting n new files into one folder would otherwise read it n times). A folder is read
// once and indexed by the folded form of its names; the kernel's change notifications (inotify) keep
// the index current whoever changes the folder: this process, a test, another process. A folder that
// cannot be watched is read for every lookup, as before.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

namespace winsim {

class CFolderIndex {
 public:
  CFolderIndex() = default;
  ~CFolderIndex();
  CFolderIndex(const CFolderIndex&) = delete;
  CFolderIndex& operator=(const CFolderIndex&) = delete;

  // The entry of hostFolder whose folded name is foldedName, the byte-wise smallest when several
  // differ only in case; "" when there is none or the folder cannot be read.
  std::string FindEntry(const std::string& hostFolder, const std::string& foldedName);
  // Forgets every folder; the watches go with the notification handle.
  void Clear();

 private:
  using CInode = std::pair<dev_t, ino_t>;
  struct CFolderNames {
    int watch = -1;
    std::unordered_multimap<size_t, std::string> byFoldedHash;  // hash of the folded name -> name
    void Add(const std::string& name);
    void Remove(const std::string& name);
    std::string Match(const std::string& foldedName) const;
  };

  CFolderNames* ProvideIndex(const std::string& hostFolder, const CInode& inode);
  bool OpenNotifications();
  void ApplyChanges();
  // False when the index can no longer be trusted as a whole (the kernel dropped notifications).
  bool ApplyChange(int watch, uint32_t mask, const char* name);
  void Forget(const CInode& inode, bool watchGone);

  int notifications_ = -1;
  // The names are indexed by their folded form, which depends on the code page.
  unsigned codePage_ = 0;
  std::map<CInode, CFolderNames> folders_;
  std::unordered_map<int, CInode> folderOfWatch_;
};

}  // namespace winsim
