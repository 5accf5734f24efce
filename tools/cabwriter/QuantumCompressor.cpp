// Quantum as cabinets store it: every cabinet block is coded on its own by the arithmetic coder, which
// starts afresh at each block, while the adaptive models and the window carry on through the folder.
// The models are the decoder's own model class, so both sides adapt in exactly the same steps.
// Matches stay within the block being coded and may reach back through the window. The parse is
// chosen by price: over a stretch of bytes, the cheapest sequence of literals and matches, each priced
// in bits from the models' frequencies at the stretch's start.
#include "BlockCompressor.h"
#include "QuantumFormat.h"
#include "LzxMatchFinder.h"
#include "QuantumModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace cabwriter {

namespace {

// Selector 4 carries the shortest match; the longest is the last length slot's base with no extra bits.
constexpr uint32_t QUANTUM_MIN_MATCH = 3;
constexpr uint32_t QUANTUM_MAX_MATCH =
    cab::QUANTUM_SHORTEST_CODED_LENGTH + cab::QUANTUM_LENGTH_BASE[cab::QUANTUM_LENGTH_SYMBOLS - 1];

// The slot whose base is the largest one not above value.
template <typename Base, size_t Count>
unsigned SlotBelow(const Base (&bases)[Count], uint32_t value) {
  return static_cast<unsigned>(std::upper_bound(bases, bases + Count, value) - bases - 1);
}

unsigned SlotOf(const cab::CQuantumModel& model, unsigned symbol) {
  unsigned slot = 0;
  while (model.SymbolAt(slot) != symbol) ++slot;
  return slot;
}

// The arithmetic coder the decoder mirrors: a 16-bit interval, shifted out a bit at a time, with the
// straddling middle case (low 01..., high 10...) counted and resolved by the next settled bit.
// The decoder reads extra bits from the same stream while its code register holds the next 16 coder
// bits, so an extra bit sent after the coder has shifted S times sits just before coder bit 16 + S.
class CArithmeticEncoder {
 public:
  void Encode(cab::CQuantumModel& model, unsigned symbol) {
    const unsigned slot = SlotOf(model, symbol);
    const uint32_t range = high_ - low_ + 1;
    const uint32_t total = model.TotalFrequency();
    high_ = low_ + Scale(model.CumulativeAt(slot), range, total) - 1;
    low_ = low_ + Scale(model.CumulativeAt(slot + 1), range, total);
    model.Update(slot);
    for (;;) {
      if (((low_ ^ high_) & 0x8000) == 0) {
        PutSettledBit(high_ >> 15);
      } else if ((low_ & 0x4000) != 0 && (high_ & 0x4000) == 0) {
        ++straddling_;
        low_ &= 0x3FFF;
        high_ |= 0x4000;
      } else {
        break;
      }
      low_ = (low_ << 1) & 0xFFFF;
      high_ = ((high_ << 1) | 1) & 0xFFFF;
      ++shifts_;
    }
  }

  void PutRawBits(uint32_t value, unsigned count) {
    if (count > 0) raw_.push_back({16 + shifts_, value, count});
  }

  // Ends the block where every reader expects it. Two bits pick a value inside the final interval
  // whatever follows them; then come 16 zero bits, which the decoder's code register has loaded by
  // the time it takes the last symbol's bits, and zero bits to the byte. A block so ended is
  // ceil((c + 2) / 8) bytes long, c being the bits the decoder takes: its register's first 16, every
  // bit shifted in after them, and the raw extra bits.
  std::string Finish() {
    ++straddling_;
    PutSettledBit((low_ & 0x4000) != 0 ? 1 : 0);
    const uint64_t coderBitsToSend = shifts_ + 2 + CODE_REGISTER_BITS;
    std::string out;
    uint8_t byte = 0;
    unsigned filled = 0;
    auto put = [&](uint8_t bit) {
      byte = static_cast<uint8_t>(byte << 1 | bit);
      if (++filled == 8) {
        out += static_cast<char>(byte);
        filled = 0;
        byte = 0;
      }
    };
    size_t raw = 0;
    for (uint64_t index = 0; index < coderBitsToSend; ++index) {
      for (; raw < raw_.size() && raw_[raw].before == index; ++raw) {
        for (unsigned bit = raw_[raw].count; bit-- > 0;) put(static_cast<uint8_t>((raw_[raw].value >> bit) & 1));
      }
      put(index < coderBits_.size() ? coderBits_[index] : 0);
    }
    while (filled != 0) put(0);
    return out;
  }

