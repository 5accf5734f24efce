// LZX as cabinets store it. Every cabinet block of up to 32768 bytes becomes one LZX block of its own
// (verbatim or aligned-offset, whichever codes smaller), with trees chosen for that block and the bit
// stream realigned at its end, so each CFDATA holds whole 16-bit words. Matches stay within the block
// being coded but may reach back anywhere in the window; the trees are sent as changes from the previous
// block's, and the three repeated offsets carry on, as the decoder keeps them.
//
// Matches come from the match finder (LzxMatchFinder.h) with one step of lazy evaluation, or, at the
// best level, from the cheapest path through every occurrence the finder reports and every repeated
// offset, priced by the Huffman codes. Call instructions (E8) are translated to absolute targets before
// matching, as the decoder undoes it.
#include "BlockCompressor.h"
#include "HuffmanCoder.h"
#include "LzxCallTranslation.h"
#include "LzxFormat.h"
#include "LzxMatchFinder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace cabwriter {

namespace {

using namespace cab;

constexpr uint32_t TRANSLATION_SIZE = 12000000;

// How hard each level looks, field by field.
struct CLzxEffort {
  CLzxSearchDepth search;  // the match finder's depth
  // The length of a match taken at once, without trying one byte later (the default's 48 ends most
  // searches early at little cost in size).
  uint32_t goodEnough;
  // The length of a match at a repeated offset taken without looking for one at a new offset.
  uint32_t repeatGoodEnough;
  // How many of a bucket's positions the search one byte later tries (it only has to beat the match in
  // hand).
  unsigned lazyWays;
  uint32_t insertedPerMatch;  // how many positions a match makes candidates for later searches; 0: all
  // How many times a block is parsed by price instead of lazily (0: never; each pass prices symbols by
  // the codes of the last).
  unsigned pricedPasses;
  // Whether a match at a repeated offset is tried one byte later too: it costs no offset bits, so a
  // literal and a longer match at a new offset seldom code smaller than it.
  bool lazyAfterRepeat;
};

// From 2^18 on, the default hashes six bytes into twice the buckets of half the ways: a bucket then
// seldom spends its ways on positions that share only four or five bytes, so it reaches further
// back with half the candidates to compare, and the step one byte later tries only four. In a small
// window every position fits the buckets anyway, and the short matches given up cost more than the
// time saved. At 2^21, the largest window, seven bytes are hashed: among that many positions the
// ones sharing six bytes crowd a bucket too, and seven code smaller and search faster there (below
// 2^21 they code larger). The largest window also makes only a match's first 20 positions candidates,
// ends a search at 24 bytes, tries one byte later only matches shorter than 12 and takes a match of 8
// at a repeated offset without a search: on CMake's program and modules each costs a little in size,
// which the default's not trying a repeated offset's match one byte later wins back, since that saves
// searches and codes smaller too.
CLzxEffort EffortFor(CompressionLevel level, unsigned windowExponent) {
  switch (level) {
    case CompressionLevel::Fast:
      return {{4, 24, -3}, 24, 24, 4, 4, 0, true};
    case CompressionLevel::Default:
      break;
    case CompressionLevel::Best:
      return {{16, LZX_MAX_MATCH, 2}, LZX_MAX_MATCH, LZX_MAX_MATCH, 16, 0, 2, true};
  }
  if (windowExponent >= LZX_MAX_WINDOW_EXPONENT) return {{8, 24, 1, 7}, 12, 8, 4, 20, 0, false};
  if (windowExponent >= 18) return {{8, 48, 1, 6}, 48, 48, 4, 32, 0, false};
  return {{16, 48, 0}, 48, 48, 16, 0, 0, false};
}

// The position slot of a formatted offset (offset + 2), from its highest bits: slot 2n starts at 2^n and
// slot 2n + 1 at 3 * 2^(n - 1), until from 2^18 on every slot spans 2^17.
constexpr unsigned SlotOf(uint32_t formatted) {
  if (formatted < 4) return formatted;
  if (formatted >= (1u << 18)) return 36 + ((formatted - (1u << 18)) >> 17);
  const auto top = static_cast<unsigned>(31 - __builtin_clz(formatted));
  return 2 * top + ((formatted >> (top - 1)) & 1);
}

// SlotOf never decreases as the offset grows, so agreeing with the table at both ends of every slot
// means agreeing everywhere.
constexpr bool SlotOfAgreesWithTheSlotTable() {
  for (unsigned slot = 0; slot < LZX_MAX_POSITION_SLOTS; ++slot) {
    if (SlotOf(LZX_POSITION_SLOTS.base[slot]) != slot || SlotOf(LZX_POSITION_SLOTS.base[slot + 1] - 1) != slot)
      return false;
  }
  return true;
}
static_assert(SlotOfAgreesWithTheSlotTable(), "a formatted offset's slot must be the one the table gives");

// Bits most significant first into 16-bit little-endian words, two words at a time: at most 31 bits
// wait, and no value is wider than 32 bits, so the 64-bit register never overflows.
class CBitWriter {
 public:
  explicit CBitWriter(size_t expectedBytes) : out_(expectedBytes, '\0') {}

