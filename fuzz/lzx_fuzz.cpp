// libFuzzer harness for the LZX method alone: arbitrary blocks through one folder's stream.
// Built and run by fuzz/build-and-run.sh SECONDS BUILD_FOLDER lzx.
//
// Input: byte 0 picks the window exponent (15 + value % 7) and, with bit 7, a reset before the
// second block; then the blocks MethodBlockFuzz.h reads.
#include "MethodBlockFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned windowExponent = 15 + (data[0] & 0x7F) % 7;
  const bool resetHalfway = (data[0] & 0x80) != 0;
  return fuzz::FuzzMethodBlocks(cab::LzxMethod, windowExponent, resetHalfway, data + 1, size - 1);
}
