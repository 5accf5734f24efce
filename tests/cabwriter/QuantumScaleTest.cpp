// The Quantum coder's division by a model's total, done by a reciprocal, must give exactly what the
// division gives for every product the coder can form, or the encoder's bytes change (and, where the
// interval comes out one too wide, the decoder reads another symbol).
#include "QuantumScale.h"

#include <gtest/gtest.h>

namespace writertest {
namespace {

using cabwriter::QUANTUM_SCALE;

// Product / total rounded down only grows as the product grows, and the reciprocal's result too, so
// both agree on every product once they agree on the first and last product of every quotient: this
// covers every product up to total * 2^16, the largest the coder forms, for every total.
TEST(QuantumScale, AgreesWithTheDivisionForEveryTotalAndProduct) {
  constexpr uint64_t LARGEST_QUOTIENT = 1u << 16;
  for (uint32_t total = 1; total <= cab::QUANTUM_MODEL_TOTAL_LIMIT; ++total) {
    unsigned failures = 0;
    for (uint64_t quotient = 0; quotient <= LARGEST_QUOTIENT && failures < 3; ++quotient) {
      const uint64_t first = quotient * total;
      const uint64_t last = quotient == LARGEST_QUOTIENT ? first : first + total - 1;
      if (QUANTUM_SCALE.Divide(first, total) == quotient && QUANTUM_SCALE.Divide(last, total) == quotient) continue;
      ++failures;
      ADD_FAILURE() << "total " << total << ", products " << first << ".." << last << ": "
                    << QUANTUM_SCALE.Divide(first, total) << ".." << QUANTUM_SCALE.Divide(last, total);
    }
  }
}

}  // namespace
}  // namespace writertest
