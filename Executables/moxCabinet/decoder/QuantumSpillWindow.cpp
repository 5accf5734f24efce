#include "QuantumSpillWindow.h"

#include <cstring>

namespace cab {

// One resident page: its place in the most-recently-used chain and the window page it holds.
struct CQuantumSpillWindow::CPage {
  int32_t newer;
  int32_t older;
  uint32_t windowPage;
  uint32_t dirty;
  uint8_t bytes[QUANTUM_SPILL_PAGE_SIZE];
};

namespace {

constexpr int SEEK_FROM_START = 0;
char SPILL_FILE_NAME[] = "*";

}  // namespace

int CQuantumSpillWindow::Open(const DecoderCallbacks* callbacks, uint32_t windowSize) {
  static_assert(sizeof(CPage) == QUANTUM_SPILL_PAGE_SIZE + 16, "a page's header is 16 bytes");
  callbacks_ = callbacks;
  file_ = callbacks->open(SPILL_FILE_NAME, QUANTUM_SPILL_OPEN_FLAGS, QUANTUM_SPILL_OPEN_MODE);
  if (file_ == -1) return METHOD_OUT_OF_MEMORY;
  tableSize_ = (windowSize + QUANTUM_SPILL_PAGE_SIZE - 1) / QUANTUM_SPILL_PAGE_SIZE;
  if (tableSize_ < QUANTUM_SPILL_MIN_PAGES) tableSize_ = QUANTUM_SPILL_MIN_PAGES;
  table_ = static_cast<CTableEntry*>(callbacks->alloc(tableSize_ * sizeof(CTableEntry)));
  pages_ = static_cast<CPage**>(callbacks->alloc(tableSize_ * sizeof(CPage*)));
  if (table_ == nullptr || pages_ == nullptr || AllocateResidentPages() != METHOD_OK) {
    Close();
    return METHOD_OUT_OF_MEMORY;
  }
  for (uint32_t entry = 0; entry < tableSize_; ++entry) table_[entry] = CTableEntry{NO_PAGE, 0};
  return METHOD_OK;
}

// Takes pages while memory lasts: what does not fit stays in the file only.
int CQuantumSpillWindow::AllocateResidentPages() {
  for (residentCount_ = 0; residentCount_ < tableSize_; ++residentCount_) {
    CPage* page = static_cast<CPage*>(callbacks_->alloc(sizeof(CPage)));
    if (page == nullptr) break;
    const auto index = static_cast<int32_t>(residentCount_);
    *page = CPage{NO_PAGE, NO_PAGE, 0, 0, {}};
    pages_[index] = page;
    // Unused pages go to the old end so that they are taken before any page in use is evicted.
    page->windowPage = UINT32_MAX;
    page->newer = leastRecent_;
    if (leastRecent_ != NO_PAGE) pages_[leastRecent_]->older = index;
    leastRecent_ = index;
    if (mostRecent_ == NO_PAGE) mostRecent_ = index;
  }
  return residentCount_ >= QUANTUM_SPILL_MIN_PAGES ? METHOD_OK : METHOD_OUT_OF_MEMORY;
}

void CQuantumSpillWindow::Close() {
  if (pages_ != nullptr) {
    for (uint32_t page = 0; page < residentCount_; ++page) callbacks_->free(pages_[page]);
    callbacks_->free(pages_);
  }
  if (table_ != nullptr) callbacks_->free(table_);
  if (file_ != -1) callbacks_->close(file_);
  pages_ = nullptr;
  table_ = nullptr;
  file_ = -1;
  residentCount_ = 0;
  mostRecent_ = NO_PAGE;
  leastRecent_ = NO_PAGE;
}

bool CQuantumSpillWindow::Read(uint32_t offset, uint8_t* destination, uint32_t count) {
  while (count > 0) {
    CPage* page = ObtainPage(offset / QUANTUM_SPILL_PAGE_SIZE);
    if (page == nullptr) return false;
    const uint32_t within = offset % QUANTUM_SPILL_PAGE_SIZE;
    const uint32_t piece = count < QUANTUM_SPILL_PAGE_SIZE - within ? count : QUANTUM_SPILL_PAGE_SIZE - within;
    std::memcpy(destination, page->bytes + within, piece);
    destination += piece;
    offset += piece;
    count -= piece;
  }
  return true;
}

bool CQuantumSpillWindow::Write(uint32_t offset, const uint8_t* source, uint32_t count) {
  while (count > 0) {
    CPage* page = ObtainPage(offset / QUANTUM_SPILL_PAGE_SIZE);
    if (page == nullptr) return false;
    const uint32_t within = offset % QUANTUM_SPILL_PAGE_SIZE;
    const uint32_t piece = count < QUANTUM_SPILL_PAGE_SIZE - within ? count : QUANTUM_SPILL_PAGE_SIZE - within;
    std::memcpy(page->bytes + within, source, piece);
    page->dirty = 1;
    source += piece;
    offset += piece;
    count -= piece;
  }
  return true;
}

CQuantumSpillWindow::CPage* CQuantumSpillWindow::ObtainPage(uint32_t windowPage) {
  int32_t page = table_[windowPage].resident;
  if (page == NO_PAGE) {
    page = leastRecent_;
    if (!EvictPage(page) || !LoadPage(page, windowPage)) return nullptr;
  }
  if (page != mostRecent_) {
    Unlink(page);
    MakeMostRecent(page);
  }
  return pages_[page];
}

bool CQuantumSpillWindow::EvictPage(int32_t page) {
  CPage* victim = pages_[page];
  if (victim->windowPage == UINT32_MAX) return true;
  if (victim->dirty != 0) {
    if (!SeekToPage(victim->windowPage)) return false;
    if (callbacks_->write(file_, victim->bytes, QUANTUM_SPILL_PAGE_SIZE) != QUANTUM_SPILL_PAGE_SIZE) return false;
    table_[victim->windowPage].storedInFile = 1;
    victim->dirty = 0;
  }
  table_[victim->windowPage].resident = NO_PAGE;
  victim->windowPage = UINT32_MAX;
  return true;
}

// A page never written to the file has no history worth keeping yet: it starts as zeros.
bool CQuantumSpillWindow::LoadPage(int32_t page, uint32_t windowPage) {
  CPage* target = pages_[page];
  if (table_[windowPage].storedInFile != 0) {
    if (!SeekToPage(windowPage)) return false;
    if (callbacks_->read(file_, target->bytes, QUANTUM_SPILL_PAGE_SIZE) != QUANTUM_SPILL_PAGE_SIZE) return false;
  } else {
    std::memset(target->bytes, 0, QUANTUM_SPILL_PAGE_SIZE);
  }
  target->windowPage = windowPage;
  target->dirty = 0;
  table_[windowPage].resident = page;
  return true;
}

bool CQuantumSpillWindow::SeekToPage(uint32_t windowPage) {
  const long position = static_cast<long>(windowPage) * static_cast<long>(QUANTUM_SPILL_PAGE_SIZE);
  return callbacks_->seek(file_, position, SEEK_FROM_START) == position;
}

void CQuantumSpillWindow::Unlink(int32_t page) {
  CPage* node = pages_[page];
  if (node->newer != NO_PAGE)
    pages_[node->newer]->older = node->older;
  else
    mostRecent_ = node->older;
  if (node->older != NO_PAGE)
    pages_[node->older]->newer = node->newer;
  else
    leastRecent_ = node->newer;
  node->newer = NO_PAGE;
  node->older = NO_PAGE;
}

void CQuantumSpillWindow::MakeMostRecent(int32_t page) {
  CPage* node = pages_[page];
  node->older = mostRecent_;
  node->newer = NO_PAGE;
  if (mostRecent_ != NO_PAGE) pages_[mostRecent_]->newer = page;
  mostRecent_ = page;
  if (leastRecent_ == NO_PAGE) leastRecent_ = page;
}

}  // namespace cab
