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
#include "QuantumPrices.h"
#include "QuantumScale.h"

#include <algorithm>
#include <array>
#include <vector>

namespace cabwriter {

namespace {

// Selector 4 carries the shortest match.
constexpr uint32_t QUANTUM_MIN_MATCH = 3;

// The length slot of every coded length (the match length less the shortest coded one): the slot
// whose base is the largest not above it, looked up instead of searched for each match.
struct CLengthSlots {
  uint8_t of[QUANTUM_MAX_MATCH - cab::QUANTUM_SHORTEST_CODED_LENGTH + 1];

  constexpr CLengthSlots() : of() {
    unsigned slot = 0;
    for (uint32_t coded = 0; coded < sizeof of; ++coded) {
      while (slot + 1 < cab::QUANTUM_LENGTH_SYMBOLS && cab::QUANTUM_LENGTH_BASE[slot + 1] <= coded) ++slot;
      of[coded] = static_cast<uint8_t>(slot);
    }
  }
};
constexpr CLengthSlots LENGTH_SLOTS;

// Bits most significant first, packed into bytes. They are gathered 32 at a time: the string grows
// by a word instead of by each byte.
class CBitSink {
 public:
  // At most 32 bits; value holds no bits above them.
  void Put(uint32_t value, unsigned count) {
    pending_ = pending_ << count | value;
    pendingBits_ += count;
    if (pendingBits_ >= 32) {
      pendingBits_ -= 32;
      const auto word = static_cast<uint32_t>(pending_ >> pendingBits_);
      const char bytes[4] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16), static_cast<char>(word >> 8),
                             static_cast<char>(word)};
      out_.append(bytes, sizeof bytes);
    }
  }
  // Zero bits up to the next byte boundary; returns the bytes.
  std::string Close() {
    const unsigned padding = (8 - pendingBits_ % 8) % 8;
    pending_ <<= padding;
    pendingBits_ += padding;
    while (pendingBits_ > 0) {
      pendingBits_ -= 8;
      out_ += static_cast<char>(static_cast<uint8_t>(pending_ >> pendingBits_));
    }
    return std::move(out_);
  }

 private:
  uint64_t pending_ = 0;
  unsigned pendingBits_ = 0;  // below 32 between calls
  std::string out_;
};

