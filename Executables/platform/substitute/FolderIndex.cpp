/*
 * Speeds up case-insensitive name lookup in host folders by keeping, for each folder identified by
 * device and inode, a multimap from the hash of each folded name to the actual names. A folder is
 * read once, and inotify events on a nonblocking descriptor then add and remove its names.
 * FindEntry first drains the pending events, drops the whole index when the folding code page has
 * changed, and then builds or reuses the folder's index; a folder that cannot be watched or read
 * is scanned in full instead. folders_ and folderOfWatch_ map between inode and watch descriptor
 * in both directions and are kept in step by ProvideIndex and Forget. Clear closes the descriptor,
 * which releases every watch at once.
 */
#include "FolderIndex.h"
#include "FileSystemMap.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace winsim {

namespace {

// Changes to a folder's names, and to the folder itself: its removal and its attributes (a folder
// that can no longer be read must not answer from what it held).
constexpr uint32_t kWatchedChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;
// IN_IGNORED means the kernel has already removed the watch, so Forget must not remove it again.
constexpr uint32_t kFolderGone = IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT;
// Bounds the watches one process holds; beyond it the index starts again from nothing.
constexpr size_t kMaxIndexedFolders = 1024;

// Different folded names can share a hash, so Match folds each candidate again before comparing.
size_t HashOf(const std::string& foldedName) { return std::hash<std::string>{}(foldedName); }

bool IsDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// Calls visit with the name of each entry of hostFolder; false when the folder cannot be read.
template <typename Visit>
bool VisitFolderNames(const std::string& hostFolder, Visit visit) {
  DIR* folder = ::opendir(hostFolder.c_str());
  if (folder == nullptr) return false;
  while (const dirent* entry = ::readdir(folder)) {
    if (!IsDotEntry(entry->d_name)) visit(std::string(entry->d_name));
  }
  ::closedir(folder);
  return true;
}

// Uses the same tie-break as CFolderNames::Match, the byte-wise smallest name, and returns "" for
// an unreadable folder.
std::string ScanFolder(const std::string& hostFolder, const std::string& foldedName) {
  std::string match;
  VisitFolderNames(hostFolder, [&](const std::string& candidate) {
    if (FoldName(candidate) == foldedName && (match.empty() || candidate < match)) match = candidate;
  });
  return match;
}

}  // namespace

CFolderIndex::~CFolderIndex() { Clear(); }

// Setting the descriptor to -1 makes OpenNotifications open a new one on the next index.
void CFolderIndex::Clear() {
  if (notifications_ >= 0) ::close(notifications_);
  notifications_ = -1;
  folders_.clear();
  folderOfWatch_.clear();
}

