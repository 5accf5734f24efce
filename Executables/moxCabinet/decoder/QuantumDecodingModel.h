// The Quantum adaptive model as the decoder keeps it: the same frequencies, order, rescaling and
// rebuilding as the shared model (QuantumModel.h) at every step, laid out so that one pass without
// branches over all the cumulative frequencies, eight at a time, finds the slot a coded value falls
// in, and the same comparisons count the sighting.
#pragma once

#include "QuantumModel.h"
#include "QuantumSlotLanes.h"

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
  static_assert(CAPACITY % QUANTUM_SLOT_GROUP == 0 && CAPACITY <= QUANTUM_MAX_MODEL_SYMBOLS,
                "whole groups of eight slots");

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
  // slots above target are the taken one and every slot before it: exactly those that take the step,
  // and the highest of them is the slot. Slot 0 (the total) is always among them.
  CQuantumSymbolRange Take(uint32_t target) {
    const CSlotsAbove<GROUPS> above(cumulative_, target);
    const unsigned slot = above.Slot();
    const CQuantumSymbolRange taken{cumulative_[slot], cumulative_[slot + 1], symbols_[slot]};
    above.AddTo(cumulative_, QUANTUM_FREQUENCY_STEP);
    RescaleWhenFull();
    return taken;
  }

  // The same step as Take for the target dividend / range, found without that division: a slot's
  // cumulative frequency lies above the target exactly when it times range lies above dividend
  // (range up to 2^16, so the products stay below 2^28). One product per slot costs less than the
  // division only in a model of one group, the selector's.
  CQuantumSymbolRange TakeByDividend(uint32_t dividend, uint32_t range) {
    static_assert(GROUPS == 1, "one product per slot");
    unsigned slot = 0;
    for (unsigned later = 1; later < CAPACITY; ++later) slot += cumulative_[later] * range > dividend ? 1u : 0u;
    const CQuantumSymbolRange taken{cumulative_[slot], cumulative_[slot + 1], symbols_[slot]};
    // The slots above the next slot's cumulative frequency are the taken one and those before it.
    CSlotsAbove<GROUPS>(cumulative_, taken.lower).AddTo(cumulative_, QUANTUM_FREQUENCY_STEP);
    RescaleWhenFull();
    return taken;
  }

  static constexpr unsigned GROUPS = CAPACITY / QUANTUM_SLOT_GROUP;

 private:
  void RescaleWhenFull() {
    if (cumulative_[0] > QUANTUM_MODEL_TOTAL_LIMIT) {
      RescaleQuantumTable(cumulative_, symbols_, symbolCount_, rescalesUntilRebuild_);
    }
  }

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
