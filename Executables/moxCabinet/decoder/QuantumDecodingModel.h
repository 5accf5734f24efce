// The Quantum adaptive model as the decoder keeps it: the same frequencies, order, rescaling and
// rebuilding as the shared model (QuantumModel.h) at every step, laid out so that one pass without
// branches over all the cumulative frequencies, eight at a time, both finds the slot a coded value
// falls in and counts the sighting.
#pragma once

#include "QuantumModel.h"

#include <cstdint>
#include <cstring>

namespace cab {

// A decoded symbol and the range of cumulative frequencies it held before its sighting was counted.
struct CQuantumSymbolRange {
  uint32_t upper;  // the cumulative frequency of its slot
  uint32_t lower;  // that of the next slot
  unsigned symbol;
};

// Copies a fresh shared model's table and rescale countdown.
void AdoptQuantumTable(const CQuantumModel& fresh, uint16_t* cumulative, uint8_t* symbols,
                       unsigned& rescalesUntilRebuild);

// CAPACITY is the most symbols the model may hold, a multiple of 8; the slots past its symbols hold 0.
template <unsigned CAPACITY>
class CQuantumDecodingModel {
 public:
  static_assert(CAPACITY % 8 == 0 && CAPACITY <= QUANTUM_MAX_MODEL_SYMBOLS, "whole groups of eight slots");

  // Starts as the shared model starts (a fresh model, before any symbol is counted).
  void Adopt(const CQuantumModel& fresh) {
    symbolCount_ = fresh.SymbolCount();
    std::memset(cumulative_, 0, sizeof cumulative_);
    AdoptQuantumTable(fresh, cumulative_, symbols_, rescalesUntilRebuild_);
  }

  uint32_t TotalFrequency() const { return cumulative_[0]; }
  unsigned SymbolCount() const { return symbolCount_; }
  uint32_t CumulativeAt(unsigned slot) const { return cumulative_[slot]; }
  unsigned SymbolAt(unsigned slot) const { return symbols_[slot]; }

  // Takes the symbol whose range holds target (below the total), counts its sighting and rescales when
  // the total grows past its limit. The cumulative frequencies fall strictly from slot to slot, so the
  // slots above target are the taken one and every slot before it: exactly those that take the step.
  // Eight slots are compared at a time (all below 2^15, so as signed 16-bit lanes), and the count of
  // those above target, less one, is the slot.
  CQuantumSymbolRange Take(uint32_t target) {
    const CLanes targets = CLanes{} + static_cast<int16_t>(target);
    CLanes aboveCounts[2] = {};
    for (unsigned group = 0; group < CAPACITY / GROUP_LANES; ++group) {
      CLanes slots;
      std::memcpy(&slots, cumulative_ + group * GROUP_LANES, sizeof slots);
      const CLanes above = slots > targets;
      aboveCounts[group % 2] -= above;
      slots += above & static_cast<int16_t>(FREQUENCY_STEP);
      std::memcpy(cumulative_ + group * GROUP_LANES, &slots, sizeof slots);
    }
    // Lanes summed in halves, quarters, then pairs: the total ends in the first lane.
    CLanes counts = aboveCounts[0] + aboveCounts[1];
    counts += __builtin_shufflevector(counts, counts, 4, 5, 6, 7, 0, 1, 2, 3);
    counts += __builtin_shufflevector(counts, counts, 2, 3, 0, 1, 4, 5, 6, 7);
    counts += __builtin_shufflevector(counts, counts, 1, 0, 2, 3, 4, 5, 6, 7);
    const unsigned slot = static_cast<unsigned>(counts[0]) - 1;
    const CQuantumSymbolRange taken{cumulative_[slot] - FREQUENCY_STEP, cumulative_[slot + 1], symbols_[slot]};
    if (cumulative_[0] > QUANTUM_MODEL_TOTAL_LIMIT) {
      RescaleQuantumTable(cumulative_, symbols_, symbolCount_, rescalesUntilRebuild_);
    }
    return taken;
  }

 private:
  typedef int16_t CLanes __attribute__((vector_size(16)));
  static constexpr unsigned GROUP_LANES = 8;
  static constexpr unsigned STEP_BIT = 3;
  static constexpr uint32_t FREQUENCY_STEP = 1u << STEP_BIT;  // what a sighting adds

  alignas(16) uint16_t cumulative_[CAPACITY + 1] = {};
  uint8_t symbols_[CAPACITY] = {};
  unsigned symbolCount_ = 0;
  unsigned rescalesUntilRebuild_ = 0;
};

// The models of one stream, in the decoder's layout: the position models hold at most 24, 36 and 42
// slots, the length model 27.
struct CQuantumDecodingModels {
  CQuantumDecodingModel<8> selector;
  CQuantumDecodingModel<64> literals[QUANTUM_LITERAL_MODELS];
  CQuantumDecodingModel<24> positionsOf3;
  CQuantumDecodingModel<40> positionsOf4;
  CQuantumDecodingModel<48> positionsOfLonger;
  CQuantumDecodingModel<32> lengths;

  // Fresh models for a window of 2^windowExponent bytes, as the shared models start.
  void Initialize(unsigned windowExponent);
};

}  // namespace cab