std::string CFolderIndex::FindEntry(const std::string& hostFolder, const std::string& foldedName) {
  struct stat info {};
  if (::stat(hostFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::string();
  // After the stat: a folder removed before it (and an inode number reused since) is forgotten first.
  ApplyChanges();
  // codePage_ starts at 0, so the first lookup also clears the index, which is empty then.
  if (codePage_ != FoldingCodePage()) {
    Clear();
    codePage_ = FoldingCodePage();
  }
  CFolderNames* names = ProvideIndex(hostFolder, CInode(info.st_dev, info.st_ino));
  return names != nullptr ? names->Match(foldedName) : ScanFolder(hostFolder, foldedName);
}

CFolderIndex::CFolderNames* CFolderIndex::ProvideIndex(const std::string& hostFolder, const CInode& inode) {
  auto known = folders_.find(inode);
  if (known != folders_.end()) return &known->second;
  // At the cap every folder is dropped rather than one chosen, and indexing starts again.
  if (folders_.size() >= kMaxIndexedFolders) Clear();
  if (!OpenNotifications()) return nullptr;
  // Watching before reading: a change made while the folder is read arrives as a notification.
  const int watch = ::inotify_add_watch(notifications_, hostFolder.c_str(), kWatchedChanges);
  if (watch < 0) return nullptr;
  struct stat info {};
  // The second stat confirms that the path still names the inode the index will be keyed by, so
  // the watch belongs to that folder.
  const bool sameFolder = ::stat(hostFolder.c_str(), &info) == 0 && CInode(info.st_dev, info.st_ino) == inode;
  // A descriptor already recorded belongs to an indexed folder and is left alone; only a fresh
  // watch is removed.
  if (!sameFolder || folderOfWatch_.count(watch) != 0) {
    if (folderOfWatch_.count(watch) == 0) ::inotify_rm_watch(notifications_, watch);
    return nullptr;
  }
  CFolderNames& names = folders_[inode];
  names.watch = watch;
  folderOfWatch_[watch] = inode;
  if (!VisitFolderNames(hostFolder, [&names](const std::string& name) { names.Add(name); })) {
    // Forget removes the watch together with the half-filled entry.
    Forget(inode, false);
    return nullptr;
  }
  return &names;
}

bool CFolderIndex::OpenNotifications() {
  // With a nonblocking descriptor, ApplyChanges stops on EAGAIN instead of waiting.
  if (notifications_ < 0) notifications_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return notifications_ >= 0;
}

// Reads until no events remain. A read that returns nothing, or fails for a reason other than
// EINTR or EAGAIN, drops the whole index; Clear then ends the loop by setting the descriptor to
// -1. Events vary in size, so each one advances the offset by its header plus len.
void CFolderIndex::ApplyChanges() {
  alignas(inotify_event) char buffer[16384];
  while (notifications_ >= 0) {
    const ssize_t length = ::read(notifications_, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0 && errno == EAGAIN) return;
    if (length <= 0) return Clear();
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      if (!ApplyChange(event->wd, event->mask, event->len != 0 ? event->name : nullptr)) return Clear();
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Events for an unknown watch, for example one forgotten while its events were still queued, are
// ignored. IN_ATTRIB with no name concerns the folder itself and forgets it. IN_ATTRIB on an entry
// neither adds nor removes a name.
bool CFolderIndex::ApplyChange(int watch, uint32_t mask, const char* name) {
  if ((mask & IN_Q_OVERFLOW) != 0) return false;
  auto owner = folderOfWatch_.find(watch);
  if (owner == folderOfWatch_.end()) return true;
  const CInode inode = owner->second;
  if ((mask & kFolderGone) != 0 || ((mask & IN_ATTRIB) != 0 && name == nullptr)) {
    Forget(inode, (mask & IN_IGNORED) != 0);
    return true;
  }
  if (name == nullptr) return true;
  // folderOfWatch_ holds only inodes present in folders_, so no new entry is created here.
  CFolderNames& names = folders_[inode];
  if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) names.Add(name);
  if ((mask & (IN_DELETE | IN_MOVED_FROM)) != 0) names.Remove(name);
  return true;
}

void CFolderIndex::Forget(const CInode& inode, bool watchGone) {
  auto folder = folders_.find(inode);
  if (folder == folders_.end()) return;
  if (!watchGone) ::inotify_rm_watch(notifications_, folder->second.watch);
  folderOfWatch_.erase(folder->second.watch);
  folders_.erase(folder);
}

// Duplicates are skipped: the watch is added before the folder is read, so a name can arrive both
// from the read and from IN_CREATE.
void CFolderIndex::CFolderNames::Add(const std::string& name) {
  const size_t hash = HashOf(FoldName(name));
  auto range = byFoldedHash.equal_range(hash);
  for (auto entry = range.first; entry != range.second; ++entry) {
    if (entry->second == name) return;
  }
  byFoldedHash.emplace(hash, name);
}

// Removes only the first entry with this exact name.
void CFolderIndex::CFolderNames::Remove(const std::string& name) {
  auto range = byFoldedHash.equal_range(HashOf(FoldName(name)));
  for (auto entry = range.first; entry != range.second; ++entry) {
    if (entry->second == name) {
      byFoldedHash.erase(entry);
      return;
    }
  }
}

std::string CFolderIndex::CFolderNames::Match(const std::string& foldedName) const {
  std::string match;
  auto range = byFoldedHash.equal_range(HashOf(foldedName));
  for (auto entry = range.first; entry != range.second; ++entry) {
    const std::string& candidate = entry->second;
    if (FoldName(candidate) == foldedName && (match.empty() || candidate < match)) match = candidate;
  }
  return match;
}

}  // namespace winsim
