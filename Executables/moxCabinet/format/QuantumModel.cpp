#include "QuantumModel.h"

namespace cab {
namespace {

constexpr unsigned FIRST_REBUILD_COUNTDOWN = 4;
constexpr unsigned LATER_REBUILD_COUNTDOWN = 50;

unsigned Minimum(unsigned first, unsigned second) { return first < second ? first : second; }

// Each slot's sum is halved but stays above the next one's, so no symbol drops to frequency 0.
void HalveTable(uint16_t* cumulative, unsigned symbolCount) {
  for (unsigned slot = symbolCount; slot-- > 0;) {
    const unsigned halved = cumulative[slot] >> 1;
    const unsigned floor = cumulative[slot + 1] + 1u;
    cumulative[slot] = static_cast<uint16_t>(halved > floor ? halved : floor);
  }
}

// The symbols' own frequencies are halved (rounding up) and the table reordered most frequent first
// by exchanges: each slot in turn takes any later slot's symbol that is strictly more frequent than
// the one it holds, in slot order. Ties therefore keep no stable order, and the decoder must follow
// the encoder's exchanges exactly.
void RebuildTable(uint16_t* cumulative, uint8_t* symbols, unsigned symbolCount) {
  uint16_t frequency[QUANTUM_MAX_MODEL_SYMBOLS];
  for (unsigned slot = 0; slot < symbolCount; ++slot) {
    frequency[slot] = static_cast<uint16_t>((cumulative[slot] - cumulative[slot + 1] + 1) >> 1);
  }
  for (unsigned slot = 0; slot + 1 < symbolCount; ++slot) {
    for (unsigned later = slot + 1; later < symbolCount; ++later) {
      if (frequency[later] <= frequency[slot]) continue;
      const uint16_t held = frequency[slot];
      const uint8_t heldSymbol = symbols[slot];
      frequency[slot] = frequency[later];
      symbols[slot] = symbols[later];
      frequency[later] = held;
      symbols[later] = heldSymbol;
    }
  }
  uint16_t sum = 0;
  for (unsigned slot = symbolCount; slot-- > 0;) {
    sum = static_cast<uint16_t>(sum + frequency[slot]);
    cumulative[slot] = sum;
  }
}

}  // namespace

void RescaleQuantumTable(uint16_t* cumulative, uint8_t* symbols, unsigned symbolCount, unsigned& rescalesUntilRebuild) {
  if (--rescalesUntilRebuild > 0) {
    HalveTable(cumulative, symbolCount);
    return;
  }
  rescalesUntilRebuild = LATER_REBUILD_COUNTDOWN;
  RebuildTable(cumulative, symbols, symbolCount);
}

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
    symbols_[slot] = static_cast<uint8_t>(firstSymbol + slot);
    cumulative_[slot] = static_cast<uint16_t>(symbolCount - slot);
  }
  cumulative_[symbolCount] = 0;
}

}  // namespace cab
