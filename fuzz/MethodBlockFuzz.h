// The driver of the single-method harnesses: arbitrary blocks through one folder's stream of a method
// whose memory comes from malloc. Input after the harness's own first byte: blocks of
// [wanted size, 2 bytes little-endian][stored size, 2 bytes][stored bytes].
#pragma once

#include "MethodSlot.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz {

inline void* Allocate(uint32_t size) { return std::malloc(size); }
inline void Release(void* block) { std::free(block); }

// A heap block of exactly `size` bytes holding a copy of `bytes` (when given), so that the sanitizer sees
// a read or write even one byte past it; a block of 0 bytes is still a distinct allocation.
inline std::unique_ptr<uint8_t[]> ExactBlock(size_t size, const uint8_t* bytes = nullptr) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
  if (bytes != nullptr) std::copy(bytes, bytes + size, block.get());
  return block;
}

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
  size_t position = 0;
  size_t blocks = 0;
  while (size - position >= 4) {
    const uint32_t wanted = data[position] | (uint32_t{data[position + 1]} << 8);
    uint32_t stored = data[position + 2] | (uint32_t{data[position + 3]} << 8);
    position += 4;
    if (stored > size - position) stored = static_cast<uint32_t>(size - position);
    if (stored > inputCapacity) stored = inputCapacity;
    const std::unique_ptr<uint8_t[]> input = ExactBlock(stored, data + position);
    position += stored;
    if (resetHalfway && ++blocks == 2) method.reset(context);
    uint32_t produced = 0;
    const uint32_t asked = wanted > cab::MAX_BLOCK_OUTPUT ? cab::MAX_BLOCK_OUTPUT : wanted;
    // The decoder gets exactly the capacity the block asks for, no more.
    const std::unique_ptr<uint8_t[]> output = ExactBlock(asked);
    const uint8_t* bytes = nullptr;
    if (method.decompress(context, input.get(), stored, output.get(), asked, position == size, &bytes, &produced) !=
        cab::METHOD_OK)
      break;
    if (produced > asked) std::abort();
    // Bytes handed out of the decoder's own window must be readable in full, as the container reads them.
    if (bytes != output.get()) std::memcpy(output.get(), bytes, produced);
  }
  method.destroy(context);
  return 0;
}

}  // namespace fuzz
