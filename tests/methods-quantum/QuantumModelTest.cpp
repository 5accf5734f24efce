// The adaptive model of the Quantum method, stepped by hand from the public description of the format:
// every symbol starts with frequency 1 and the model with time-to-reorder 4; each coded symbol adds 8
// to the cumulative frequencies up to its own; a total above 3800 decrements time-to-reorder and halves
// the cumulative frequencies from the last (each kept above the next), or, when time-to-reorder runs
// out, rebuilds the table sorted by the symbols' halved frequencies and sets time-to-reorder to 50.
#include "QuantumDecodingModel.h"
#include "QuantumModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cab {
namespace {

std::vector<uint32_t> Cumulative(const CQuantumModel& model) {
  std::vector<uint32_t> values;
  for (unsigned slot = 0; slot <= model.SymbolCount(); ++slot) values.push_back(model.CumulativeAt(slot));
  return values;
}

void UpdateTimes(CQuantumModel& model, unsigned slot, unsigned times) {
  for (unsigned i = 0; i < times; ++i) model.Update(slot);
}

TEST(QuantumModel, ACodedSymbolAddsEightUpToItsOwnSlot) {
  CQuantumModel model;
  model.Initialize(0, 7);
  EXPECT_EQ(Cumulative(model), (std::vector<uint32_t>{7, 6, 5, 4, 3, 2, 1, 0}));
  model.Update(3);
  EXPECT_EQ(Cumulative(model), (std::vector<uint32_t>{15, 14, 13, 12, 3, 2, 1, 0}));
  EXPECT_EQ(model.FindSlot(11), 3u);  // [3, 12) is slot 3's range now, [12, 13) slot 2's
  EXPECT_EQ(model.FindSlot(3), 3u);
  EXPECT_EQ(model.FindSlot(12), 2u);
  EXPECT_EQ(model.FindSlot(2), 4u);
}

TEST(QuantumModel, ATotalAbove3800IsHalvedKeepingEverySymbolAtOneOrMore) {
  CQuantumModel model;
  model.Initialize(0, 7);
  UpdateTimes(model, 0, 474);  // 7 + 8 * 474 = 3799: not above the limit
  EXPECT_EQ(model.TotalFrequency(), 3799u);
  model.Update(0);  // 3807: halved from the last slot, 0 and ties raised to one above the next
  EXPECT_EQ(Cumulative(model), (std::vector<uint32_t>{1903, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(QuantumModel, TheFourthRescaleRebuildsSortedAndTheNextFiftyHalve) {
  CQuantumModel model;
  model.Initialize(0, 4);  // symbols 0..3, cumulative 4 3 2 1 0
  // Symbol 3 (slot 3) alone is coded: every cumulative frequency grows by 8 at a time.
  UpdateTimes(model, 3, 475);  // 3804 3803 3802 3801 -> halved: 1903 1902 1901 1900
  EXPECT_EQ(Cumulative(model), (std::vector<uint32_t>{1903, 1902, 1901, 1900, 0}));
  UpdateTimes(model, 3, 238);  // 3807 3806 3805 3804 -> 1905 1904 1903 1902
  EXPECT_EQ(Cumulative(model), (std::vector<uint32_t>{1905, 1904, 1903, 1902, 0}));
  UpdateTimes(model, 3, 237);  // 3801 3800 3799 3798 -> 1902 1901 1900 1899
  EXPECT_EQ(Cumulative(model), (std::vector<uint32_t>{1902, 1901, 1900, 1899, 0}));
  // 3806 3805 3804 3803: frequencies 1 1 1 3803, halved rounding up to 1 1 1 1902, symbol 3 first.
  UpdateTimes(model, 3, 238);
  EXPECT_EQ(model.SymbolAt(0), 3u);
  EXPECT_EQ(Cumulative(model), (std::vector<uint32_t>{1905, 3, 2, 1, 0}));
  // Time-to-reorder is 50 now: the next rescale halves (a rebuild would give 1902 3 2 1).
  UpdateTimes(model, 0, 237);  // 3801 3 2 1 -> 1900 3 2 1
  EXPECT_EQ(Cumulative(model), (std::vector<uint32_t>{1900, 3, 2, 1, 0}));
  EXPECT_EQ(model.SymbolAt(0), 3u);
}

TEST(QuantumModel, StreamModelsHoldThePositionSlotsTheWindowReaches) {
  // Slot 2N is the first whose base offset is 2^N; the three position models stop at 24, 36 and 42.
  const unsigned expected[][3] = {{20, 20, 20}, {24, 32, 32}, {24, 36, 40}, {24, 36, 42}};
  const unsigned exponents[] = {10, 16, 20, 21};
  for (size_t index = 0; index < 4; ++index) {
    CQuantumModels models;
    models.Initialize(exponents[index]);
    for (unsigned model = 0; model < QUANTUM_POSITION_MODELS; ++model) {
      EXPECT_EQ(models.positions[model].SymbolCount(), expected[index][model]) << exponents[index] << " " << model;
    }
    EXPECT_EQ(models.selector.SymbolCount(), 7u);
    EXPECT_EQ(models.lengths.SymbolCount(), 27u);
    EXPECT_EQ(models.literals[3].SymbolAt(0), 192u);
  }
}

// The decoder keeps its own copy of every model in another layout; it must take the same slot, report
// the same range and hold the same table as the shared model after every symbol, through the halving
// rescales, the first rebuild and the later ones (every model here is rescaled over 100 times). The
// targets follow the frequencies, so the rarely seen symbols tie and the rebuilds' exchanges matter.
template <typename TDecodingModel>
void ExpectSameSteps(CQuantumModel& shared, TDecodingModel& decoding, uint32_t seed) {
  ASSERT_EQ(decoding.SymbolCount(), shared.SymbolCount());
  uint32_t state = seed;
  for (unsigned step = 0; step < 30000; ++step) {
    state = state * 1103515245u + 12345u;
    const uint32_t target = (state >> 8) % shared.TotalFrequency();
    const unsigned slot = shared.FindSlot(target);
    const CQuantumSymbolRange expected{shared.CumulativeAt(slot), shared.CumulativeAt(slot + 1), shared.SymbolAt(slot)};
    shared.Update(slot);
    const CQuantumSymbolRange taken = decoding.Take(target);
    ASSERT_EQ(taken.upper, expected.upper) << "step " << step;
    ASSERT_EQ(taken.lower, expected.lower) << "step " << step;
    ASSERT_EQ(taken.symbol, expected.symbol) << "step " << step;
    for (unsigned index = 0; index <= shared.SymbolCount(); ++index) {
      ASSERT_EQ(decoding.CumulativeAt(index), shared.CumulativeAt(index)) << "step " << step << " slot " << index;
    }
    for (unsigned index = 0; index < shared.SymbolCount(); ++index) {
      ASSERT_EQ(decoding.SymbolAt(index), shared.SymbolAt(index)) << "step " << step << " slot " << index;
    }
  }
}

TEST(QuantumDecodingModel, StepsAsTheSharedModelDoesForEveryModelOfEveryWindow) {
  for (unsigned exponent : {10u, 15u, 21u}) {
    SCOPED_TRACE("window 2^" + std::to_string(exponent));
    CQuantumModels shared;
    shared.Initialize(exponent);
    CQuantumDecodingModels decoding;
    decoding.Initialize(exponent);
    ExpectSameSteps(shared.selector, decoding.selector, exponent);
    ExpectSameSteps(shared.literals[0], decoding.literals[0], exponent + 1);
    ExpectSameSteps(shared.literals[3], decoding.literals[3], exponent + 2);
    ExpectSameSteps(shared.positions[0], decoding.positionsOf3, exponent + 3);
    ExpectSameSteps(shared.positions[1], decoding.positionsOf4, exponent + 4);
    ExpectSameSteps(shared.positions[2], decoding.positionsOfLonger, exponent + 5);
    ExpectSameSteps(shared.lengths, decoding.lengths, exponent + 6);
  }
}

// The selector's model finds its slot from the coder's dividend and range instead of their quotient.
// At model states along a stream (through rescales), for every range a coder holds after its shifts
// (2^14 + 1 to 2^16), the offsets on either side of each slot's bound and the one where the dividend
// equals the bound times the range: both ways take the same symbol and leave the same table.
void ExpectSameTakes(const CQuantumDecodingModel<8>& model, uint32_t range, uint32_t offset) {
  const uint32_t dividend = (offset + 1) * model.TotalFrequency() - 1;
  auto byDividend = model;
  auto byQuotient = model;
  const CQuantumSymbolRange taken = byDividend.TakeByDividend(dividend, range);
  const CQuantumSymbolRange expected = byQuotient.Take(dividend / range);
  ASSERT_EQ(taken.symbol, expected.symbol) << "range " << range << " offset " << offset;
  ASSERT_EQ(taken.upper, expected.upper) << "range " << range << " offset " << offset;
  ASSERT_EQ(taken.lower, expected.lower) << "range " << range << " offset " << offset;
  for (unsigned slot = 0; slot <= byDividend.SymbolCount(); ++slot) {
    ASSERT_EQ(byDividend.CumulativeAt(slot), byQuotient.CumulativeAt(slot)) << "slot " << slot;
  }
}

TEST(QuantumDecodingModel, SelectorTakesFromTheDividendWhatItTakesFromTheQuotient) {
  CQuantumDecodingModels decoding;
  decoding.Initialize(21);
  uint32_t state = 7;
  for (unsigned stretch = 0; stretch < 4; ++stretch) {
    for (unsigned step = 0; step < 700; ++step) {
      state = state * 1103515245u + 12345u;
      decoding.selector.Take((state >> 8) % decoding.selector.TotalFrequency());
    }
    const CQuantumDecodingModel<8>& model = decoding.selector;
    for (uint32_t range = 0x4001; range <= 0x10000; ++range) {
      for (unsigned slot = 1; slot < model.SymbolCount(); ++slot) {
        const uint32_t bound = model.CumulativeAt(slot) * range / model.TotalFrequency();
        for (uint32_t offset : {bound - 1, bound, bound + 1}) ExpectSameTakes(model, range, offset);
      }
    }
  }
}

}  // namespace
}  // namespace cab
