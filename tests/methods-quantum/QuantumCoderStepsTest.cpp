// The arithmetic decoder's steps against the plain rules of the public description of the format: the
// coded target is ((code - low + 1) x total - 1) / (high - low + 1), and the interval shifts out one
// bit at a time while low and high share their top bit, or while low is 01... and high 10... (then the
// second bits are dropped). The decoder computes the first through a reciprocal and the second in
// one step; both must agree with the rules for every value the format lets them meet.
#include "QuantumCoderSteps.h"
#include "QuantumSlotLanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace cab {
namespace {

// Every width an interval can have and every quotient a model's total allows, at the two dividends
// that bound each quotient: a multiple of the width, and the last dividend before the next one (where
// a reciprocal rounded up would first run over). The reciprocal's error grows with the dividend, so
// these cover every dividend below width x limit.
TEST(QuantumCoderSteps, WidthReciprocalGivesExactQuotientsForEveryWidthAndTotal) {
  for (uint32_t width = 1; width <= QUANTUM_FULL_RANGE; ++width) {
    const uint64_t reciprocal = QuantumWidthReciprocal(width);
    uint32_t failures = 0;
    for (uint32_t quotient = 0; quotient < QUANTUM_MODEL_TOTAL_LIMIT; ++quotient) {
      const uint32_t first = quotient * width;
      failures += QuantumQuotient(first, reciprocal) != quotient ? 1 : 0;
      failures += QuantumQuotient(first + width - 1, reciprocal) != quotient ? 1 : 0;
    }
    ASSERT_EQ(failures, 0u) << "width " << width;
  }
}

// The range is kept as the last width times 2^shift; the target must equal the plain division by the
// whole range, for the fresh interval and for every way a width and its shifts can make up a range.
TEST(QuantumCoderSteps, TargetEqualsTheDivisionByTheWholeRange) {
  struct CCase {
    uint32_t width;
    unsigned shift;
  };
  std::vector<CCase> cases{{QUANTUM_FULL_RANGE, 0}, {0x4001, 0}, {4, 12}, {5, 11}, {0x8001, 0}, {1, 16}};
  uint32_t state = 12345;
  for (int draw = 0; draw < 20000; ++draw) {
    state = state * 1103515245u + 12345u;
    const unsigned shift = (state >> 8) % 13;
    const uint32_t smallest = (0x4001u >> shift) + 1;
    const uint32_t largest = QUANTUM_FULL_RANGE >> shift;
    cases.push_back({smallest + (state >> 12) % (largest - smallest + 1), shift});
  }
  for (const CCase& entry : cases) {
    const uint32_t range = entry.width << entry.shift;
    const uint64_t reciprocal = QuantumWidthReciprocal(entry.width);
    for (uint32_t total : {1u, 7u, 64u, 1000u, 3799u, QUANTUM_MODEL_TOTAL_LIMIT}) {
      for (uint32_t offset : {0u, 1u, range / 3, range / 2, range - 2, range - 1}) {
        if (offset >= range) continue;
        const uint32_t expected = ((offset + 1) * total - 1) / range;
        ASSERT_EQ(QuantumTarget(offset, total, reciprocal, entry.shift), expected)
            << "width " << entry.width << " shift " << entry.shift << " total " << total << " offset " << offset;
      }
    }
  }
}

// The shifts one at a time, as the format describes them: how many, and the interval they leave.
struct CShiftedInterval {
  unsigned shifts;
  uint32_t low;
  uint32_t high;
};

CShiftedInterval ShiftOneAtATime(uint32_t low, uint32_t high) {
  unsigned shifts = 0;
  for (;;) {
    if (((low ^ high) & 0x8000) != 0) {
      if ((low & 0x4000) == 0 || (high & 0x4000) != 0) return CShiftedInterval{shifts, low, high};
      low &= 0x3FFF;
      high |= 0x4000;
    }
    low = (low << 1) & 0xFFFF;
    high = ((high << 1) | 1) & 0xFFFF;
    ++shifts;
  }
}

// Every low, each with its nearest highs and highs spread over the rest; and every pair around the
// half where the straddling runs are long.
std::vector<std::pair<uint32_t, uint32_t>> IntervalsToShift() {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t low = 0; low < 0xFFFF; ++low) {
    const uint32_t above = 0xFFFF - low;
    for (uint32_t step = 1; step <= 8 && step <= above; ++step) pairs.emplace_back(low, low + step);
    for (uint32_t spread = 1; spread <= 24; ++spread)
      pairs.emplace_back(low, low + 1 + (low * 2654435761u + spread * 40503u) % above);
  }
  for (uint32_t low = 0x7C00; low < 0x8000; ++low) {
    for (uint32_t high = 0x8000; high < 0x8400; ++high) pairs.emplace_back(low, high);
  }
  return pairs;
}

