// The simulated registry as the custom actions and the host tool reach it: key handles over the
// store, and its persistence in a .reg file. Every change is appended to "<file>.journal" as it is
// made, so a process killed in the middle of an action keeps what it set, as on Windows; loading
// replays the journal over the file. The whole file is rewritten at flush points only (when the last
// open key closes, and on sim::SaveRegistry), atomically (a new file beside it, flushed, then renamed
// over it), and the journal is then dropped. An exclusive lock on "<file>.lock" is held from loading
// until the next load, so two hosts working on one file take turns instead of losing each other's
// writes. Loading "" releases it and removes the lock file.
#include "LastError.h"
#include "Registry.h"
#include "RegistryStore.h"
#include "Simulator.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace winsim {

namespace {

// The numbers Windows gives the predefined keys; opened keys get small numbers of their own.
const uintptr_t kUserHive = 0x80000001u;
const uintptr_t kMachineHive = 0x80000002u;
const uintptr_t kFirstKeyHandle = 0x100;
const size_t kMaxKeyNameLength = 255;

std::string DescribeErrno() { return std::strerror(errno); }

// An exclusive flock on "<registry file>.lock"; the registry file itself is replaced on each save,
// so it cannot carry the lock. The holder removes the lock file when it lets go, so none is left
// behind; a waiter that then gets the lock on the removed file opens the new one and waits again.
class CFileLock {
 public:
  CFileLock() = default;
  CFileLock(const CFileLock&) = delete;
  CFileLock& operator=(const CFileLock&) = delete;
  CFileLock(CFileLock&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}
  CFileLock& operator=(CFileLock&& other) noexcept {
    if (this != &other) {
      Release();
      descriptor_ = std::exchange(other.descriptor_, -1);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  ~CFileLock() { Release(); }

  bool Acquire(const std::string& lockPath) {
    Release();
    for (;;) {
      descriptor_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (descriptor_ < 0) return false;
      if (!LockDescriptor()) {
        Release();
        return false;
      }
      if (IsStillNamed(lockPath)) {
        path_ = lockPath;
        return true;
      }
      ::close(descriptor_);
      descriptor_ = -1;
    }
  }
  void Release() {
    if (descriptor_ < 0) return;
    if (!path_.empty()) ::unlink(path_.c_str());
    ::close(descriptor_);
    descriptor_ = -1;
    path_.clear();
  }
  bool IsHeld() const { return descriptor_ >= 0; }

 private:
  bool LockDescriptor() const {
    while (::flock(descriptor_, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  bool IsStillNamed(const std::string& lockPath) const {
    struct stat held {};
    struct stat named {};
    return ::fstat(descriptor_, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
  }

  int descriptor_ = -1;
  std::string path_;
};

struct COpenKey {
  CRegistryNode* node = nullptr;
  bool writable = false;
  std::string path;  // from the hive's name, as the journal names the key
  bool inMachineHive = false;
};

const char kSoftwareKey[] = "Software";
const char kWow64Key[] = "WOW6432Node";

bool SameRegistryName(const std::string& left, const std::string& right) {
  return FoldRegistryName(left) == FoldRegistryName(right);
}

// A path below the machine hive as the registry redirector of 64-bit Windows turns it for the 32-bit
// view: HKLM\Software\X becomes HKLM\Software\WOW6432Node\X. A path that names WOW6432Node itself
// stays as written.
void RedirectToThirtyTwoBitView(std::vector<std::string>& names) {
  if (names.empty() || !SameRegistryName(names[0], kSoftwareKey)) return;
  if (names.size() > 1 && SameRegistryName(names[1], kWow64Key)) return;
  names.insert(names.begin() + 1, kWow64Key);
}

bool WriteAll(int descriptor, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return false;
    written += static_cast<size_t>(result);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes a new file beside the target, flushes it to disk and renames it over the target, so the
// target always holds either the old or the new content in full.
bool ReplaceFileAtomically(const std::string& path, const std::string& content, std::string& failure) {
  std::string temporary = path + ".XXXXXX";
  int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) {
    failure = "cannot create a file beside it: " + DescribeErrno();
    return false;
  }
  struct stat existing {};
  mode_t mode = (::stat(path.c_str(), &existing) == 0) ? (existing.st_mode & 07777) : 0644;
  bool written = ::fchmod(descriptor, mode) == 0 && WriteAll(descriptor, content) && ::fsync(descriptor) == 0;
  if (!written) failure = "cannot write: " + DescribeErrno();
  if (::close(descriptor) != 0 && written) {
    written = false;
    failure = "cannot write: " + DescribeErrno();
  }
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = false;
    failure = "cannot replace it: " + DescribeErrno();
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return false;
  }
  int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

// A registry file that does not exist yet is empty.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& failure) {
  content.clear();
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == ENOENT) return true;
    failure = "cannot open: " + DescribeErrno();
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      failure = "cannot read: " + DescribeErrno();
      ::close(descriptor);
      return false;
    }
    if (count == 0) break;
    content.append(buffer, static_cast<size_t>(count));
  }
  ::close(descriptor);
  return true;
}

// Names the registry file could not write back (a line break would split its line) are refused, so
// that every saved file loads again.
bool IsStorableName(const std::string& name) {
  return name.find_first_of(std::string("\0\r\n", 3)) == std::string::npos;
}

std::vector<std::string> SplitKeyPath(const std::string& path, bool& valid) {
  std::vector<std::string> names;
  valid = true;
  if (path.empty()) return names;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    bool last = end == std::string::npos || end + 1 == path.size();
    if (name.empty() || name.size() > kMaxKeyNameLength || !IsStorableName(name)) valid = false;
    names.push_back(std::move(name));
    if (last) break;
    start = end + 1;
  }
  return names;
}

class CRegistryState {
 public:
  CRegistryState() : tree_(std::make_unique<CRegistryTree>()) {}