 private:
  static constexpr uint64_t CODE_REGISTER_BITS = 16;

  // Extra bits sent together, most significant first: a push per value, not per bit.
  struct CRawBits {
    uint64_t before;  // index of the coder bit they precede
    uint32_t value;
    unsigned count;
  };

  static uint32_t Scale(uint32_t frequency, uint32_t range, uint32_t total) {
    return static_cast<uint32_t>(uint64_t{frequency} * range / total);
  }
  void PutSettledBit(uint32_t bit) {
    coderBits_.push_back(static_cast<uint8_t>(bit));
    for (; straddling_ > 0; --straddling_) coderBits_.push_back(static_cast<uint8_t>(bit ^ 1));
  }

  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFF;
  unsigned straddling_ = 0;
  uint64_t shifts_ = 0;
  std::vector<uint8_t> coderBits_;
  std::vector<CRawBits> raw_;
};

unsigned PositionSlot(uint32_t distance) {
  const uint32_t offset = distance - 1;
  if (offset < 4) return offset;
  const auto top = static_cast<unsigned>(31 - __builtin_clz(offset));
  return 2 * top + ((offset >> (top - 1)) & 1);
}

void CodeLiteral(CArithmeticEncoder& coder, cab::CQuantumModels& models, uint8_t byte) {
  coder.Encode(models.selector, byte >> 6u);
  coder.Encode(models.literals[byte >> 6u], byte);
}

// Lengths 3 and 4 have selectors of their own, whose position models reach less far; the parse
// offers them only for positions they can carry.
void CodeMatch(CArithmeticEncoder& coder, cab::CQuantumModels& models, uint32_t length, uint32_t distance) {
  const unsigned selector = length == 3 ? 4 : length == 4 ? 5 : 6;
  coder.Encode(models.selector, selector);
  if (selector == 6) {
    const uint32_t coded = length - cab::QUANTUM_SHORTEST_CODED_LENGTH;
    const unsigned slot = SlotBelow(cab::QUANTUM_LENGTH_BASE, coded);
    coder.Encode(models.lengths, slot);
    coder.PutRawBits(coded - cab::QUANTUM_LENGTH_BASE[slot], cab::QUANTUM_LENGTH_EXTRA_BITS[slot]);
  }
  const unsigned slot = PositionSlot(distance);
  coder.Encode(models.positions[selector - cab::QUANTUM_FIRST_MATCH_SELECTOR], slot);
  coder.PutRawBits(distance - 1 - cab::QUANTUM_POSITION_BASE[slot], cab::QUANTUM_POSITION_EXTRA_BITS[slot]);
}

// Price of a choice in 1/PRICE_UNIT bits: what the arithmetic coder spends on a symbol of frequency f
// in a model of total t is log2(t / f), and a raw extra bit is one bit.
constexpr uint32_t PRICE_UNIT = 64;
constexpr uint32_t NO_PRICE = UINT32_MAX / 4;

// What each literal and match would cost with the models in one state.
struct CPrices {
  uint32_t literal[256];
  uint32_t shortMatch[cab::QUANTUM_SHORT_POSITION_SLOTS];    // selector 4, length 3, by position slot
  uint32_t mediumMatch[cab::QUANTUM_MEDIUM_POSITION_SLOTS];  // selector 5, length 4
  uint32_t longMatch[cab::QUANTUM_MAX_POSITION_SLOTS];       // selector 6 and the position, length 5 and more
  uint32_t longLength[QUANTUM_MAX_MATCH + 1];                // the length symbol and its extra bits
  unsigned shortSlots;
  unsigned mediumSlots;

  // Lengths 3 and 4, which only some positions can have.
  uint32_t ShortMatchPrice(uint32_t length, unsigned slot) const {
    if (length == 3) return slot < shortSlots ? shortMatch[slot] : NO_PRICE;
    return slot < mediumSlots ? mediumMatch[slot] : NO_PRICE;
  }
};

class CPriceTable {
 public:
  CPriceTable() : scaledLog2_(cab::QUANTUM_MODEL_TOTAL_LIMIT + 1) {
    for (size_t value = 1; value < scaledLog2_.size(); ++value) {
      scaledLog2_[value] = static_cast<uint32_t>(std::lround(std::log2(static_cast<double>(value)) * PRICE_UNIT));
    }
  }