TEST(QuantumCoderSteps, ShiftCountMatchesTheShiftsOneAtATime) {
  for (const auto& pair : IntervalsToShift()) {
    ASSERT_EQ(QuantumShiftCount(pair.first, pair.second), ShiftOneAtATime(pair.first, pair.second).shifts)
        << "low " << pair.first << " high " << pair.second;
  }
}

// The decoder keeps low and the range, not high: every shift, a straddling one too, must leave low
// as the decoder shifts it and double the range, and the range never grows past 2^16.
TEST(QuantumCoderSteps, ShiftsDoubleTheRangeAndLeaveLowAsTheDecoderShiftsIt) {
  for (const auto& pair : IntervalsToShift()) {
    const CShiftedInterval shifted = ShiftOneAtATime(pair.first, pair.second);
    const uint32_t range = (pair.second - pair.first + 1) << shifted.shifts;
    ASSERT_EQ(shifted.high - shifted.low + 1, range) << "low " << pair.first << " high " << pair.second;
    ASSERT_EQ(shifted.low, (pair.first << shifted.shifts) & 0x7FFF) << "low " << pair.first;
    ASSERT_LE(range, QUANTUM_FULL_RANGE) << "low " << pair.first << " high " << pair.second;
  }
}

// Strictly falling tables of every group count, as the models keep them (zeros past the symbols), at
// every target below the total: the built comparison and the plain one take the same slot, the one
// whose range holds the target, and step the same slots.
template <unsigned GROUPS>
void ExpectSameSlots(uint32_t seed) {
  constexpr unsigned CAPACITY = GROUPS * QUANTUM_SLOT_GROUP;
  uint32_t state = seed;
  for (unsigned symbols = 1; symbols <= CAPACITY; symbols += (symbols < 9 ? 1 : 7)) {
    alignas(16) uint16_t table[CAPACITY + 1] = {};
    uint32_t sum = 0;
    for (unsigned slot = symbols; slot-- > 0;) {
      state = state * 1103515245u + 12345u;
      sum += 1 + (state >> 16) % 60;
      table[slot] = static_cast<uint16_t>(sum);
    }
    for (uint32_t target = 0; target < table[0]; ++target) {
      unsigned expected = 0;
      while (table[expected + 1] > target) ++expected;
      const CSlotsAbove<GROUPS> built(table, target);
      const CPortableSlotsAbove<GROUPS> plain(table, target);
      ASSERT_EQ(built.Slot(), expected) << "symbols " << symbols << " target " << target;
      ASSERT_EQ(plain.Slot(), expected) << "symbols " << symbols << " target " << target;
      alignas(16) uint16_t byBuilt[CAPACITY + 1];
      alignas(16) uint16_t byPlain[CAPACITY + 1];
      std::copy(table, table + CAPACITY + 1, byBuilt);
      std::copy(table, table + CAPACITY + 1, byPlain);
      built.AddTo(byBuilt, 8);
      plain.AddTo(byPlain, 8);
      for (unsigned slot = 0; slot <= CAPACITY; ++slot) {
        ASSERT_EQ(byBuilt[slot], table[slot] + (slot <= expected ? 8 : 0)) << "slot " << slot;
        ASSERT_EQ(byPlain[slot], byBuilt[slot]) << "slot " << slot;
      }
    }
  }
}

TEST(QuantumSlotLanes, BothFormsTakeTheSlotHoldingTheTargetForEveryModelSize) {
  ExpectSameSlots<1>(1);
  ExpectSameSlots<3>(3);
  ExpectSameSlots<4>(4);
  ExpectSameSlots<5>(5);
  ExpectSameSlots<6>(6);
  ExpectSameSlots<8>(8);
}

}  // namespace
}  // namespace cab