  void Write(uint32_t value, unsigned count) {
    pending_ = (pending_ << count) | (value & ((uint64_t{1} << count) - 1));
    pendingBits_ += count;
    if (pendingBits_ < 32) return;
    pendingBits_ -= 32;
    const auto pair = static_cast<uint32_t>(pending_ >> pendingBits_);
    // The earlier word first, each little-endian: the pair with its halves swapped, stored little-endian.
    const uint32_t words = (pair >> 16) | (pair << 16);
    if (used_ + sizeof words > out_.size()) out_.resize(2 * out_.size() + sizeof words);
    std::memcpy(&out_[used_], &words, sizeof words);
    used_ += sizeof words;
  }
  // Pads the last word with zero bits.
  std::string Finish() {
    if (pendingBits_ > 16) Write(0, 32 - pendingBits_);
    out_.resize(used_);
    if (pendingBits_ > 0) {
      const auto word = static_cast<uint32_t>(pending_ << (16 - pendingBits_));
      out_ += static_cast<char>(word & 0xFF);
      out_ += static_cast<char>((word >> 8) & 0xFF);
      pendingBits_ = 0;
    }
    return std::move(out_);
  }

 private:
  std::string out_;  // its first used_ bytes are written
  size_t used_ = 0;
  uint64_t pending_ = 0;
  unsigned pendingBits_ = 0;
};

struct CItem {
  uint16_t mainSymbol;
  uint16_t lengthSymbol;   // 0xFFFF: none
  uint32_t positionValue;  // formatted offset minus the slot's base
  uint8_t extraBits;
};

// A block's items, in order.
struct CItems {
  const CItem* first;
  const CItem* last;  // one past the end
  const CItem* begin() const { return first; }
  const CItem* end() const { return last; }
};

struct CCode {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
  void Build(const std::vector<uint32_t>& frequencies, unsigned maxLength) {
    lengths = BuildCodeLengths(frequencies, maxLength);
    codes = BuildCanonicalCodes(lengths);
  }
  void Put(CBitWriter& bits, unsigned symbol) const { bits.Write(codes[symbol], lengths[symbol]); }
  uint64_t Cost(const std::vector<uint32_t>& frequencies) const {
    uint64_t cost = 0;
    for (size_t symbol = 0; symbol < frequencies.size(); ++symbol)
      cost += uint64_t{frequencies[symbol]} * lengths[symbol];
    return cost;
  }
};

// Pre-tree tokens for a range of code lengths: symbols 0..16 change one length, 17 and 18 write runs
// of zeros, 19 a short run of one length.
struct CPretreeToken {
  uint8_t symbol;
  uint8_t extraBits;
  uint8_t extraValue;
  uint8_t change;  // for 19: the pre-tree symbol of the change that follows
};

class CLzxCompressor final : public CBlockCompressor {
 public:
  CLzxCompressor(unsigned windowExponent, CLzxEffort effort)
      : positionSlots_(LzxPositionSlotCount(windowExponent)),
        searchWays_(effort.search.ways),
        goodEnough_(effort.goodEnough),
        repeatGoodEnough_(effort.repeatGoodEnough),
        lazyWays_(effort.lazyWays),
        insertedPerMatch_(effort.insertedPerMatch),
        pricedPasses_(effort.pricedPasses),
        lazyAfterRepeat_(effort.lazyAfterRepeat),
        finder_(windowExponent, effort.search) {
    Reset();
  }