  std::mutex& Mutex() { return mutex_; }

  // The node and access of a handle; nullptr for an unknown or closed handle.
  const COpenKey* Resolve(uintptr_t handle) {
    if (handle == kMachineHive) {
      hiveKey_ = COpenKey{&tree_->machine, administrator_, tree_->machine.GetName(), true};
      return &hiveKey_;
    }
    if (handle == kUserHive) {
      hiveKey_ = COpenKey{&tree_->user, true, tree_->user.GetName(), false};
      return &hiveKey_;
    }
    auto found = openKeys_.find(handle);
    return found == openKeys_.end() ? nullptr : &found->second;
  }

  uintptr_t AddHandle(CRegistryNode* node, bool writable, std::string path, bool inMachineHive) {
    uintptr_t handle = nextHandle_;
    nextHandle_ += 4;
    openKeys_.emplace(handle, COpenKey{node, writable, std::move(path), inMachineHive});
    return handle;
  }

  // The default security of HKLM lets every user read it and only administrators create and write
  // keys there; the user's own hive is theirs.
  void SetAdministrator(bool administrator) { administrator_ = administrator; }
  bool MayWrite(const COpenKey& key) const { return administrator_ || !key.inMachineHive; }
  void SetThirtyTwoBitProcess(bool thirtyTwoBit) { thirtyTwoBitProcess_ = thirtyTwoBit; }
  platform::RegistryView OtherView() const {
    return thirtyTwoBitProcess_ ? platform::RegistryView::Bits64 : platform::RegistryView::Bits32;
  }
  // The names a path from the handle leads to in the view asked for; only paths from the machine
  // hive itself are redirected.
  void ApplyView(uintptr_t parent, platform::RegistryView view, std::vector<std::string>& names) const {
    if (parent != kMachineHive) return;
    const bool thirtyTwoBitView =
        view == platform::RegistryView::Bits32 || (view == platform::RegistryView::Own && thirtyTwoBitProcess_);
    if (thirtyTwoBitView) RedirectToThirtyTwoBitView(names);
  }

  void CloseHandle(uintptr_t handle) {
    if (openKeys_.erase(handle) == 0) return;
    if (openKeys_.empty()) {
      sim::LoadError ignored;
      Save(ignored);  // a failure stays pending and is reported by the next sim::SaveRegistry
    }
  }

  size_t OpenKeyCount() const { return openKeys_.size(); }