  void Price(const cab::CQuantumModels& models, CPrices& prices) const {
    uint32_t selector[cab::QUANTUM_SELECTOR_SYMBOLS];
    PriceModel(models.selector, 0, selector);
    uint32_t literal[cab::QUANTUM_LITERAL_SYMBOLS];
    for (unsigned model = 0; model < cab::QUANTUM_LITERAL_MODELS; ++model) {
      PriceModel(models.literals[model], model * cab::QUANTUM_LITERAL_SYMBOLS, literal);
      for (unsigned symbol = 0; symbol < cab::QUANTUM_LITERAL_SYMBOLS; ++symbol) {
        prices.literal[model * cab::QUANTUM_LITERAL_SYMBOLS + symbol] = selector[model] + literal[symbol];
      }
    }
    prices.shortSlots = models.positions[0].SymbolCount();
    prices.mediumSlots = models.positions[1].SymbolCount();
    PriceMatches(models.positions[0], selector[4], prices.shortMatch);
    PriceMatches(models.positions[1], selector[5], prices.mediumMatch);
    PriceMatches(models.positions[2], selector[6], prices.longMatch);
    uint32_t length[cab::QUANTUM_LENGTH_SYMBOLS];
    PriceModel(models.lengths, 0, length);
    for (uint32_t matchLength = cab::QUANTUM_SHORTEST_CODED_LENGTH; matchLength <= QUANTUM_MAX_MATCH; ++matchLength) {
      const unsigned slot = SlotBelow(cab::QUANTUM_LENGTH_BASE, matchLength - cab::QUANTUM_SHORTEST_CODED_LENGTH);
      prices.longLength[matchLength] = length[slot] + cab::QUANTUM_LENGTH_EXTRA_BITS[slot] * PRICE_UNIT;
    }
  }

 private:
  // Prices of every symbol of the model, indexed by symbol minus firstSymbol.
  void PriceModel(const cab::CQuantumModel& model, unsigned firstSymbol, uint32_t* prices) const {
    const uint32_t total = scaledLog2_[model.TotalFrequency()];
    for (unsigned slot = 0; slot < model.SymbolCount(); ++slot) {
      const uint32_t frequency = model.CumulativeAt(slot) - model.CumulativeAt(slot + 1);
      prices[model.SymbolAt(slot) - firstSymbol] = total - scaledLog2_[frequency];
    }
  }

  void PriceMatches(const cab::CQuantumModel& positions, uint32_t selectorPrice, uint32_t* prices) const {
    PriceModel(positions, 0, prices);
    for (unsigned slot = 0; slot < positions.SymbolCount(); ++slot) {
      prices[slot] += selectorPrice + cab::QUANTUM_POSITION_EXTRA_BITS[slot] * PRICE_UNIT;
    }
  }

  std::vector<uint32_t> scaledLog2_;
};

// How hard each level looks: a match at least search.niceLength long is taken as soon as it is found,
// ending the stretch parsed before it; search.ways bounds the candidates one search tries; and the
// positions such a match covers after its first insertedPerMatch are recorded for later searches only
// when that is 0.
struct CQuantumEffort {
  CLzxSearchDepth search;
  uint32_t insertedPerMatch;
};

CQuantumEffort EffortFor(CompressionLevel level) {
  switch (level) {
    case CompressionLevel::Fast:
      return {{4, 32, 0}, 4};
    case CompressionLevel::Default:
      return {{16, 64, 0}, 0};
    case CompressionLevel::Best:
      return {{16, 128, 2}, 0};
  }
  return {{16, 64, 0}, 0};
}

class CQuantumCompressor final : public CBlockCompressor {
 public:
  CQuantumCompressor(unsigned windowExponent, CQuantumEffort effort)
      : windowExponent_(windowExponent),
        niceLength_(effort.search.niceLength),
        insertedPerMatch_(effort.insertedPerMatch),
        finder_(windowExponent, effort.search),
        steps_(SEGMENT + 1) {
    Reset();
  }

  void Reset() override {
    finder_.Reset();
    models_.Initialize(windowExponent_);
  }

  std::string CompressBlock(const uint8_t* data, size_t size) override {
    const uint32_t start = finder_.End();
    finder_.Append(data, size);
    const uint32_t end = finder_.End();
    CArithmeticEncoder coder;
    for (uint32_t position = start; position < end;) position = CompressSegment(coder, position, end);
    return coder.Finish();
  }

 private:
  static constexpr uint32_t SEGMENT = 4096;

  struct CStep {
    uint32_t price;
    uint32_t length;  // of the step arriving here: 1 for a literal
    uint32_t distance;
  };

