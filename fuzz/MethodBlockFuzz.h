// The driver of the single-method harnesses: arbitrary blocks through one folder's stream of a method
// whose memory comes from malloc. Input after the harness's own first byte: blocks of
// [wanted size, 2 bytes little-endian][stored size, 2 bytes][stored bytes].
#pragma once

#include "MethodSlot.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace fuzz {

inline void* Allocate(uint32_t size) { return std::malloc(size); }
inline void Release(void* block) { std::free(block); }

// resetHalfway: the method is reset before the second block, as a new folder would.
inline int FuzzMethodBlocks(const cab::MethodOperations& method, unsigned windowExponent, bool resetHalfway,
                            const uint8_t* data, size_t size) {
  cab::DecoderCallbacks callbacks{};
  callbacks.alloc = Allocate;
  callbacks.free = Release;
  uint32_t inputCapacity = 0;
  method.querySize(cab::MAX_BLOCK_OUTPUT, windowExponent, &inputCapacity);
  void* context = nullptr;
  if (method.create(&callbacks, windowExponent, 0, &context) != cab::METHOD_OK) return 0;
  // Exactly sized buffers, so that any read or write past them is caught.
  std::vector<uint8_t> output(cab::MAX_BLOCK_OUTPUT);
  size_t position = 0;
  size_t blocks = 0;
  while (size - position >= 4) {
    const uint32_t wanted = data[position] | (uint32_t{data[position + 1]} << 8);
    uint32_t stored = data[position + 2] | (uint32_t{data[position + 3]} << 8);
    position += 4;
    if (stored > size - position) stored = static_cast<uint32_t>(size - position);
    if (stored > inputCapacity) stored = inputCapacity;
    const std::vector<uint8_t> input(data + position, data + position + stored);
    position += stored;
    if (resetHalfway && ++blocks == 2) method.reset(context);
    uint32_t produced = 0;
    const uint32_t asked = wanted > cab::MAX_BLOCK_OUTPUT ? cab::MAX_BLOCK_OUTPUT : wanted;
    if (method.decompress(context, input.data(), stored, output.data(), asked, position == size, &produced) !=
        cab::METHOD_OK)
      break;
    if (produced > asked) std::abort();
  }
  method.destroy(context);
  return 0;
}

}  // namespace fuzz
