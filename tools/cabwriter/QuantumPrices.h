// The Quantum encoder's view of its adaptive models: where each symbol sits in its model's table, and
// what each literal and match would cost in bits with the models as they stand, priced again only
// where a model changed.
#pragma once

#include "QuantumFormat.h"
#include "QuantumModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace cabwriter {

// The longest match: the last length slot's base with no extra bits.
constexpr uint32_t QUANTUM_MAX_MATCH =
    cab::QUANTUM_SHORTEST_CODED_LENGTH + cab::QUANTUM_LENGTH_BASE[cab::QUANTUM_LENGTH_SYMBOLS - 1];

// Where each symbol of a model sits in its table, so that coding a symbol needs no scan, and which
// symbols' frequencies have changed since their prices were last taken: coding a symbol changes its
// own frequency only, while a rescale changes them all. Only a rescale reorders the table, and a
// rescale is the one update that lowers the total.
class CSlotIndex {
 public:
  void Refresh(const cab::CQuantumModel& model) {
    for (unsigned slot = 0; slot < model.SymbolCount(); ++slot)
      slotOf_[Key(model.SymbolAt(slot))] = static_cast<uint8_t>(slot);
    touched_ = ALL_SYMBOLS;
  }
  unsigned SlotOf(unsigned symbol) const { return slotOf_[Key(symbol)]; }

  // Counts one more sighting of the symbol, which sits in the slot, in its model.
  void Count(cab::CQuantumModel& model, unsigned slot, unsigned symbol) {
    const uint32_t total = model.TotalFrequency();
    model.Update(slot);
    touched_ |= uint64_t{1} << Key(symbol);
    if (model.TotalFrequency() < total) Refresh(model);
  }
  // The symbols whose frequencies changed since the last call, as bit (symbol % 64) each.
  uint64_t TakeTouched() {
    const uint64_t touched = touched_;
    touched_ = 0;
    return touched;
  }

 private:
  static constexpr uint64_t ALL_SYMBOLS = ~uint64_t{0};
  static_assert(cab::QUANTUM_MAX_MODEL_SYMBOLS == 64, "one bit for each symbol of a model");

  // A model's symbols are consecutive and at most QUANTUM_MAX_MODEL_SYMBOLS of them, from a multiple of it.
  static unsigned Key(unsigned symbol) { return symbol % cab::QUANTUM_MAX_MODEL_SYMBOLS; }

  uint8_t slotOf_[cab::QUANTUM_MAX_MODEL_SYMBOLS] = {};
  uint64_t touched_ = ALL_SYMBOLS;
};

// The models of one stream with their indexes.
struct CEncoderModels {
  cab::CQuantumModels models;
  CSlotIndex selector;
  CSlotIndex literals[cab::QUANTUM_LITERAL_MODELS];
  CSlotIndex positions[cab::QUANTUM_POSITION_MODELS];
  CSlotIndex lengths;

  void Initialize(unsigned windowExponent) {
    models.Initialize(windowExponent);
    RefreshIndexes();
  }

  // Indexes the models afresh, every symbol's price to be taken again.
  void RefreshIndexes() {
    selector.Refresh(models.selector);
    for (unsigned model = 0; model < cab::QUANTUM_LITERAL_MODELS; ++model)
      literals[model].Refresh(models.literals[model]);
    for (unsigned model = 0; model < cab::QUANTUM_POSITION_MODELS; ++model)
      positions[model].Refresh(models.positions[model]);
    lengths.Refresh(models.lengths);
  }
};

// Price of a choice in 1/PRICE_UNIT bits: what the arithmetic coder spends on a symbol of frequency f
// in a model of total t is log2(t / f), and a raw extra bit is one bit.
constexpr uint32_t PRICE_UNIT = 64;
constexpr uint32_t NO_PRICE = UINT32_MAX / 4;

// What each literal and match would cost with the models in one state. The selector's share is kept
// apart, so that only the models that changed need pricing again. A literal's price is kept as the
// log of its model's total less the log of its frequency, so that only the literals coded since the
// last pricing need a new one, not all 256, while the stretches are short.
struct CPrices {
  uint32_t selector[cab::QUANTUM_SELECTOR_SYMBOLS];
  uint32_t literalBase[cab::QUANTUM_LITERAL_MODELS];         // the selector's share and the log of the model's total
  uint32_t literalFrequency[256];                            // the log of the literal's frequency
  uint32_t shortMatch[cab::QUANTUM_SHORT_POSITION_SLOTS];    // selector 4, length 3: position and extra bits
  uint32_t mediumMatch[cab::QUANTUM_MEDIUM_POSITION_SLOTS];  // selector 5, length 4
  uint32_t longMatch[cab::QUANTUM_MAX_POSITION_SLOTS];       // selector 6, length 5 and more
  uint32_t longLength[QUANTUM_MAX_MATCH + 1];                // the length symbol and its extra bits
  unsigned shortSlots;
  unsigned mediumSlots;