  // Parses one stretch by price and codes it; returns where the next one starts. The prices are those
  // of the models at the stretch's start: parsing again with the prices the models reach at its end
  // gained less than a search a few nodes deeper, for the same time.
  uint32_t CompressSegment(CArithmeticEncoder& coder, uint32_t position, uint32_t end) {
    const uint32_t parsed = FindCandidates(position, std::min(SEGMENT, end - position));
    table_.Price(models_, prices_);
    Parse(position, parsed);
    CodeParse(coder, position, parsed);
    if (nice_.length == 0) return position + parsed;
    CodeMatch(coder, models_, nice_.length, nice_.offset);
    const uint32_t next = position + parsed + nice_.length;
    if (insertedPerMatch_ == 0)
      finder_.InsertUntil(next);
    else
      finder_.InsertFirstUntil(next, 1 + insertedPerMatch_);
    return next;
  }

  // Collects the matches at each position of the stretch, up to the first one at least niceLength_
  // long (kept in nice_); returns the length of the stretch to parse.
  uint32_t FindCandidates(uint32_t position, uint32_t size) {
    candidates_.clear();
    candidateEnds_.clear();
    nice_ = {0, 0};
    CLzxOccurrence found[CLzxMatchFinder::MAX_OCCURRENCES];
    for (uint32_t index = 0; index < size; ++index) {
      const uint32_t at = position + index;
      finder_.InsertUntil(at);
      const uint32_t limit = std::min(QUANTUM_MAX_MATCH, finder_.End() - at);
      const size_t count = finder_.FindAscending(at, limit, QUANTUM_MIN_MATCH, finder_.MaxOffset(at), found);
      if (count > 0 && found[count - 1].length >= niceLength_) {
        nice_ = found[count - 1];
        return index;
      }
      candidates_.insert(candidates_.end(), found, found + count);
      candidateEnds_.push_back(candidates_.size());
    }
    return size;
  }

  // The cheapest way through the stretch: for each position, the cheapest step arriving there.
  void Parse(uint32_t position, uint32_t size) {
    steps_[0] = {0, 0, 0};
    for (uint32_t index = 1; index <= size; ++index) steps_[index] = {NO_PRICE, 0, 0};
    size_t candidate = 0;
    for (uint32_t index = 0; index < size; ++index) {
      Relax(index, 1, 0, prices_.literal[finder_.ByteAt(position + index)]);
      uint32_t length = QUANTUM_MIN_MATCH;
      for (; candidate < candidateEnds_[index]; ++candidate) {
        const CLzxOccurrence match = candidates_[candidate];
        const unsigned slot = PositionSlot(match.offset);
        const uint32_t longest = std::min(match.length, size - index);
        for (; length <= longest && length < cab::QUANTUM_SHORTEST_CODED_LENGTH; ++length) {
          Relax(index, length, match.offset, prices_.ShortMatchPrice(length, slot));
        }
        const uint32_t positionPrice = prices_.longMatch[slot];
        for (; length <= longest; ++length) {
          Relax(index, length, match.offset, positionPrice + prices_.longLength[length]);
        }
      }
    }
  }

  void Relax(uint32_t from, uint32_t length, uint32_t distance, uint32_t price) {
    const uint32_t total = steps_[from].price + price;
    CStep& target = steps_[from + length];
    if (total < target.price) target = {total, length, distance};
  }

  // Codes the parse of the stretch at position that ends after size bytes.
  void CodeParse(CArithmeticEncoder& coder, uint32_t position, uint32_t size) {
    path_.clear();
    for (uint32_t index = size; index > 0; index -= steps_[index].length) path_.push_back(index);
    for (auto step = path_.rbegin(); step != path_.rend(); ++step) {
      const CStep& taken = steps_[*step];
      if (taken.length == 1)
        CodeLiteral(coder, models_, finder_.ByteAt(position + *step - 1));
      else
        CodeMatch(coder, models_, taken.length, taken.distance);
    }
  }

  const unsigned windowExponent_;
  const uint32_t niceLength_;
  const uint32_t insertedPerMatch_;
  CLzxMatchFinder finder_;
  cab::CQuantumModels models_;
  CPriceTable table_;
  CPrices prices_ = {};
  std::vector<CLzxOccurrence> candidates_;
  std::vector<size_t> candidateEnds_;  // for each position of the stretch, where its candidates end
  CLzxOccurrence nice_ = {0, 0};
  std::vector<CStep> steps_;
  std::vector<uint32_t> path_;
};

}  // namespace

std::unique_ptr<CBlockCompressor> CreateQuantumCompressor(unsigned windowExponent, CompressionLevel level) {
  return std::make_unique<CQuantumCompressor>(windowExponent, EffortFor(level));
}

}  // namespace cabwriter