  void Reset() override {
    finder_.Reset();
    streamPosition_ = 0;
    framesCoded_ = 0;
    repeated_ = {1, 1, 1};
    previousMain_.assign(LZX_LITERAL_SYMBOLS + 8 * LZX_MAX_POSITION_SLOTS, 0);
    previousLength_.assign(LZX_LENGTH_SYMBOLS, 0);
  }

  std::string CompressBlock(const uint8_t* data, size_t size) override {
    uint8_t* const frame = finder_.Append(data, size);
    TranslateCallsToAbsolute({TRANSLATION_SIZE, framesCoded_, streamPosition_}, frame, static_cast<uint32_t>(size));

    const CItems items =
        pricedPasses_ > 0 ? ParseByPrice(static_cast<uint32_t>(size)) : FindItems(static_cast<uint32_t>(size));

    CBitWriter bits(size + size / 8 + 64);
    if (streamPosition_ == 0) {
      bits.Write(1, 1);
      bits.Write(TRANSLATION_SIZE >> 16, 16);
      bits.Write(TRANSLATION_SIZE & 0xFFFF, 16);
    }
    WriteBlock(bits, items, static_cast<uint32_t>(size));
    streamPosition_ += static_cast<uint32_t>(size);
    ++framesCoded_;
    return bits.Finish();
  }

 private:
  struct CMatch {
    uint32_t length = 0;
    uint32_t offset = 0;
    int repeatedIndex = -1;
  };

  // The longest match at position among the repeated offsets and `ways` of the finder's candidates;
  // shorter than `beyond` only if nothing there reaches that long. With `insert`, the finder's search
  // makes position a candidate for later ones, as InsertUntil(position + 1) would after it.
  CMatch FindMatch(uint32_t position, uint32_t frameEnd, uint32_t beyond, unsigned ways, bool insert) {
    CMatch best;
    const uint32_t limit = std::min<uint32_t>(LZX_MAX_MATCH, frameEnd - position);
    if (limit < LZX_MIN_MATCH) return best;
    const uint32_t maxOffset = finder_.MaxOffset(position);
    // Every position tries all three, and most fail on their first two bytes: those are read once.
    const uint8_t* const current = finder_.BytesFrom(position);
    const uint32_t firstTwo = Load16(current);
    for (int index = 0; index < 3; ++index) {
      const uint32_t offset = repeated_[static_cast<size_t>(index)];
      if (offset > maxOffset || Load16(current - offset) != firstTwo) continue;
      const uint32_t length = CommonLength(current, current - offset, LZX_MIN_MATCH, limit);
      if (length > best.length) best = {length, offset, index};
    }
    if (best.length >= std::min(goodEnough_, repeatGoodEnough_)) return best;
    // A new offset costs its slot's extra bits, so it has to beat a repeated one by more than a byte.
    const uint32_t needed = std::max(best.repeatedIndex >= 0 ? best.length + 2 : best.length + 1, beyond);
    const CLzxOccurrence found = insert ? finder_.FindLongestThenInsert(position, limit, needed, maxOffset, ways)
                                        : finder_.FindLongest(position, limit, needed, maxOffset, ways);
    if (found.length > 0) best = {found.length, found.offset, -1};
    return best;
  }

  CItems FindItems(uint32_t size) {
    const uint32_t start = streamPosition_;
    const uint32_t end = start + size;
    uint32_t position = start;
    // No block has more items than bytes: written in place, without a check of room per item.
    CItem* const first = lazyItems_.get();
    CItem* next = first;
    while (position < end) {
      CMatch match = FindMatch(position, end, 0, searchWays_, true);
      finder_.InsertUntil(position + 1);
      // One step of lazy evaluation: a longer match one byte on is worth a literal first.
      while (match.length >= LZX_MIN_MATCH && match.length < goodEnough_ && position + 1 < end &&
             (lazyAfterRepeat_ || match.repeatedIndex < 0)) {
        // Only a longer match one byte on changes anything, and asking for one ends most of the search
        // at the first bytes compared.
        const CMatch later = FindMatch(position + 1, end, match.length + 1, lazyWays_, false);
        if (later.length <= match.length + (later.repeatedIndex < 0 && match.repeatedIndex >= 0 ? 1 : 0)) break;
        *next++ = LiteralItem(finder_.ByteAt(position));
        ++position;
        finder_.InsertUntil(position + 1);
        match = later;
      }
      if (match.length < LZX_MIN_MATCH) {
        *next++ = LiteralItem(finder_.ByteAt(position));
        ++position;
        continue;
      }
      *next++ = MatchItem(match);
      position += match.length;
      if (insertedPerMatch_ == 0) {
        finder_.InsertUntil(position);
      } else {
        finder_.InsertFirstUntil(position, insertedPerMatch_);
      }
    }
    return {first, next};
  }

