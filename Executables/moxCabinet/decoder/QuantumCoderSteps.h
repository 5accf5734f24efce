// The Quantum arithmetic decoder's per-symbol arithmetic, kept free of divisions on the path from one
// symbol to the next: the code register's place among a model's frequencies through a reciprocal of
// the coder's range, and the count of bits a narrowed interval shifts out, in one step.
#pragma once

#include "QuantumModel.h"

#include <cstdint>

namespace cab {

// The coder's interval is at most 2^16 wide; after each symbol's shifts it is wider than 2^14. It is
// kept as the width the last symbol left times 2^shift, the shifts that followed.
constexpr uint32_t QUANTUM_FULL_RANGE = 0x10000;
constexpr unsigned QUANTUM_WIDTH_RECIPROCAL_SHIFT = 44;

// A dividend below width x total, multiplied by the width's reciprocal rounded up, is off by less than
// width x total / 2^44 over the width; that stays below 1 / width, the least distance from any
// fraction of the quotient to the next whole number, while width^2 x total <= 2^44.
static_assert(uint64_t{QUANTUM_FULL_RANGE} * QUANTUM_FULL_RANGE * QUANTUM_MODEL_TOTAL_LIMIT <=
                  uint64_t{1} << QUANTUM_WIDTH_RECIPROCAL_SHIFT,
              "the width's reciprocal gives exact quotients for every total a model reaches");

// 2^44 over width, rounded up; width from 1 to 2^16.
inline uint64_t QuantumWidthReciprocal(uint32_t width) {
  return ((uint64_t{1} << QUANTUM_WIDTH_RECIPROCAL_SHIFT) + width - 1) / width;
}

// dividend / width for a dividend below width x total, total at most the models' limit.
inline uint32_t QuantumQuotient(uint32_t dividend, uint64_t widthReciprocal) {
  return static_cast<uint32_t>((dividend * widthReciprocal) >> QUANTUM_WIDTH_RECIPROCAL_SHIFT);
}

// The cumulative frequency the code register stands for, ((offset + 1) x total - 1) / range, with
// offset below range = width x 2^shift: dividing by 2^shift first and by the width next gives the same
// whole quotient, and only the width's reciprocal is needed, whose division ran beside the shifts.
inline uint32_t QuantumTarget(uint32_t offset, uint32_t total, uint64_t widthReciprocal, unsigned shift) {
  return QuantumQuotient(((offset + 1) * total - 1) >> shift, widthReciprocal);
}

// How many bits a narrowed interval [low, high] (16-bit, low below high) shifts out: first the leading
// bits low and high share, then each next bit where low holds 1 and high 0 (an interval straddling
// the half, low 01..., high 10...). That count is the place, from the top, of the first bit where low
// and high differ and the bit after it is not a straddling one: the shared bits do not differ, and
// the first differing bit and every straddling bit but the last are followed by a straddling bit.
// Capped at 16 (low equal to high).
inline unsigned QuantumShiftCount(uint32_t low, uint32_t high) {
  const uint32_t differing = ((low ^ high) << 16) | 0x8000;
  const uint32_t straddlingNext = (low & ~high) << 17;
  return static_cast<unsigned>(__builtin_clz(differing & ~straddlingNext));
}

}  // namespace cab
