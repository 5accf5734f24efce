// The Quantum encoder prices again only the symbols whose frequencies changed since the last pricing.
// A symbol it forgets keeps a stale price: every cabinet still decodes, and the parse merely grows a
// little worse, which no round trip or size comparison shows. So the prices kept up to date this way
// are compared with prices taken afresh from the same models.
#include "QuantumPrices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace writertest {
namespace {

using cabwriter::CEncoderModels;
using cabwriter::CPrices;
using cabwriter::CPriceTable;
using cabwriter::CSlotIndex;

void Count(cab::CQuantumModel& model, CSlotIndex& index, unsigned symbol) {
  index.Count(model, index.SlotOf(symbol), symbol);
}

// Prices of every literal and of every match length at every position slot, through the same look-ups
// the parse makes.
void ExpectSamePrices(const CPrices& kept, const CPrices& fresh, unsigned positionSlots, unsigned step) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    ASSERT_EQ(kept.Literal(static_cast<uint8_t>(byte)), fresh.Literal(static_cast<uint8_t>(byte)))
        << "literal " << byte << " after " << step << " symbols";
  }
  for (uint32_t length = 3; length <= cabwriter::QUANTUM_MAX_MATCH; ++length) {
    for (unsigned slot = 0; slot < positionSlots; ++slot) {
      ASSERT_EQ(kept.Match(length, slot), fresh.Match(length, slot))
          << "length " << length << ", position slot " << slot << " after " << step << " symbols";
    }
  }
}

// A stream of symbols skewed towards a few of each model, so that the tables rescale, are rebuilt and
// reorder many times, priced at irregular intervals as the parse's stretches end.
TEST(QuantumPrices, KeptPricesEqualPricesTakenAfresh) {
  for (const unsigned windowExponent : {10u, 21u}) {
    CEncoderModels models;
    models.Initialize(windowExponent);
    const CPriceTable table;
    CPrices kept = {};
    table.Price(models, kept);
    std::mt19937 random(windowExponent);
    std::geometric_distribution<unsigned> skewed(0.15);
    unsigned nextPricing = 1;
    for (unsigned step = 1; step <= 60000; ++step) {
      const unsigned selector = std::min(skewed(random), 6u);
      Count(models.models.selector, models.selector, selector);
      if (selector < cab::QUANTUM_LITERAL_MODELS) {
        const unsigned literal = selector * 64 + std::min(skewed(random), 63u);
        Count(models.models.literals[selector], models.literals[selector], literal);
      } else {
        const unsigned model = selector - cab::QUANTUM_FIRST_MATCH_SELECTOR;
        cab::CQuantumModel& positions = models.models.positions[model];
        Count(positions, models.positions[model], std::min(skewed(random), positions.SymbolCount() - 1));
        if (selector == 6) Count(models.models.lengths, models.lengths, std::min(skewed(random), 26u));
      }
      if (step != nextPricing) continue;
      nextPricing += 1 + static_cast<unsigned>(random() % 200);
      table.Price(models, kept);
      CEncoderModels afresh = models;
      afresh.RefreshIndexes();
      CPrices fresh = {};
      table.Price(afresh, fresh);
      ExpectSamePrices(kept, fresh, models.models.positions[2].SymbolCount(), step);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace writertest
