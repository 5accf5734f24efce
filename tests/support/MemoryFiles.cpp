#include "MemoryFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace cabtest {
namespace {

constexpr cab::FdiHandle FIRST_HANDLE = 100;
constexpr int OPEN_CREATE = 0x0100;
CMemoryFiles* activeFiles = nullptr;

}  // namespace

CMemoryFiles::CMemoryFiles() : previous_(activeFiles) { activeFiles = this; }

CMemoryFiles::~CMemoryFiles() {
  for (auto& [block, size] : blocks_) std::free(block);
  activeFiles = previous_;
}

CMemoryFiles& CMemoryFiles::Active() {
  if (activeFiles == nullptr) throw std::logic_error("no CMemoryFiles is active");
  return *activeFiles;
}

CMemoryFiles::COpenFile* CMemoryFiles::Find(cab::FdiHandle handle) {
  const cab::FdiHandle index = handle - FIRST_HANDLE;
  if (index < 0 || index >= static_cast<cab::FdiHandle>(handles_.size())) return nullptr;
  COpenFile& file = handles_[static_cast<size_t>(index)];
  return file.open ? &file : nullptr;
}

cab::FdiHandle CMemoryFiles::OpenForWrite(const std::string& name) {
  files_[name].clear();
  handles_.push_back(COpenFile{name, 0, true});
  return FIRST_HANDLE + static_cast<cab::FdiHandle>(handles_.size() - 1);
}

std::string CMemoryFiles::NameOf(cab::FdiHandle handle) {
  const COpenFile* file = Find(handle);
  return file == nullptr ? std::string() : file->name;
}

size_t CMemoryFiles::OpenHandleCount() const {
  return static_cast<size_t>(
      std::count_if(handles_.begin(), handles_.end(), [](const COpenFile& f) { return f.open; }));
}

cab::HFDI CMemoryFiles::CreateDecoder(cab::ERF* erf) {
  return cab::FDICreate(Alloc, Free, Open, Read, Write, Close, Seek, cab::CPU_TYPE_80386, erf);
}

void* CMemoryFiles::Alloc(uint32_t size) {
  CMemoryFiles& self = Active();
  ++self.allocationCount;
  if (self.allocationsAllowed == 0 || size > self.largestAllocationAllowed) return nullptr;
  if (self.allocationsAllowed > 0) --self.allocationsAllowed;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  self.blocks_[block] = size;
  ++self.liveAllocations;
  self.liveBytes_ += size;
  self.peakLiveBytes = std::max(self.peakLiveBytes, self.liveBytes_);
  return block;
}

void CMemoryFiles::Free(void* block) {
  CMemoryFiles& self = Active();
  const auto found = self.blocks_.find(block);
  if (found == self.blocks_.end()) throw std::logic_error("free of a block that was not allocated");
  self.liveBytes_ -= found->second;
  --self.liveAllocations;
  self.blocks_.erase(found);
  std::free(block);
}

cab::FdiHandle CMemoryFiles::Open(char* name, int flags, int) {
  CMemoryFiles& self = Active();
  self.openedNames.emplace_back(name);
  if (!self.Has(name)) {
    if ((flags & OPEN_CREATE) == 0) return -1;
    self.files_[name];
  }
  self.handles_.push_back(COpenFile{name, 0, true});
  return FIRST_HANDLE + static_cast<cab::FdiHandle>(self.handles_.size() - 1);
}

uint32_t CMemoryFiles::Read(cab::FdiHandle handle, void* buffer, uint32_t count) {
  CMemoryFiles& self = Active();
  COpenFile* file = self.Find(handle);
  if (file == nullptr) return static_cast<uint32_t>(-1);
  const std::string& bytes = self.files_[file->name];
  if (file->position >= bytes.size()) return 0;
  const size_t available = bytes.size() - static_cast<size_t>(file->position);
  const uint32_t got = static_cast<uint32_t>(std::min<size_t>(available, count));
  std::memcpy(buffer, bytes.data() + file->position, got);
  file->position += got;
  self.bytesRead += got;
  return got;
}

uint32_t CMemoryFiles::Write(cab::FdiHandle handle, void* buffer, uint32_t count) {
  CMemoryFiles& self = Active();
  COpenFile* file = self.Find(handle);
  if (file == nullptr) return static_cast<uint32_t>(-1);
  ++self.writeCalls;
  self.largestWrite = std::max<size_t>(self.largestWrite, count);
  const size_t allowed = self.writeLimit - std::min(self.writeLimit, self.bytesWritten_);
  const uint32_t written = static_cast<uint32_t>(std::min<size_t>(allowed, count));
  self.bytesWritten_ += written;
  if (self.discardWrites) return written;
  std::string& bytes = self.files_[file->name];
  if (bytes.size() < file->position + written) bytes.resize(static_cast<size_t>(file->position) + written);
  std::memcpy(&bytes[static_cast<size_t>(file->position)], buffer, written);
  file->position += written;
  return written;
}