  // Appends one change to the journal before it is applied; false when it cannot be kept, and then
  // the change must not be made. Nothing is kept without a registry file.
  bool Record(const std::string& line) {
    if (path_.empty()) return true;
    if (journal_ < 0) journal_ = ::open(JournalPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (journal_ < 0) return false;
    off_t before = ::lseek(journal_, 0, SEEK_END);
    if (before < 0) return false;
    if (!WriteAll(journal_, line)) {
      // A torn line would swallow the next change; the journal goes back to its last whole line.
      if (::ftruncate(journal_, before) != 0) CloseJournal();
      return false;
    }
    changed_ = true;
    return true;
  }

  bool Load(const std::string& path, sim::LoadError& error) {
    if (path.empty()) {
      Replace(std::make_unique<CRegistryTree>(), "", CFileLock());
      return true;
    }
    CFileLock lock;
    bool samePath = path == path_ && lock_.IsHeld();
    if (!samePath && !lock.Acquire(path + ".lock")) {
      error = sim::LoadError{path, 0, "cannot lock " + path + ".lock: " + DescribeErrno()};
      return false;
    }
    std::string content;
    std::string failure;
    if (!ReadWholeFile(path, content, failure)) {
      error = sim::LoadError{path, 0, failure};
      return false;
    }
    auto tree = std::make_unique<CRegistryTree>();
    if (!ParseRegistryText(content, path, *tree, error)) return false;
    size_t journalLength = 0;
    if (!ReplayJournalFile(path + ".journal", *tree, journalLength, error)) return false;
    Replace(std::move(tree), path, samePath ? std::move(lock_) : std::move(lock));
    changed_ = journalLength > 0;
    return true;
  }

  bool Save(sim::LoadError& error) {
    if (path_.empty() || !changed_) return true;
    std::string failure;
    if (!ReplaceFileAtomically(path_, FormatRegistryText(*tree_), failure)) {
      error = sim::LoadError{path_, 0, failure};
      return false;
    }
    // The file now holds every change; replaying the journal over it again would change nothing,
    // so a death before the journal goes loses nothing either.
    CloseJournal();
    ::unlink(JournalPath().c_str());
    changed_ = false;
    return true;
  }

  std::string Export() const { return FormatRegistryText(*tree_); }

 private:
  // Handles into the previous tree die with it.
  void Replace(std::unique_ptr<CRegistryTree> tree, const std::string& path, CFileLock lock) {
    CloseJournal();
    tree_ = std::move(tree);
    openKeys_.clear();
    path_ = path;
    lock_ = std::move(lock);
    changed_ = false;
  }

  std::string JournalPath() const { return path_ + ".journal"; }
  void CloseJournal() {
    if (journal_ >= 0) ::close(journal_);
    journal_ = -1;
  }

  // Replays the journal a killed process left; a torn last line is cut off so that the next change
  // starts a line of its own.
  static bool ReplayJournalFile(const std::string& journalPath, CRegistryTree& tree, size_t& length,
                                sim::LoadError& error) {
    std::string journal;
    std::string failure;
    if (!ReadWholeFile(journalPath, journal, failure)) {
      error = sim::LoadError{journalPath, 0, failure};
      return false;
    }
    if (!ReplayJournal(journal, journalPath, tree, length, error)) return false;
    if (length < journal.size() && ::truncate(journalPath.c_str(), static_cast<off_t>(length)) != 0) {
      error = sim::LoadError{journalPath, 0, "cannot cut off its torn last line: " + DescribeErrno()};
      return false;
    }
    return true;
  }

  std::mutex mutex_;
  std::unique_ptr<CRegistryTree> tree_;
  std::unordered_map<uintptr_t, COpenKey> openKeys_;
  COpenKey hiveKey_;
  uintptr_t nextHandle_ = kFirstKeyHandle;
  std::string path_;
  CFileLock lock_;
  int journal_ = -1;
  bool changed_ = false;
  bool administrator_ = true;
  bool thirtyTwoBitProcess_ = false;
};

CRegistryState& State() {
  static CRegistryState state;
  return state;
}

uintptr_t HandleNumber(platform::RegistryKey key) { return reinterpret_cast<uintptr_t>(key); }
platform::RegistryKey KeyOfNumber(uintptr_t number) { return reinterpret_cast<platform::RegistryKey>(number); }

// The parent's open key and the names of a path below it in the view asked for; false, with the
// system error set, for an unknown handle or a path Windows refuses. Called with the state locked.
bool ResolveKeyPath(platform::RegistryKey parent, const std::string& path, platform::RegistryView view,
                    const COpenKey*& parentKey, std::vector<std::string>& names) {
  parentKey = State().Resolve(HandleNumber(parent));
  bool valid = false;
  names = SplitKeyPath(path, valid);
  if (parentKey == nullptr) return Fail(platform::SYSTEM_INVALID_HANDLE);
  if (!valid) return Fail(platform::SYSTEM_INVALID_PARAMETER);
  State().ApplyView(HandleNumber(parent), view, names);
  return true;
}

// The named value of an open key; nullptr, with the system error set, when there is none. Called with
// the state locked.
const CRegistryValue* FindValueOf(platform::RegistryKey key, const std::string& name) {
  const COpenKey* openKey = State().Resolve(HandleNumber(key));
  if (openKey == nullptr) {
    SetLastSystemError(platform::SYSTEM_INVALID_HANDLE);
    return nullptr;
  }
  const CRegistryValue* value = openKey->node->FindValue(name);
  if (value == nullptr) SetLastSystemError(platform::SYSTEM_FILE_NOT_FOUND);
  return value;
}

}  // namespace

}  // namespace winsim

#pragma GCC visibility push(default)

namespace platform {

using winsim::COpenKey;
using winsim::CRegistryNode;
using winsim::CRegistryValue;
using winsim::State;

RegistryKey MachineHive() { return winsim::KeyOfNumber(winsim::kMachineHive); }
RegistryKey UserHive() { return winsim::KeyOfNumber(winsim::kUserHive); }

RegistryView OtherRegistryView() {
  std::lock_guard<std::mutex> guard(State().Mutex());
  return State().OtherView();
}

bool OpenRegistryKey(RegistryKey parent, const std::string& path, RegistryKey& key, RegistryView view) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  const COpenKey* parentKey = nullptr;
  std::vector<std::string> names;
  if (!winsim::ResolveKeyPath(parent, path, view, parentKey, names)) return false;
  CRegistryNode* node = parentKey->node;
  std::string keyPath = parentKey->path;
  for (const std::string& name : names) {
    node = node->FindSubkey(name);
    if (node == nullptr) return winsim::Fail(SYSTEM_FILE_NOT_FOUND);
    keyPath += "\\" + node->GetName();
  }
  key = winsim::KeyOfNumber(State().AddHandle(node, false, std::move(keyPath), parentKey->inMachineHive));
  return true;
}

bool CreateRegistryKey(RegistryKey parent, const std::string& path, RegistryKey& key, RegistryView view) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  const COpenKey* parentKey = nullptr;
  std::vector<std::string> names;
  if (!winsim::ResolveKeyPath(parent, path, view, parentKey, names)) return false;
  // Access denied: the security of the key decides, whether or not it exists yet.
  if (!State().MayWrite(*parentKey)) return winsim::Fail(SYSTEM_ACCESS_DENIED);
  // Windows checks the access asked for against the security of the key being opened or created,
  // never against what the parent's handle was opened with: a read-only parent handle still creates
  // a writable subkey.
  CRegistryNode* node = parentKey->node;
  std::string keyPath = parentKey->path;
  for (const std::string& name : names) {
    CRegistryNode* subkey = node->FindSubkey(name);
    if (subkey == nullptr) {
      if (!State().Record(winsim::FormatJournalKey(keyPath + "\\" + name))) {
        return winsim::Fail(SYSTEM_REGISTRY_IO_FAILED);
      }
      subkey = &node->ProvideSubkey(name);
    }
    node = subkey;
    keyPath += "\\" + node->GetName();
  }
  key = winsim::KeyOfNumber(State().AddHandle(node, true, std::move(keyPath), parentKey->inMachineHive));
  return true;
}