  // Parsing by price: every way through the block that the found occurrences and the repeated offsets
  // allow, priced in bits by the codes a block like it would get; the cheapest wins. Each position keeps
  // its cheapest arrival and the repeated offsets that arrival leaves, so a later repeat of an offset
  // found here is priced as the cheap repeat it will be.
  struct CPrices {
    std::vector<uint32_t> main, length;
  };

  struct CArrival {
    uint32_t cost = UINT32_MAX;
    uint32_t from = 0;  // block index the step starts at
    CMatch step;        // length 0: a literal
    std::array<uint32_t, 3> repeated{};
  };

  // A match this long is taken as it is: the few bits a cleverer path could save are not worth pricing
  // every position inside it.
  static constexpr uint32_t PRICED_NICE_LENGTH = 96;

  CItems ParseByPrice(uint32_t size) {
    std::vector<CItem>& items = pricedItems_;
    CollectOccurrences(size);
    CPrices prices = PricesOf(previousMain_, previousLength_);
    const std::array<uint32_t, 3> repeatedAtStart = repeated_;
    for (unsigned pass = 1;; ++pass) {
      repeated_ = repeatedAtStart;
      items.clear();
      FindCheapestPath(size, prices);
      EmitCheapestPath(size, items);
      if (pass == pricedPasses_) return {items.data(), items.data() + items.size()};
      const CSymbolCounts counts = CountSymbols({items.data(), items.data() + items.size()});
      CCode main, length;
      main.Build(counts.main, LZX_MAX_CODE_LENGTH);
      length.Build(counts.length, LZX_MAX_CODE_LENGTH);
      prices = PricesOf(main.lengths, length.lengths);
    }
  }

  // A symbol no code has yet is priced as a rare one.
  static CPrices PricesOf(const std::vector<uint8_t>& mainLengths, const std::vector<uint8_t>& lengthLengths) {
    CPrices prices;
    for (size_t symbol = 0; symbol < mainLengths.size(); ++symbol) {
      const uint32_t unseen = symbol < LZX_LITERAL_SYMBOLS ? 9 : 11;
      prices.main.push_back(mainLengths[symbol] != 0 ? mainLengths[symbol] : unseen);
    }
    for (const uint8_t length : lengthLengths) prices.length.push_back(length != 0 ? length : 9u);
    return prices;
  }

  // The finder's occurrences at every position of the block, kept for every pass.
  void CollectOccurrences(uint32_t size) {
    occurrences_.clear();
    occurrencesAt_.assign(size + 1, 0);
    CLzxOccurrence found[CLzxMatchFinder::MAX_OCCURRENCES];
    for (uint32_t index = 0; index < size; ++index) {
      const uint32_t position = streamPosition_ + index;
      finder_.InsertUntil(position);
      const uint32_t limit = std::min<uint32_t>(LZX_MAX_MATCH, size - index);
      const size_t count = finder_.FindAscending(position, limit, 3, finder_.MaxOffset(position), found);
      occurrences_.insert(occurrences_.end(), found, found + count);
      occurrencesAt_[index + 1] = static_cast<uint32_t>(occurrences_.size());
    }
    finder_.InsertUntil(streamPosition_ + size);
  }

  static uint32_t MatchPrice(const CPrices& prices, unsigned slot, uint32_t extraBits, uint32_t length) {
    const uint32_t header = std::min(length - LZX_MIN_MATCH, LZX_LENGTH_HEADER_ESCAPE);
    uint32_t price = prices.main[LZX_LITERAL_SYMBOLS + slot * 8 + header] + extraBits;
    if (header == LZX_LENGTH_HEADER_ESCAPE) price += prices.length[length - LZX_MIN_MATCH - LZX_LENGTH_HEADER_ESCAPE];
    return price;
  }