int CMemoryFiles::Close(cab::FdiHandle handle) {
  CMemoryFiles& self = Active();
  COpenFile* file = self.Find(handle);
  if (file == nullptr) return -1;
  file->open = false;
  return self.failCloses ? -1 : 0;
}

long CMemoryFiles::Seek(cab::FdiHandle handle, long offset, int origin) {
  CMemoryFiles& self = Active();
  COpenFile* file = self.Find(handle);
  if (file == nullptr) return -1;
  const long base = origin == 0   ? 0
                    : origin == 1 ? static_cast<long>(file->position)
                                  : static_cast<long>(self.files_[file->name].size());
  if (offset < 0 && -offset > base) return -1;
  file->position = static_cast<uint64_t>(base + offset);
  return static_cast<long>(file->position);
}

namespace {

struct CRun {
  CExtraction* extraction;
  CMemoryFiles* files;
  int failedNextCabinetAttempts = 0;
};

CNotification Copy(cab::FDINOTIFICATIONTYPE type, const cab::FDINOTIFICATION& record) {
  CNotification seen;
  seen.type = type;
  seen.cb = record.cb;
  seen.psz1 = record.psz1 == nullptr ? "" : record.psz1;
  seen.psz2 = record.psz2 == nullptr ? "" : record.psz2;
  seen.psz3 = record.psz3 == nullptr ? "" : record.psz3;
  seen.hf = record.hf;
  seen.date = record.date;
  seen.time = record.time;
  seen.attribs = record.attribs;
  seen.setID = record.setID;
  seen.iCabinet = record.iCabinet;
  seen.iFolder = record.iFolder;
  seen.fdie = record.fdie;
  return seen;
}

cab::FdiHandle Notify(cab::FDINOTIFICATIONTYPE type, cab::FDINOTIFICATION* record) {
  CRun& run = *static_cast<CRun*>(record->pv);
  CExtraction& extraction = *run.extraction;
  extraction.notifications.push_back(Copy(type, *record));
  switch (type) {
    case cab::fdintCABINET_INFO:
      return extraction.answerCabinetInfo;
    case cab::fdintPARTIAL_FILE:
      return extraction.answerPartialFile;
    case cab::fdintCOPY_FILE:
      if (extraction.abortAtCopyFile) return -1;
      if (std::find(extraction.skip.begin(), extraction.skip.end(), record->psz1) != extraction.skip.end()) return 0;
      return extraction.skipAllFiles ? 0 : run.files->OpenForWrite(std::string("out/") + record->psz1);
    case cab::fdintCLOSE_FILE_INFO: {
      const std::string name = run.files->NameOf(record->hf);
      CMemoryFiles::Close(record->hf);
      if (extraction.answerCloseFileInfo != 0 && extraction.answerCloseFileInfo != -1) {
        extraction.files[record->psz1] = run.files->Contents(name);
      }
      return extraction.answerCloseFileInfo;
    }
    case cab::fdintNEXT_CABINET:
      if (record->fdie != 0 && ++run.failedNextCabinetAttempts > extraction.nextCabinetRetries) return -1;
      if (!extraction.nextCabinetPath.empty() && record->fdie != 0) {
        std::strncpy(record->psz3, extraction.nextCabinetPath.c_str(), 255);
        record->psz3[255] = '\0';
      }
      return 0;
    case cab::fdintENUMERATE:
      return 0;
  }
  return 0;
}

}  // namespace

std::vector<cab::FDINOTIFICATIONTYPE> CExtraction::Types() const {
  std::vector<cab::FDINOTIFICATIONTYPE> types;
  for (const CNotification& seen : notifications) types.push_back(seen.type);
  return types;
}

CExtraction ExtractAll(CMemoryFiles& files, const std::string& cabinet, const std::string& path, CExtraction settings) {
  CExtraction extraction = std::move(settings);
  CRun run{&extraction, &files};
  cab::HFDI decoder = files.CreateDecoder(&extraction.erf);
  if (decoder == nullptr) return extraction;
  std::string name = cabinet;
  std::string folder = path;
  extraction.ok = cab::FDICopy(decoder, name.data(), folder.data(), 0, Notify, nullptr, &run) != 0;
  cab::FDIDestroy(decoder);
  return extraction;
}

}  // namespace cabtest