// The arithmetic coder the decoder mirrors: a 16-bit interval, shifted out a bit at a time, with the
// straddling middle case (low 01..., high 10...) counted and resolved by the next settled bit.
// The decoder reads extra bits from the same stream while its code register holds the next 16 coder
// bits, so an extra bit sent after the coder has shifted S times sits just before coder bit 16 + S;
// it waits until the coder bits before it are settled.
class CArithmeticEncoder {
 public:
  void Encode(cab::CQuantumModel& model, CSlotIndex& index, unsigned symbol) {
    const unsigned slot = index.SlotOf(symbol);
    const uint32_t range = high_ - low_ + 1;
    const uint32_t total = model.TotalFrequency();
    high_ = low_ + Scale(model.CumulativeAt(slot), range, total) - 1;
    low_ = low_ + Scale(model.CumulativeAt(slot + 1), range, total);
    index.Count(model, slot, symbol);
    // The leading bits low and high share are settled; then, while low is 01... and high 10..., the
    // interval straddles the middle. Once it straddles, the leading bits differ again, so nothing more
    // settles until the next symbol.
    const auto settled = static_cast<unsigned>(__builtin_clz((low_ ^ high_) << 16 | 0x8000));
    if (settled > 0) {
      PutSettledBits(high_ >> (16 - settled), settled);
      low_ = (low_ << settled) & 0xFFFF;
      high_ = ((high_ << settled) | ((1u << settled) - 1)) & 0xFFFF;
      shifts_ += settled;
    }
    // Each straddling step drops bit 14 (low 1, high 0) and shifts a 0 into low, a 1 into high,
    // keeping low below and high above the middle; the steps are the leading bits from 14 down that
    // straddle, taken at once. The sentinel bit caps them at 15.
    const uint32_t straddles = low_ & ~high_ & 0x7FFF;
    const auto steps = static_cast<unsigned>(__builtin_clz(~straddles << 17 | 0x10000));
    if (steps > 0) {
      straddling_ += steps;
      low_ = (low_ << steps) & 0x7FFF;
      high_ = ((high_ << steps) | ((1u << steps) - 1) | 0x8000) & 0xFFFF;
      shifts_ += steps;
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
    for (uint64_t zeros = coderBitsToSend - coderBitsSent_; zeros > 0; zeros -= std::min<uint64_t>(zeros, 16)) {
      PutCoderBits(0, static_cast<unsigned>(std::min<uint64_t>(zeros, 16)));
    }
    return sink_.Close();
  }

 private:
  static constexpr uint64_t CODE_REGISTER_BITS = 16;

  // Extra bits sent together, most significant first.
  struct CRawBits {
    uint64_t before;  // index of the coder bit they precede
    uint32_t value;
    unsigned count;
  };

  static uint32_t Scale(uint32_t frequency, uint32_t range, uint32_t total) {
    return QUANTUM_SCALE.Divide(uint64_t{frequency} * range, total);
  }
  // The first settled bit also resolves the straddling bits counted before it, as its opposite.
  void PutSettledBits(uint32_t bits, unsigned count) {
    const uint32_t first = bits >> (count - 1);
    if (straddling_ + count < 32) {
      // Nearly always: all of them in one call, which looks for waiting extra bits once.
      const uint32_t resolved = first != 0 ? 0 : (1u << straddling_) - 1;
      const uint32_t rest = bits & ((1u << (count - 1)) - 1);
      PutCoderBits(((first << straddling_ | resolved) << (count - 1)) | rest, straddling_ + count);
      straddling_ = 0;
      return;
    }
    PutCoderBits(first, 1);
    for (; straddling_ > 0; straddling_ -= std::min(straddling_, 16u)) {
      PutCoderBits(first != 0 ? 0 : 0xFFFF, std::min(straddling_, 16u));
    }
    PutCoderBits(bits, count - 1);
  }
  void PutSettledBit(uint32_t bit) { PutSettledBits(bit, 1); }

  // The low count bits of value, each extra bit waiting for it sent just before its coder bit.
  void PutCoderBits(uint32_t value, unsigned count) {
    while (count > 0) {
      unsigned run = count;
      if (rawSent_ < raw_.size()) {
        const CRawBits& raw = raw_[rawSent_];
        if (raw.before == coderBitsSent_) {
          sink_.Put(raw.value, raw.count);
          if (++rawSent_ == raw_.size()) {
            raw_.clear();
            rawSent_ = 0;
          }
          continue;
        }
        run = static_cast<unsigned>(std::min<uint64_t>(count, raw.before - coderBitsSent_));
      }
      count -= run;
      sink_.Put((value >> count) & ((1u << run) - 1), run);
      coderBitsSent_ += run;
    }
  }

  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFF;
  unsigned straddling_ = 0;
  uint64_t shifts_ = 0;
  uint64_t coderBitsSent_ = 0;
  std::vector<CRawBits> raw_;  // waiting for their coder bit
  size_t rawSent_ = 0;
  CBitSink sink_;
};

unsigned PositionSlot(uint32_t distance) {
  const uint32_t offset = distance - 1;
  if (offset < 4) return offset;
  const auto top = static_cast<unsigned>(31 - __builtin_clz(offset));
  return 2 * top + ((offset >> (top - 1)) & 1);
}

void CodeLiteral(CArithmeticEncoder& coder, CEncoderModels& coding, uint8_t byte) {
  coder.Encode(coding.models.selector, coding.selector, byte >> 6u);
  coder.Encode(coding.models.literals[byte >> 6u], coding.literals[byte >> 6u], byte);
}

// Lengths 3 and 4 have selectors of their own, whose position models reach less far; the parse
// offers them only for positions they can carry.
void CodeMatch(CArithmeticEncoder& coder, CEncoderModels& coding, uint32_t length, uint32_t distance) {
  const unsigned selector = length == 3 ? 4 : length == 4 ? 5 : 6;
  coder.Encode(coding.models.selector, coding.selector, selector);
  if (selector == 6) {
    const uint32_t coded = length - cab::QUANTUM_SHORTEST_CODED_LENGTH;
    const unsigned slot = LENGTH_SLOTS.of[coded];
    coder.Encode(coding.models.lengths, coding.lengths, slot);
    coder.PutRawBits(coded - cab::QUANTUM_LENGTH_BASE[slot], cab::QUANTUM_LENGTH_EXTRA_BITS[slot]);
  }
  const unsigned slot = PositionSlot(distance);
  const unsigned model = selector - cab::QUANTUM_FIRST_MATCH_SELECTOR;
  coder.Encode(coding.models.positions[model], coding.positions[model], slot);
  coder.PutRawBits(distance - 1 - cab::QUANTUM_POSITION_BASE[slot], cab::QUANTUM_POSITION_EXTRA_BITS[slot]);
}

// How hard each level looks: a match at least search.niceLength long is taken as soon as it is found,
// ending the stretch parsed before it; search.ways bounds the candidates one search tries; the
// positions such a match covers after its first insertedPerMatch are recorded for later searches only
// when that is 0; and, unless followLength is 0, the positions inside a match found longer than
// followLength are not searched while at least followLength of it is left: the rest of that match
// stands for their candidates. The parse is either the cheapest way through each stretch, or, lazily,
// one position at a time: the cheapest match there, kept unless one starting a byte later is cheaper,
// which searches only where a choice is made and skips the inside of every match taken.
enum class CParse { Priced, Lazy };

struct CQuantumEffort {
  CLzxSearchDepth search;
  uint32_t insertedPerMatch;
  uint32_t followLength;
  CParse parse;
};

// On CMake's program and modules at 2^21, the default's 12 ways over twice the buckets, stretches ended
// by a 20-byte match and matches followed from 10 bytes cost 1.3 % in size and a sixth of the
// instructions against 16 ways, 32 and 16. Fast's lazy parse searches about half the positions, so it
// affords 8 ways where its priced parse had 4, in about half the instructions.
constexpr CQuantumEffort DEFAULT_EFFORT = {{12, 20, 1}, 0, 10, CParse::Priced};
constexpr CQuantumEffort FAST_EFFORT = {{8, 32, 0}, 4, 0, CParse::Lazy};
// From 2^18 on, five hashed bytes keep a bucket's ways for positions that may make a long match, over
// twice the buckets. There a lazy parse over sixteen ways finds as much as the priced parse over four
// did: on CMake's program and modules 0.07 % smaller at 2^21 and 0.2 % to 0.55 % larger at 2^20 to
// 2^18, in two thirds of the instructions, since it searches only where it chooses, at 22 MiB instead
// of 16. Twelve ways were 0.5 % larger for nearly the same time.
constexpr CQuantumEffort WIDE_DEFAULT_EFFORT = {{16, 64, 1, 5}, 0, 0, CParse::Lazy};
constexpr unsigned WIDE_DEFAULT_FROM = 18;

CQuantumEffort EffortFor(CompressionLevel level, unsigned windowExponent) {
  switch (level) {
    case CompressionLevel::Fast:
      return FAST_EFFORT;
    case CompressionLevel::Default:
      break;
    case CompressionLevel::Best:
      return {{16, 128, 2}, 0, 0, CParse::Priced};
  }
  return windowExponent >= WIDE_DEFAULT_FROM ? WIDE_DEFAULT_EFFORT : DEFAULT_EFFORT;
}

class CQuantumCompressor final : public CBlockCompressor {
 public:
  CQuantumCompressor(unsigned windowExponent, CQuantumEffort effort)
      : windowExponent_(windowExponent),
        niceLength_(effort.search.niceLength),
        insertedPerMatch_(effort.insertedPerMatch),
        followLength_(effort.followLength),
        parse_(effort.parse),
        finder_(windowExponent, effort.search),
        arrival_(SEGMENT + 1),
        stepFrom_(SEGMENT + 1),
        stepDistance_(SEGMENT + 1) {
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
    for (uint32_t position = start; position < end;) {
      position = parse_ == CParse::Lazy ? CompressLazily(coder, position, end) : CompressSegment(coder, position, end);
    }
    return coder.Finish();
  }

