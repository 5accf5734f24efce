// The simulated active code page: the lead-byte ranges of the double-byte code pages of Windows;
// every other code page has one byte per character.
#include "CodePage.h"
#include "Simulator.h"

#include <atomic>

namespace {

constexpr unsigned DEFAULT_CODE_PAGE = 1252;

std::atomic<unsigned>& ActiveCodePage() {
  static std::atomic<unsigned> codePage{DEFAULT_CODE_PAGE};
  return codePage;
}

bool InRange(unsigned byte, unsigned first, unsigned last) { return byte >= first && byte <= last; }

}  // namespace

#pragma GCC visibility push(default)

namespace platform {

bool IsLeadByte(char byte) {
  const unsigned value = static_cast<unsigned char>(byte);
  switch (ActiveCodePage().load()) {
    case 932:  // Japanese (Shift-JIS)
      return InRange(value, 0x81, 0x9F) || InRange(value, 0xE0, 0xFC);
    case 936:  // Simplified Chinese (GBK)
    case 949:  // Korean
    case 950:  // Traditional Chinese (Big5)
      return InRange(value, 0x81, 0xFE);
    default:
      return false;
  }
}

}  // namespace platform

namespace sim {

void SetActiveCodePage(unsigned codePage) { ActiveCodePage() = codePage; }

}  // namespace sim

#pragma GCC visibility pop
