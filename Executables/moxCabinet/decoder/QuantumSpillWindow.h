// The Quantum window kept in a spill file when it cannot be allocated in one piece: the window is cut
// into pages of 4096 bytes, as many as memory allows stay resident (3 at least), the others live in
// the file at page index x 4096 and are brought in by evicting the least recently used page.
#pragma once

#include "MethodSlot.h"

#include <cstdint>

namespace cab {

constexpr uint32_t QUANTUM_SPILL_PAGE_SIZE = 4096;
constexpr uint32_t QUANTUM_SPILL_MIN_PAGES = 3;
constexpr int QUANTUM_SPILL_OPEN_FLAGS = 0x8102;  // read-write, create, untranslated
constexpr int QUANTUM_SPILL_OPEN_MODE = 0x180;

class CQuantumSpillWindow {
 public:
  // METHOD_OK, or METHOD_OUT_OF_MEMORY when the spill file cannot be opened or fewer than 3 pages fit
  // in memory (nothing stays open or allocated then).
  int Open(const DecoderCallbacks* callbacks, uint32_t windowSize);
  void Close();

  // Copies bytes at a window offset; the range must lie inside the window. False when a page
  // transfer through the spill file falls short.
  bool Read(uint32_t offset, uint8_t* destination, uint32_t count);
  bool Write(uint32_t offset, const uint8_t* source, uint32_t count);

 private:
  struct CPage;
  struct CTableEntry {
    int32_t resident;       // index into pages_, or NO_PAGE
    uint32_t storedInFile;  // the file holds this page's bytes
  };
  static constexpr int32_t NO_PAGE = -1;

  int AllocateResidentPages();
  CPage* ObtainPage(uint32_t windowPage);
  bool EvictPage(int32_t page);
  bool LoadPage(int32_t page, uint32_t windowPage);
  bool SeekToPage(uint32_t windowPage);
  void Unlink(int32_t page);
  void MakeMostRecent(int32_t page);

  const DecoderCallbacks* callbacks_ = nullptr;
  FdiHandle file_ = -1;
  CTableEntry* table_ = nullptr;
  uint32_t tableSize_ = 0;
  CPage** pages_ = nullptr;
  uint32_t residentCount_ = 0;
  int32_t mostRecent_ = NO_PAGE;
  int32_t leastRecent_ = NO_PAGE;
};

}  // namespace cab
