#include "QuantumModel.h"

namespace cab {
namespace {

constexpr unsigned FIRST_REBUILD_COUNTDOWN = 4;
constexpr unsigned LATER_REBUILD_COUNTDOWN = 50;

unsigned Minimum(unsigned first, unsigned second) { return first < second ? first : second; }

}  // namespace

void CQuantumModels::Initialize(unsigned windowExponent) {
  selector.Initialize(0, QUANTUM_SELECTOR_SYMBOLS);
  for (unsigned model = 0; model < QUANTUM_LITERAL_MODELS; ++model) {
    literals[model].Initialize(model * QUANTUM_LITERAL_SYMBOLS, QUANTUM_LITERAL_SYMBOLS);
  }
  const unsigned windowSlots = 2 * windowExponent;  // slot 2N is the first with a base of 2^N
  positions[0].Initialize(0, Minimum(QUANTUM_SHORT_POSITION_SLOTS, windowSlots));
  positions[1].Initialize(0, Minimum(QUANTUM_MEDIUM_POSITION_SLOTS, windowSlots));
  positions[2].Initialize(0, Minimum(QUANTUM_MAX_POSITION_SLOTS, windowSlots));
  lengths.Initialize(0, QUANTUM_LENGTH_SYMBOLS);
}

void CQuantumModel::Initialize(unsigned firstSymbol, unsigned symbolCount) {
  symbolCount_ = symbolCount;
  rescalesUntilRebuild_ = FIRST_REBUILD_COUNTDOWN;
  for (unsigned slot = 0; slot < symbolCount; ++slot) {
    symbols_[slot] = static_cast<uint16_t>(firstSymbol + slot);
    cumulative_[slot] = static_cast<uint16_t>(symbolCount - slot);
  }
  cumulative_[symbolCount] = 0;
}

void CQuantumModel::Rescale() {
  if (--rescalesUntilRebuild_ == 0) {
    rescalesUntilRebuild_ = LATER_REBUILD_COUNTDOWN;
    Rebuild();
    return;
  }
  // Halves every slot's summed frequency while keeping each symbol's own frequency at 1 or more.
  for (unsigned slot = symbolCount_; slot-- > 0;) {
    cumulative_[slot] = static_cast<uint16_t>(cumulative_[slot] >> 1);
    if (cumulative_[slot] <= cumulative_[slot + 1])
      cumulative_[slot] = static_cast<uint16_t>(cumulative_[slot + 1] + 1);
  }
}

// Halves the symbols' own frequencies (rounding up) and reorders the table, most frequent first, so
// that the slot search stops early for the common symbols.
void CQuantumModel::Rebuild() {
  uint16_t frequency[QUANTUM_MAX_MODEL_SYMBOLS];
  for (unsigned slot = 0; slot < symbolCount_; ++slot) {
    frequency[slot] = static_cast<uint16_t>((cumulative_[slot] - cumulative_[slot + 1] + 1) >> 1);
  }
  for (unsigned slot = 0; slot + 1 < symbolCount_; ++slot) {
    for (unsigned later = slot + 1; later < symbolCount_; ++later) {
      if (frequency[slot] >= frequency[later]) continue;
      const uint16_t swappedFrequency = frequency[slot];
      frequency[slot] = frequency[later];
      frequency[later] = swappedFrequency;
      const uint16_t swappedSymbol = symbols_[slot];
      symbols_[slot] = symbols_[later];
      symbols_[later] = swappedSymbol;
    }
  }
  for (unsigned slot = symbolCount_; slot-- > 0;) {
    cumulative_[slot] = static_cast<uint16_t>(cumulative_[slot + 1] + frequency[slot]);
  }
}

}  // namespace cab
