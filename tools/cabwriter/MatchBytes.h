// Byte comparisons shared by the encoders' match finders, which compare eight bytes at a time.
#pragma once

#include <cstdint>
#include <cstring>

namespace cabwriter {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "matches are compared eight bytes at a time");

// Multiplier of the finders' multiplicative hashes: 2^32 divided by the golden ratio, which spreads
// neighbouring keys far apart.
constexpr uint32_t GOLDEN_MULTIPLIER = 2654435761u;
constexpr uint64_t GOLDEN_MULTIPLIER_64 = 0x9E3779B97F4A7C15u;

inline uint16_t Load16(const uint8_t* bytes) {
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline uint32_t Load32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline uint64_t Load64(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// How many bytes a and b have in common from their starts, counting on from `known` bytes already
// found equal, up to limit.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t known, uint32_t limit) {
  uint32_t length = known;
  for (; length + 8 <= limit; length += 8) {
    const uint64_t difference = Load64(a + length) ^ Load64(b + length);
    // Little-endian loads: the lowest differing bit lies in the first differing byte.
    if (difference != 0) return length + static_cast<uint32_t>(__builtin_ctzll(difference)) / 8;
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

}  // namespace cabwriter