  void Arrive(uint32_t at, uint32_t cost, uint32_t from, const CMatch& step, const std::array<uint32_t, 3>& repeated) {
    CArrival& arrival = arrivals_[at];
    if (cost >= arrival.cost) return;
    arrival.cost = cost;
    arrival.from = from;
    arrival.step = step;
    arrival.repeated = repeated;
  }

  // Steps of every length from shortest to longest with one offset; only the longest when it is long
  // enough to be taken as it is.
  void ArriveByMatch(uint32_t index, const CPrices& prices, CMatch match, uint32_t shortest, unsigned slot,
                     uint32_t extraBits, const std::array<uint32_t, 3>& repeated) {
    const uint32_t cost = arrivals_[index].cost;
    const uint32_t longest = match.length;
    if (longest >= PRICED_NICE_LENGTH) shortest = longest;
    for (uint32_t length = shortest; length <= longest; ++length) {
      match.length = length;
      Arrive(index + length, cost + MatchPrice(prices, slot, extraBits, length), index, match, repeated);
    }
  }

  void FindCheapestPath(uint32_t size, const CPrices& prices) {
    arrivals_.assign(size + 1, CArrival());
    arrivals_[0].cost = 0;
    arrivals_[0].repeated = repeated_;
    uint32_t passOverUntil = 0;
    for (uint32_t index = 0; index < size; ++index) {
      if (arrivals_[index].cost == UINT32_MAX || index < passOverUntil) continue;
      const uint32_t position = streamPosition_ + index;
      const std::array<uint32_t, 3> repeated = arrivals_[index].repeated;
      Arrive(index + 1, arrivals_[index].cost + prices.main[finder_.ByteAt(position)], index, CMatch(), repeated);

      const uint32_t limit = std::min<uint32_t>(LZX_MAX_MATCH, size - index);
      const uint32_t maxOffset = finder_.MaxOffset(position);
      uint32_t longest = 0;
      for (unsigned slot = 0; slot < 3; ++slot) {
        const uint32_t offset = repeated[slot];
        if (offset > maxOffset) continue;
        const uint32_t length = finder_.MatchLength(position, offset, limit);
        if (length < LZX_MIN_MATCH) continue;
        std::array<uint32_t, 3> after = repeated;
        std::swap(after[0], after[slot]);
        ArriveByMatch(index, prices, {length, offset, static_cast<int>(slot)}, LZX_MIN_MATCH, slot, 0, after);
        longest = std::max(longest, length);
      }
      // A new offset is priced only for lengths no repeated offset reaches, which nearly always code
      // cheaper.
      uint32_t shorter = std::max<uint32_t>(longest, LZX_MIN_MATCH);
      for (uint32_t at = occurrencesAt_[index]; at < occurrencesAt_[index + 1]; ++at) {
        const CLzxOccurrence occurrence = occurrences_[at];
        if (occurrence.length <= shorter) continue;
        const unsigned slot = SlotOf(occurrence.offset + 2);
        const std::array<uint32_t, 3> after = {occurrence.offset, repeated[0], repeated[1]};
        ArriveByMatch(index, prices, {occurrence.length, occurrence.offset, -1}, shorter + 1, slot,
                      LZX_POSITION_SLOTS.extraBits[slot], after);
        shorter = occurrence.length;
      }
      longest = std::max(longest, shorter);
      if (longest >= PRICED_NICE_LENGTH) passOverUntil = index + longest;
    }
  }

  void EmitCheapestPath(uint32_t size, std::vector<CItem>& items) {
    steps_.clear();
    for (uint32_t at = size; at > 0; at = arrivals_[at].from) steps_.push_back(at);
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      const CArrival& arrival = arrivals_[*step];
      if (arrival.step.length == 0) {
        items.push_back(LiteralItem(finder_.ByteAt(streamPosition_ + arrival.from)));
      } else {
        items.push_back(MatchItem(arrival.step));
      }
    }
  }

  static CItem LiteralItem(uint8_t byte) { return {byte, 0xFFFF, 0, 0}; }

