// libFuzzer harness for the MSZIP method alone: arbitrary blocks through one folder's stream.
// Built and run by fuzz/build-and-run.sh SECONDS BUILD_FOLDER mszip.
//
// Input: byte 0 is ignored but for bit 0 (a reset before the second block); then the blocks
// MethodBlockFuzz.h reads.
#include "MethodBlockFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool resetHalfway = (data[0] & 1) != 0;
  return fuzz::FuzzMethodBlocks(cab::MszipMethod, 15, resetHalfway, data + 1, size - 1);
}
