// The comparison of a Quantum model's cumulative frequencies with a coded target, eight slots at a
// time: through SSE2 where the target processor has it, in plain code elsewhere (the 32-bit Windows
// build). Both give the same answers; only this header knows which one is built.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cab {

constexpr unsigned QUANTUM_SLOT_GROUP = 8;

// The highest slot whose bit is set in slots (bit i for slot i); slot 0's is always taken as set. For a
// count of leading zeros from 0 to 63, 63 minus it is 63 exclusive-or it, which the compiler turns
// into the bit-scan instruction alone, one step shorter on the way to the slot.
inline unsigned HighestQuantumSlot(uint64_t slots) { return static_cast<unsigned>(__builtin_clzll(slots | 1)) ^ 63u; }

// How many of the first eight slots after slot 0 lie above the target, counted without a branch: the
// slot itself in a model of one group, where this is quicker than a trip through the vector registers.
inline unsigned CountAboveAfterFirst(const uint16_t* cumulative, uint32_t target) {
  unsigned count = 0;
  for (unsigned slot = 1; slot < QUANTUM_SLOT_GROUP; ++slot) count += cumulative[slot] > target ? 1u : 0u;
  return count;
}

// The plain form, for processors without SSE2; built everywhere, so that both forms are tested.
template <unsigned GROUPS>
class CPortableSlotsAbove {
 public:
  static_assert(GROUPS >= 1 && GROUPS <= 8, "at most 64 slots");

  CPortableSlotsAbove(const uint16_t* cumulative, uint32_t target) {
    uint64_t mask = 0;
    for (unsigned slot = 0; slot < SLOTS; ++slot) mask |= uint64_t{cumulative[slot] > target} << slot;
    slot_ = HighestQuantumSlot(mask);
  }

  unsigned Slot() const { return slot_; }

  void AddTo(uint16_t* cumulative, uint16_t step) const {
    for (unsigned slot = 0; slot <= slot_; ++slot) cumulative[slot] = static_cast<uint16_t>(cumulative[slot] + step);
  }

 private:
  static constexpr unsigned SLOTS = GROUPS * QUANTUM_SLOT_GROUP;
  unsigned slot_ = 0;
};

#if defined(__SSE2__)

// GROUPS groups of eight 16-bit slots, 16-byte aligned. Cumulative frequencies stay below 2^15, so
// signed 16-bit comparisons order them right.
template <unsigned GROUPS>
class CSse2SlotsAbove {
 public:
  static_assert(GROUPS >= 1 && GROUPS <= 8, "at most 64 slots");

  CSse2SlotsAbove(const uint16_t* cumulative, uint32_t target) {
    const __m128i targets = _mm_set1_epi16(static_cast<short>(target));
    for (unsigned group = 0; group < GROUPS; ++group) {
      above_[group] = _mm_cmpgt_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(cumulative) + group), targets);
    }
    if (GROUPS == 1) {
      slot_ = CountAboveAfterFirst(cumulative, target);
      return;
    }
    // Two groups' comparisons packed to bytes give sixteen slots' bits in one move.
    uint64_t mask = 0;
    for (unsigned group = 0; group + 1 < GROUPS; group += 2) {
      const auto pair = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(above_[group], above_[group + 1])));
      mask |= uint64_t{pair} << (group * QUANTUM_SLOT_GROUP);
    }
    if (GROUPS % 2 != 0) {
      const __m128i last = above_[GROUPS - 1];
      const auto single = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(last, last))) & 0xFF;
      mask |= uint64_t{single} << ((GROUPS - 1) * QUANTUM_SLOT_GROUP);
    }
    slot_ = HighestQuantumSlot(mask);
  }

  // The last slot above the target: the slots above it are a run from slot 0, which always is.
  unsigned Slot() const { return slot_; }

  // Adds step to every slot found above the target.
  void AddTo(uint16_t* cumulative, uint16_t step) const {
    const __m128i steps = _mm_set1_epi16(static_cast<short>(step));
    for (unsigned group = 0; group < GROUPS; ++group) {
      auto* slots = reinterpret_cast<__m128i*>(cumulative) + group;
      _mm_store_si128(slots, _mm_add_epi16(_mm_load_si128(slots), _mm_and_si128(above_[group], steps)));
    }
  }

 private:
  __m128i above_[GROUPS];
  unsigned slot_ = 0;
};

template <unsigned GROUPS>
using CSlotsAbove = CSse2SlotsAbove<GROUPS>;

#else

template <unsigned GROUPS>
using CSlotsAbove = CPortableSlotsAbove<GROUPS>;

#endif

}  // namespace cab
