// The Quantum coder's scaling of a cumulative frequency into its interval, frequency * range / total
// rounded down, by a multiplication instead of a division: the coder divides twice for every symbol.
#pragma once

#include "QuantumModel.h"

#include <cstdint>

namespace cabwriter {

// For a total t of b bits, the reciprocal ceil(2^(28 + b) / t), below 2^30. It is exact for every
// product up to t * 2^16: the reciprocal overshoots 2^(28 + b) / t by less than 1, so a product n
// gains less than n / 2^(28 + b) <= t^2 * 2^16 / 2^(28 + b) < 1 / t over n / t, which cannot carry it
// past the next multiple of t as long as t < 2^12.
class CQuantumScale {
 public:
  static_assert(cab::QUANTUM_MODEL_TOTAL_LIMIT < 4096, "the reciprocals are exact for totals below 2^12");

  constexpr CQuantumScale() : reciprocal_() {
    for (uint32_t total = 1; total <= cab::QUANTUM_MODEL_TOTAL_LIMIT; ++total) {
      const uint64_t power = uint64_t{1} << Shift(total);
      reciprocal_[total] = static_cast<uint32_t>((power + total - 1) / total);
    }
  }

  // product / total rounded down, for a product of at most total * 2^16 and a total from 1 to the limit.
  uint32_t Divide(uint64_t product, uint32_t total) const {
    return static_cast<uint32_t>(product * reciprocal_[total] >> Shift(total));
  }

 private:
  static constexpr unsigned Shift(uint32_t total) { return 28 + (32 - static_cast<unsigned>(__builtin_clz(total))); }

  uint32_t reciprocal_[cab::QUANTUM_MODEL_TOTAL_LIMIT + 1];
};

constexpr CQuantumScale QUANTUM_SCALE;

}  // namespace cabwriter