  CItem MatchItem(const CMatch& match) {
    unsigned slot = 0;
    uint32_t value = 0;
    uint8_t extra = 0;
    if (match.repeatedIndex >= 0) {
      slot = static_cast<unsigned>(match.repeatedIndex);
      std::swap(repeated_[0], repeated_[slot]);
    } else {
      const uint32_t formatted = match.offset + 2;
      slot = SlotOf(formatted);
      value = formatted - LZX_POSITION_SLOTS.base[slot];
      extra = LZX_POSITION_SLOTS.extraBits[slot];
      repeated_[2] = repeated_[1];
      repeated_[1] = repeated_[0];
      repeated_[0] = match.offset;
    }
    const uint32_t lengthHeader = std::min(match.length - LZX_MIN_MATCH, LZX_LENGTH_HEADER_ESCAPE);
    CItem item;
    item.mainSymbol = static_cast<uint16_t>(LZX_LITERAL_SYMBOLS + slot * 8 + lengthHeader);
    item.lengthSymbol = lengthHeader == LZX_LENGTH_HEADER_ESCAPE
                            ? static_cast<uint16_t>(match.length - LZX_MIN_MATCH - LZX_LENGTH_HEADER_ESCAPE)
                            : uint16_t{0xFFFF};
    item.positionValue = value;
    item.extraBits = extra;
    return item;
  }

  struct CSymbolCounts {
    std::vector<uint32_t> main, length, aligned;
    uint64_t alignedCount = 0;
  };

  CSymbolCounts CountSymbols(CItems items) const {
    CSymbolCounts counts;
    counts.main.assign(LZX_LITERAL_SYMBOLS + 8 * positionSlots_, 0);
    counts.length.assign(LZX_LENGTH_SYMBOLS, 0);
    counts.aligned.assign(LZX_ALIGNED_SYMBOLS, 0);
    for (const CItem& item : items) {
      ++counts.main[item.mainSymbol];
      if (item.lengthSymbol != 0xFFFF) ++counts.length[item.lengthSymbol];
      if (item.extraBits >= LZX_ALIGNED_MIN_EXTRA_BITS) {
        ++counts.aligned[item.positionValue & 7];
        ++counts.alignedCount;
      }
    }
    return counts;
  }

  void WriteBlock(CBitWriter& bits, CItems items, uint32_t size) {
    const unsigned mainSymbols = LZX_LITERAL_SYMBOLS + 8 * positionSlots_;
    const CSymbolCounts counts = CountSymbols(items);
    const std::vector<uint32_t>& mainFrequencies = counts.main;
    const std::vector<uint32_t>& lengthFrequencies = counts.length;
    const std::vector<uint32_t>& alignedFrequencies = counts.aligned;
    const uint64_t alignedCount = counts.alignedCount;
    CCode main;
    main.Build(mainFrequencies, LZX_MAX_CODE_LENGTH);
    CCode length;
    length.Build(lengthFrequencies, LZX_MAX_CODE_LENGTH);
    CCode aligned;
    aligned.Build(alignedFrequencies, LZX_MAX_ALIGNED_CODE_LENGTH);
    const bool useAligned =
        alignedCount > 0 && aligned.Cost(alignedFrequencies) + 3 * LZX_ALIGNED_SYMBOLS < 3 * alignedCount;

    bits.Write(useAligned ? LZX_BLOCK_ALIGNED : LZX_BLOCK_VERBATIM, 3);
    bits.Write((size >> 16) & 0xFF, 8);
    bits.Write((size >> 8) & 0xFF, 8);
    bits.Write(size & 0xFF, 8);
    if (useAligned) {
      for (unsigned symbol = 0; symbol < LZX_ALIGNED_SYMBOLS; ++symbol) bits.Write(aligned.lengths[symbol], 3);
    }
    WriteLengths(bits, main.lengths, previousMain_, 0, LZX_LITERAL_SYMBOLS);
    WriteLengths(bits, main.lengths, previousMain_, LZX_LITERAL_SYMBOLS, mainSymbols);
    WriteLengths(bits, length.lengths, previousLength_, 0, LZX_LENGTH_SYMBOLS);

    // A match's codes go out in at most two writes, each at most 32 bits: its main and length codes
    // (16 bits each at most), then its offset's extra bits and aligned code (17 and 7 at most).
    for (const CItem& item : items) {
      if (item.mainSymbol < LZX_LITERAL_SYMBOLS) {
        main.Put(bits, item.mainSymbol);
        continue;
      }
      if (item.lengthSymbol != 0xFFFF) {
        const unsigned lengthBits = length.lengths[item.lengthSymbol];
        bits.Write(main.codes[item.mainSymbol] << lengthBits | length.codes[item.lengthSymbol],
                   main.lengths[item.mainSymbol] + lengthBits);
      } else {
        main.Put(bits, item.mainSymbol);
      }
      if (useAligned && item.extraBits >= LZX_ALIGNED_MIN_EXTRA_BITS) {
        const unsigned alignedBits = aligned.lengths[item.positionValue & 7];
        bits.Write((item.positionValue >> 3) << alignedBits | aligned.codes[item.positionValue & 7],
                   item.extraBits - LZX_ALIGNED_MIN_EXTRA_BITS + alignedBits);
      } else {
        bits.Write(item.positionValue, item.extraBits);
      }
    }
  }

