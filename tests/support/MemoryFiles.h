// In-memory files and memory for the decoder's callbacks, with counters and fault injection for tests.
// The callbacks are plain functions, so one CMemoryFiles at a time is the active one: the most recently
// constructed that is still alive.
#pragma once

#include "Fdi.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cabtest {

class CMemoryFiles {
 public:
  CMemoryFiles();
  ~CMemoryFiles();
  CMemoryFiles(const CMemoryFiles&) = delete;
  CMemoryFiles& operator=(const CMemoryFiles&) = delete;

  void Add(const std::string& name, std::string bytes) { files_[name] = std::move(bytes); }
  bool Has(const std::string& name) const { return files_.count(name) != 0; }
  const std::string& Contents(const std::string& name) const { return files_.at(name); }
  const std::map<std::string, std::string>& Files() const { return files_; }

  // Opens a file for writing (created empty), as a notification callback does for fdintCOPY_FILE.
  cab::FdiHandle OpenForWrite(const std::string& name);
  std::string NameOf(cab::FdiHandle handle);
  size_t OpenHandleCount() const;

  // A decoder context over these callbacks (cpu type 1).
  cab::HFDI CreateDecoder(cab::ERF* erf);

  // Fault injection and counters.
  long allocationsAllowed = -1;  // -1: no limit; otherwise the number of allocations still granted
  uint32_t largestAllocationAllowed = UINT32_MAX;
  size_t allocationCount = 0;
  size_t liveAllocations = 0;
  size_t peakLiveBytes = 0;
  size_t writeLimit = SIZE_MAX;  // a write beyond this many bytes in total is cut short
  bool discardWrites = false;    // writes are counted and succeed, but their bytes are not kept
  bool failCloses = false;
  std::vector<std::string> openedNames;  // every name passed to open, in order
  size_t writeCalls = 0;
  size_t bytesRead = 0;
  size_t largestWrite = 0;

  static void* Alloc(uint32_t size);
  static void Free(void* block);
  static cab::FdiHandle Open(char* name, int flags, int mode);
  static uint32_t Read(cab::FdiHandle handle, void* buffer, uint32_t count);
  static uint32_t Write(cab::FdiHandle handle, void* buffer, uint32_t count);
  static int Close(cab::FdiHandle handle);
  static long Seek(cab::FdiHandle handle, long offset, int origin);

 private:
  struct COpenFile {
    std::string name;
    uint64_t position = 0;
    bool open = false;
  };
  static CMemoryFiles& Active();
  COpenFile* Find(cab::FdiHandle handle);

  std::map<std::string, std::string> files_;
  std::vector<COpenFile> handles_;
  std::map<void*, size_t> blocks_;
  size_t liveBytes_ = 0;
  size_t bytesWritten_ = 0;
  CMemoryFiles* previous_ = nullptr;
};

// One notification as the callback saw it, with the texts copied.
struct CNotification {
  cab::FDINOTIFICATIONTYPE type{};
  int32_t cb = 0;
  std::string psz1, psz2, psz3;
  cab::FdiHandle hf = 0;
  uint16_t date = 0, time = 0, attribs = 0, setID = 0, iCabinet = 0, iFolder = 0;
  int fdie = 0;
};

// Runs FDICopy over the active memory files, extracting every file offered into a memory file named
// "out/" + the stored name, following next cabinets as named, and records every notification.
struct CExtraction {
  bool ok = false;
  cab::ERF erf;
  std::vector<CNotification> notifications;
  std::map<std::string, std::string> files;  // stored name -> content, for files closed successfully

  // Answers the tests can change before Run.
  cab::FdiHandle answerCabinetInfo = 0;
  cab::FdiHandle answerPartialFile = 0;
  bool skipAllFiles = false;
  bool abortAtCopyFile = false;
  std::vector<std::string> skip;  // stored names answered 0 at fdintCOPY_FILE
  cab::FdiHandle answerCloseFileInfo = 1;
  // How many failed attempts (fdie not 0) fdintNEXT_CABINET answers with a retry before it answers -1.
  int nextCabinetRetries = 2;
  // When not empty, written into the cabinet path at fdintNEXT_CABINET after a failed attempt (fdie not 0),
  // as a driver does once the right disk is in.
  std::string nextCabinetPath;

  // Types seen, in order, for compact assertions.
  std::vector<cab::FDINOTIFICATIONTYPE> Types() const;
};

CExtraction ExtractAll(CMemoryFiles& files, const std::string& cabinet, const std::string& path = "",
                       CExtraction settings = CExtraction());

}  // namespace cabtest
