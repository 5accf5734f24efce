// Adaptive frequency model of the Quantum method: symbols kept in a table ordered by how often they
// have been seen lately, each table slot with the summed frequency of itself and every later slot.
#pragma once

#include "QuantumFormat.h"

#include <cstdint>
#include <cstring>

namespace cab {

constexpr unsigned QUANTUM_MAX_MODEL_SYMBOLS = 64;
// A model whose total frequency grows past this is rescaled, so no symbol is decoded with a larger one.
constexpr uint32_t QUANTUM_MODEL_TOTAL_LIMIT = 3800;
// What one sighting of a symbol adds to its frequency.
constexpr uint16_t QUANTUM_FREQUENCY_STEP = 8;

// The rescale of a table of symbolCount slots whose total grew past the limit: the summed frequencies
// halved, or every few rescales the table rebuilt most frequent first. The decoder keeps its tables in
// a layout of its own and steps them with this same function.
void RescaleQuantumTable(uint16_t* cumulative, uint8_t* symbols, unsigned symbolCount, unsigned& rescalesUntilRebuild);

class CQuantumModel {
 public:
  // Every symbol starts with frequency 1, in symbol order from firstSymbol on.
  void Initialize(unsigned firstSymbol, unsigned symbolCount);

  unsigned SymbolCount() const { return symbolCount_; }
  uint32_t TotalFrequency() const { return cumulative_[0]; }
  // Summed frequency of table slot index and every later slot; slot SymbolCount() sums to 0.
  uint32_t CumulativeAt(unsigned index) const { return cumulative_[index]; }
  unsigned SymbolAt(unsigned index) const { return symbols_[index]; }
  // How many more rescales halve the table before one rebuilds it.
  unsigned RescalesUntilRebuild() const { return rescalesUntilRebuild_; }
  // The slot whose frequency range [CumulativeAt(slot + 1), CumulativeAt(slot)) holds target;
  // target must be below TotalFrequency().
  unsigned FindSlot(uint32_t target) const {
    unsigned slot = 0;
    while (cumulative_[slot + 1] > target) ++slot;
    return slot;
  }

  // Counts one more sighting of the symbol in the slot, rescaling or rebuilding the table when the
  // total grows past its limit.
  void Update(unsigned slot) {
    // Eight sums at a time: a loop ending exactly at the slot cost a mispredicted branch on nearly every
    // symbol, and most symbols lie in the first eight slots. Every sum stays below 2^15, so the lanes
    // may be compared as signed.
    typedef int16_t CLanes __attribute__((vector_size(16)));
    const CLanes step = {QUANTUM_FREQUENCY_STEP, QUANTUM_FREQUENCY_STEP, QUANTUM_FREQUENCY_STEP,
                         QUANTUM_FREQUENCY_STEP, QUANTUM_FREQUENCY_STEP, QUANTUM_FREQUENCY_STEP,
                         QUANTUM_FREQUENCY_STEP, QUANTUM_FREQUENCY_STEP};
    const CLanes last = CLanes{} + static_cast<int16_t>(slot);
    CLanes index = {0, 1, 2, 3, 4, 5, 6, 7};
    for (unsigned first = 0; first <= slot; first += UPDATE_LANES, index += static_cast<int16_t>(UPDATE_LANES)) {
      CLanes sums;
      std::memcpy(&sums, cumulative_ + first, sizeof sums);
      sums += (index <= last) & step;
      std::memcpy(cumulative_ + first, &sums, sizeof sums);
    }
    if (cumulative_[0] > QUANTUM_MODEL_TOTAL_LIMIT) {
      RescaleQuantumTable(cumulative_, symbols_, symbolCount_, rescalesUntilRebuild_);
    }
  }

 private:
  static constexpr unsigned UPDATE_LANES = 8;
  static_assert(QUANTUM_MAX_MODEL_SYMBOLS % UPDATE_LANES == 0, "the last lanes an update touches lie in the table");

  uint16_t cumulative_[QUANTUM_MAX_MODEL_SYMBOLS + 1] = {};
  uint8_t symbols_[QUANTUM_MAX_MODEL_SYMBOLS] = {};  // every model's symbols are below 256
  unsigned symbolCount_ = 0;
  unsigned rescalesUntilRebuild_ = 0;
};

// The models of one stream, as the encoder and the decoder step them alike.
struct CQuantumModels {
  CQuantumModel selector;
  CQuantumModel literals[QUANTUM_LITERAL_MODELS];
  CQuantumModel positions[QUANTUM_POSITION_MODELS];  // for selectors 4, 5 and 6
  CQuantumModel lengths;

  // Fresh models for a window of 2^windowExponent bytes: the position models hold only the slots
  // whose base offsets the window can reach.
  void Initialize(unsigned windowExponent);
};

}  // namespace cab