  // Writes lengths[first, last) through a pre-tree as changes from previous, which then takes them.
  static void WriteLengths(CBitWriter& bits, const std::vector<uint8_t>& lengths, std::vector<uint8_t>& previous,
                           unsigned first, unsigned last) {
    std::vector<CPretreeToken> tokens;
    auto change = [&](unsigned index, uint8_t value) {
      return static_cast<uint8_t>((previous[index] + 17 - value) % 17);
    };
    for (unsigned index = first; index < last;) {
      unsigned run = 1;
      while (index + run < last && lengths[index + run] == lengths[index]) ++run;
      if (lengths[index] == 0 && run >= 20) {
        run = std::min(run, 51u);
        tokens.push_back({18, 5, static_cast<uint8_t>(run - 20), 0});
      } else if (lengths[index] == 0 && run >= 4) {
        run = std::min(run, 19u);
        tokens.push_back({17, 4, static_cast<uint8_t>(run - 4), 0});
      } else if (run >= 4) {
        run = std::min(run, 5u);
        tokens.push_back({19, 1, static_cast<uint8_t>(run - 4), change(index, lengths[index])});
      } else {
        run = 1;
        tokens.push_back({change(index, lengths[index]), 0, 0, 0});
      }
      index += run;
    }
    std::vector<uint32_t> frequencies(LZX_PRETREE_SYMBOLS, 0);
    for (const CPretreeToken& token : tokens) {
      ++frequencies[token.symbol];
      if (token.symbol == 19) ++frequencies[token.change];
    }
    CCode pretree;
    pretree.Build(frequencies, LZX_MAX_PRETREE_CODE_LENGTH);
    for (unsigned symbol = 0; symbol < LZX_PRETREE_SYMBOLS; ++symbol) bits.Write(pretree.lengths[symbol], 4);
    for (const CPretreeToken& token : tokens) {
      pretree.Put(bits, token.symbol);
      bits.Write(token.extraValue, token.extraBits);
      if (token.symbol == 19) pretree.Put(bits, token.change);
    }
    for (unsigned index = first; index < last; ++index) previous[index] = lengths[index];
  }

  const unsigned positionSlots_;
  const unsigned searchWays_;
  const uint32_t goodEnough_;
  const uint32_t repeatGoodEnough_;
  const unsigned lazyWays_;
  const uint32_t insertedPerMatch_;
  const unsigned pricedPasses_;
  const bool lazyAfterRepeat_;
  CLzxMatchFinder finder_;
  // A lazy parse's items, room for the largest block; left uninitialised, since each block writes the
  // ones it uses.
  const std::unique_ptr<CItem[]> lazyItems_ = std::unique_ptr<CItem[]>(new CItem[MAX_BLOCK_UNCOMPRESSED]);
  std::vector<CItem> pricedItems_;           // a priced parse's
  std::vector<CLzxOccurrence> occurrences_;  // a priced parse's, position after position
  std::vector<uint32_t> occurrencesAt_;      // where each position's begin in occurrences_
  std::vector<CArrival> arrivals_;           // per block index
  std::vector<uint32_t> steps_;              // the cheapest path's ends, last first
  uint32_t streamPosition_ = 0;
  uint32_t framesCoded_ = 0;
  std::array<uint32_t, 3> repeated_{{1, 1, 1}};
  std::vector<uint8_t> previousMain_;
  std::vector<uint8_t> previousLength_;
};

}  // namespace

std::unique_ptr<CBlockCompressor> CreateLzxCompressor(unsigned windowExponent, CompressionLevel level) {
  return std::make_unique<CLzxCompressor>(windowExponent, EffortFor(level, windowExponent));
}

}  // namespace cabwriter