 private:
  static constexpr uint32_t SEGMENT = 4096;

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

  // A match chosen at one position; length 0 when literals are cheaper.
  struct CChoice {
    uint32_t length;
    uint32_t distance;
    uint32_t price;  // of the match alone
  };

  // Codes a stretch choice by choice, with the prices of the models at its start; returns where the
  // next stretch starts. Lengths are compared over the same bytes: a shorter one is priced with the
  // literals up to where the longer ends.
  uint32_t CompressLazily(CArithmeticEncoder& coder, uint32_t position, uint32_t end) {
    table_.Price(models_, prices_);
    const uint32_t stop = std::min(end, position + SEGMENT);
    SumLiteralPrices(position, std::min(end, stop + QUANTUM_MAX_MATCH));
    uint32_t at = position;
    CChoice current = ChooseAt(at, end);
    while (at < stop) {
      if (current.length != 0 && current.length < niceLength_ && at + 1 < end) {
        const CChoice next = ChooseAt(at + 1, end);
        if (next.length != 0 && IsCheaperLater(at, current, next)) {
          CodeLiteral(coder, models_, finder_.ByteAt(at));
          ++at;
          current = next;
          continue;
        }
      }
      if (current.length == 0) {
        CodeLiteral(coder, models_, finder_.ByteAt(at));
        ++at;
      } else {
        CodeMatch(coder, models_, current.length, current.distance);
        at += current.length;
        if (insertedPerMatch_ != 0) finder_.InsertFirstUntil(at, 1 + insertedPerMatch_);
      }
      if (at < stop) current = ChooseAt(at, end);
    }
    return at;
  }