  uint32_t Literal(uint8_t byte) const { return literalBase[byte >> 6u] - literalFrequency[byte]; }
  // Lengths 3 and 4, which only some positions can have.
  uint32_t ShortMatchPrice(uint32_t length, unsigned slot) const {
    if (length == 3) return slot < shortSlots ? selector[4] + shortMatch[slot] : NO_PRICE;
    return slot < mediumSlots ? selector[5] + mediumMatch[slot] : NO_PRICE;
  }
  // Without the length's own price.
  uint32_t LongMatchPrice(unsigned slot) const { return selector[6] + longMatch[slot]; }
  uint32_t Match(uint32_t length, unsigned slot) const {
    return length < cab::QUANTUM_SHORTEST_CODED_LENGTH ? ShortMatchPrice(length, slot)
                                                       : LongMatchPrice(slot) + longLength[length];
  }
};

class CPriceTable {
 public:
  CPriceTable() : scaledLog2_(cab::QUANTUM_MODEL_TOTAL_LIMIT + 1) {
    for (size_t value = 1; value < scaledLog2_.size(); ++value) {
      scaledLog2_[value] = static_cast<uint32_t>(std::lround(std::log2(static_cast<double>(value)) * PRICE_UNIT));
    }
  }

  // Prices again the models that changed since the last call.
  void Price(CEncoderModels& coding, CPrices& prices) const {
    const cab::CQuantumModels& models = coding.models;
    if (coding.selector.TakeTouched() != 0) PriceModel(models.selector, 0, prices.selector);
    for (unsigned model = 0; model < cab::QUANTUM_LITERAL_MODELS; ++model) {
      const cab::CQuantumModel& literals = models.literals[model];
      for (uint64_t touched = coding.literals[model].TakeTouched(); touched != 0; touched &= touched - 1) {
        const unsigned symbol = model * cab::QUANTUM_LITERAL_SYMBOLS + static_cast<unsigned>(__builtin_ctzll(touched));
        prices.literalFrequency[symbol] = scaledLog2_[Frequency(literals, coding.literals[model].SlotOf(symbol))];
      }
      prices.literalBase[model] = prices.selector[model] + scaledLog2_[literals.TotalFrequency()];
    }
    prices.shortSlots = models.positions[0].SymbolCount();
    prices.mediumSlots = models.positions[1].SymbolCount();
    if (coding.positions[0].TakeTouched() != 0) PricePositions(models.positions[0], prices.shortMatch);
    if (coding.positions[1].TakeTouched() != 0) PricePositions(models.positions[1], prices.mediumMatch);
    if (coding.positions[2].TakeTouched() != 0) PricePositions(models.positions[2], prices.longMatch);
    if (coding.lengths.TakeTouched() != 0) PriceLengths(models.lengths, prices.longLength);
  }

 private:
  static uint32_t Frequency(const cab::CQuantumModel& model, unsigned slot) {
    return model.CumulativeAt(slot) - model.CumulativeAt(slot + 1);
  }

  // Prices of every symbol of the model, indexed by symbol minus firstSymbol.
  void PriceModel(const cab::CQuantumModel& model, unsigned firstSymbol, uint32_t* prices) const {
    const uint32_t total = scaledLog2_[model.TotalFrequency()];
    for (unsigned slot = 0; slot < model.SymbolCount(); ++slot) {
      prices[model.SymbolAt(slot) - firstSymbol] = total - scaledLog2_[Frequency(model, slot)];
    }
  }

  void PricePositions(const cab::CQuantumModel& positions, uint32_t* prices) const {
    PriceModel(positions, 0, prices);
    for (unsigned slot = 0; slot < positions.SymbolCount(); ++slot) {
      prices[slot] += cab::QUANTUM_POSITION_EXTRA_BITS[slot] * PRICE_UNIT;
    }
  }

  // Each coded length from its slot's base up to the next slot's.
  void PriceLengths(const cab::CQuantumModel& lengths, uint32_t* prices) const {
    uint32_t symbol[cab::QUANTUM_LENGTH_SYMBOLS];
    PriceModel(lengths, 0, symbol);
    for (unsigned slot = 0; slot < cab::QUANTUM_LENGTH_SYMBOLS; ++slot) {
      const uint32_t first = cab::QUANTUM_SHORTEST_CODED_LENGTH + cab::QUANTUM_LENGTH_BASE[slot];
      const uint32_t last = slot + 1 < cab::QUANTUM_LENGTH_SYMBOLS
                                ? cab::QUANTUM_SHORTEST_CODED_LENGTH + cab::QUANTUM_LENGTH_BASE[slot + 1] - 1
                                : QUANTUM_MAX_MATCH;
      const uint32_t price = symbol[slot] + cab::QUANTUM_LENGTH_EXTRA_BITS[slot] * PRICE_UNIT;
      std::fill(prices + first, prices + last + 1, price);
    }
  }

  std::vector<uint32_t> scaledLog2_;
};

}  // namespace cabwriter