void CloseRegistryKey(RegistryKey key) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  State().CloseHandle(winsim::HandleNumber(key));
}

bool QueryRegistryValue(RegistryKey key, const std::string& name, uint32_t& type, uint32_t& size) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  const CRegistryValue* value = winsim::FindValueOf(key, name);
  if (value == nullptr) return false;
  type = value->type;
  size = static_cast<uint32_t>(value->data.size());
  return true;
}

bool ReadRegistryValue(RegistryKey key, const std::string& name, std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  const CRegistryValue* value = winsim::FindValueOf(key, name);
  if (value == nullptr) return false;
  data = value->data;
  return true;
}

bool WriteRegistryValue(RegistryKey key, const std::string& name, uint32_t type, const void* data, uint32_t size) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  const COpenKey* openKey = State().Resolve(winsim::HandleNumber(key));
  if (openKey == nullptr) return winsim::Fail(SYSTEM_INVALID_HANDLE);
  if (!openKey->writable) return winsim::Fail(SYSTEM_ACCESS_DENIED);
  if ((data == nullptr && size > 0) || !winsim::IsStorableName(name)) return winsim::Fail(SYSTEM_INVALID_PARAMETER);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> stored(bytes, bytes + size);
  if (!State().Record(winsim::FormatJournalValue(openKey->path, name, type, stored))) {
    return winsim::Fail(SYSTEM_REGISTRY_IO_FAILED);
  }
  openKey->node->SetValue(name, type, std::move(stored));
  return true;
}