  CChoice ChooseAt(uint32_t at, uint32_t end) {
    finder_.InsertUntil(at);
    CLzxOccurrence found[CLzxMatchFinder::MAX_OCCURRENCES];
    const uint32_t limit = std::min(QUANTUM_MAX_MATCH, end - at);
    const size_t count = finder_.FindAscending(at, limit, QUANTUM_MIN_MATCH, finder_.MaxOffset(at), found);
    CChoice best = {0, 0, 0};
    if (count == 0) return best;
    const uint32_t reach = at + found[count - 1].length;
    uint32_t bestTotal = LiteralPrices(at, reach);
    for (size_t index = 0; index < count; ++index) {
      const uint32_t price = prices_.Match(found[index].length, PositionSlot(found[index].offset));
      const uint32_t total = price + LiteralPrices(at + found[index].length, reach);
      if (total < bestTotal) {
        best = {found[index].length, found[index].offset, price};
        bestTotal = total;
      }
    }
    return best;
  }

  // Whether a literal at `at` and then the match chosen a byte later cost less than the match chosen
  // at `at`, up to where the later of the two ends.
  bool IsCheaperLater(uint32_t at, const CChoice& current, const CChoice& next) const {
    const uint32_t reach = std::max(at + current.length, at + 1 + next.length);
    const uint32_t keep = current.price + LiteralPrices(at + current.length, reach);
    const uint32_t defer = LiteralPrices(at, at + 1) + next.price + LiteralPrices(at + 1 + next.length, reach);
    return defer < keep;
  }

  // Running sums of the literal prices of the bytes from `from` to `to`.
  void SumLiteralPrices(uint32_t from, uint32_t to) {
    literalSumsStart_ = from;
    literalSums_[0] = 0;
    const uint8_t* const bytes = finder_.BytesFrom(from);
    for (uint32_t index = 0; index < to - from; ++index)
      literalSums_[index + 1] = literalSums_[index] + prices_.Literal(bytes[index]);
  }
  uint32_t LiteralPrices(uint32_t from, uint32_t to) const {
    return literalSums_[to - literalSumsStart_] - literalSums_[from - literalSumsStart_];
  }

  // Collects the matches at each position of the stretch, up to the first one at least niceLength_
  // long (kept in nice_); returns the length of the stretch to parse.
  uint32_t FindCandidates(uint32_t position, uint32_t size) {
    uint32_t stored = 0;
    nice_ = {0, 0};
    CLzxOccurrence found[CLzxMatchFinder::MAX_OCCURRENCES];
    CLzxOccurrence followed = {0, 0};  // the longest match found last, shortened to what is left of it here
    for (uint32_t index = 0; index < size; ++index) {
      const uint32_t at = position + index;
      if (followLength_ != 0 && followed.length > followLength_) {
        --followed.length;
        candidates_[stored++] = followed;
        candidateEnds_[index] = stored;
        continue;
      }
      finder_.InsertUntil(at);
      const uint32_t limit = std::min(QUANTUM_MAX_MATCH, finder_.End() - at);
      const size_t count = finder_.FindAscending(at, limit, QUANTUM_MIN_MATCH, finder_.MaxOffset(at), found);
      if (count > 0 && found[count - 1].length >= niceLength_) {
        nice_ = found[count - 1];
        return index;
      }
      followed = count > 0 ? found[count - 1] : CLzxOccurrence{0, 0};
      for (size_t match = 0; match < count; ++match) candidates_[stored++] = found[match];
      candidateEnds_[index] = stored;
    }
    return size;
  }