bool DeleteRegistryValue(RegistryKey key, const std::string& name) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  const COpenKey* openKey = State().Resolve(winsim::HandleNumber(key));
  if (openKey == nullptr) return winsim::Fail(SYSTEM_INVALID_HANDLE);
  if (!openKey->writable) return winsim::Fail(SYSTEM_ACCESS_DENIED);
  if (openKey->node->FindValue(name) == nullptr) return winsim::Fail(SYSTEM_FILE_NOT_FOUND);
  if (!State().Record(winsim::FormatJournalDeletion(openKey->path, name))) {
    return winsim::Fail(SYSTEM_REGISTRY_IO_FAILED);
  }
  return openKey->node->RemoveValue(name);
}

bool EnumRegistrySubkey(RegistryKey key, uint32_t index, std::string& name, uint32_t nameCapacity) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  const COpenKey* openKey = State().Resolve(winsim::HandleNumber(key));
  if (openKey == nullptr) return winsim::Fail(SYSTEM_INVALID_HANDLE);
  const CRegistryNode* subkey = openKey->node->SubkeyAt(index);
  if (subkey == nullptr) return winsim::Fail(SYSTEM_NO_MORE_ITEMS);
  if (subkey->GetName().size() + 1 > nameCapacity) return winsim::Fail(SYSTEM_MORE_DATA);
  name = subkey->GetName();
  return true;
}

bool EnumRegistryValue(RegistryKey key, uint32_t index, std::string& name, uint32_t& type, uint32_t nameCapacity) {
  std::lock_guard<std::mutex> guard(State().Mutex());
  const COpenKey* openKey = State().Resolve(winsim::HandleNumber(key));
  if (openKey == nullptr) return winsim::Fail(SYSTEM_INVALID_HANDLE);
  const CRegistryValue* value = openKey->node->ValueAt(index);
  if (value == nullptr) return winsim::Fail(SYSTEM_NO_MORE_ITEMS);
  if (value->name.size() + 1 > nameCapacity) return winsim::Fail(SYSTEM_MORE_DATA);
  name = value->name;
  type = value->type;
  return true;
}

}  // namespace platform

namespace sim {

bool LoadRegistryFile(const std::string& path, LoadError& error) {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  return winsim::State().Load(path, error);
}

bool SaveRegistry(LoadError& error) {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  return winsim::State().Save(error);
}

std::string ExportRegistry() {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  return winsim::State().Export();
}

size_t OpenRegistryKeyCount() {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  return winsim::State().OpenKeyCount();
}

void SetUserRights(UserRights rights) {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  winsim::State().SetAdministrator(rights == UserRights::Administrator);
}

void SetProcessBitness(Bitness bitness) {
  std::lock_guard<std::mutex> guard(winsim::State().Mutex());
  winsim::State().SetThirtyTwoBitProcess(bitness == Bitness::X86);
}

}  // namespace sim

#pragma GCC visibility pop