  // The cheapest way through the stretch: for each position, the cheapest step arriving there.
  void Parse(uint32_t position, uint32_t size) {
    arrival_[0] = 0;
    std::fill(arrival_.begin() + 1, arrival_.begin() + size + 1, NO_PRICE);
    uint32_t candidate = 0;
    // Through a pointer of its own: the finder's members would be read again after every store.
    const uint8_t* const bytes = finder_.BytesFrom(position);
    for (uint32_t index = 0; index < size; ++index) {
      const uint32_t base = arrival_[index];
      Relax(index, 1, base + prices_.Literal(bytes[index]), 0);
      uint32_t length = QUANTUM_MIN_MATCH;
      const uint32_t candidatesEnd = candidateEnds_[index];
      for (; candidate < candidatesEnd; ++candidate) {
        const CLzxOccurrence match = candidates_[candidate];
        const unsigned slot = PositionSlot(match.offset);
        const uint32_t longest = std::min(match.length, size - index);
        for (; length <= longest && length < cab::QUANTUM_SHORTEST_CODED_LENGTH; ++length) {
          Relax(index, length, base + prices_.ShortMatchPrice(length, slot), match.offset);
        }
        const uint32_t matchBase = base + prices_.LongMatchPrice(slot);
        uint32_t* const arrival = &arrival_[index];
        for (; length <= longest; ++length) {
          const uint32_t total = matchBase + prices_.longLength[length];
          if (total < arrival[length]) {
            arrival[length] = total;
            stepFrom_[index + length] = index;
            stepDistance_[index + length] = match.offset;
          }
        }
      }
    }
  }

  // Takes the step of `length` bytes from `from` if it arrives cheaper than the cheapest so far.
  void Relax(uint32_t from, uint32_t length, uint32_t total, uint32_t distance) {
    const uint32_t to = from + length;
    if (total < arrival_[to]) {
      arrival_[to] = total;
      stepFrom_[to] = from;
      stepDistance_[to] = distance;
    }
  }

  // Codes the parse of the stretch at position that ends after size bytes.
  void CodeParse(CArithmeticEncoder& coder, uint32_t position, uint32_t size) {
    path_.clear();
    for (uint32_t index = size; index > 0; index = stepFrom_[index]) path_.push_back(index);
    for (auto step = path_.rbegin(); step != path_.rend(); ++step) {
      const uint32_t from = stepFrom_[*step];
      if (stepDistance_[*step] == 0)
        CodeLiteral(coder, models_, finder_.ByteAt(position + from));
      else
        CodeMatch(coder, models_, *step - from, stepDistance_[*step]);
    }
  }

  const unsigned windowExponent_;
  const uint32_t niceLength_;
  const uint32_t insertedPerMatch_;
  const uint32_t followLength_;
  const CParse parse_;
  CLzxMatchFinder finder_;
  CEncoderModels models_;
  CPriceTable table_;
  CPrices prices_ = {};
  // The matches found in the stretch; each position's end where the next position's begin.
  std::vector<CLzxOccurrence> candidates_ = std::vector<CLzxOccurrence>(SEGMENT * CLzxMatchFinder::MAX_OCCURRENCES);
  std::vector<uint32_t> candidateEnds_ = std::vector<uint32_t>(SEGMENT);
  CLzxOccurrence nice_ = {0, 0};
  std::vector<uint32_t> arrival_;  // price of the cheapest parse up to each position of the stretch
  // The step arriving at each position of that parse: where it starts, and its match's distance (0 for
  // a literal).
  std::vector<uint32_t> stepFrom_;
  std::vector<uint32_t> stepDistance_;
  std::vector<uint32_t> path_;
  std::vector<uint32_t> literalSums_ = std::vector<uint32_t>(SEGMENT + QUANTUM_MAX_MATCH + 1);
  uint32_t literalSumsStart_ = 0;  // the position literalSums_ counts from
};

}  // namespace

std::unique_ptr<CBlockCompressor> CreateQuantumCompressor(unsigned windowExponent, CompressionLevel level) {
  return std::make_unique<CQuantumCompressor>(windowExponent, EffortFor(level, windowExponent));
}

}  // namespace cabwriter
