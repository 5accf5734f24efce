// LZX as cabinets store it. Every cabinet block of up to 32768 bytes becomes one LZX block of its own
// (verbatim or aligned-offset, whichever codes smaller), with trees chosen for that block and the bit
// stream realigned at its end, so each CFDATA holds whole 16-bit words. Matches stay within the block
// being coded but may reach back anywhere in the window; the trees are sent as changes from the previous
// block's, and the three repeated offsets carry on, as the decoder keeps them.
//
// Matches come from the match finder (LzxMatchFinder.h) with one step of lazy evaluation. Call
// instructions (E8) are translated to absolute targets before matching, as the decoder undoes it.
#include "BlockCompressor.h"
#include "HuffmanCoder.h"
#include "LzxMatchFinder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace cabwriter {

namespace {

constexpr unsigned LITERAL_SYMBOLS = 256;
constexpr unsigned MAX_POSITION_SLOTS = 50;
constexpr unsigned LENGTH_SYMBOLS = 249;
constexpr unsigned ALIGNED_SYMBOLS = 8;
constexpr unsigned PRETREE_SYMBOLS = 20;
constexpr unsigned MIN_MATCH = 2;
constexpr unsigned MAX_MATCH = 257;
constexpr unsigned LENGTH_HEADER_ESCAPE = 7;
constexpr unsigned MAX_CODE_LENGTH = 16;
constexpr unsigned MAX_PRETREE_LENGTH = 15;
constexpr unsigned MAX_ALIGNED_LENGTH = 7;
constexpr unsigned BLOCK_VERBATIM = 1;
constexpr unsigned BLOCK_ALIGNED = 2;
constexpr uint32_t TRANSLATION_SIZE = 12000000;
constexpr uint32_t TRANSLATED_BLOCK_LIMIT = 32768;
constexpr uint32_t UNTRANSLATED_TAIL = 6;

// A match this long is taken at once, without trying one byte later.
constexpr unsigned GOOD_ENOUGH_MATCH = 48;

struct CPositionSlots {
  uint32_t base[MAX_POSITION_SLOTS + 1];
  uint8_t extraBits[MAX_POSITION_SLOTS];
};

constexpr CPositionSlots MakePositionSlots() {
  CPositionSlots slots{};
  uint32_t base = 0;
  for (unsigned slot = 0; slot < MAX_POSITION_SLOTS; ++slot) {
    const unsigned extra = slot < 4 ? 0 : std::min((slot - 2) / 2, 17u);
    slots.base[slot] = base;
    slots.extraBits[slot] = static_cast<uint8_t>(extra);
    base += 1u << extra;
  }
  slots.base[MAX_POSITION_SLOTS] = base;
  return slots;
}

constexpr CPositionSlots POSITION_SLOTS = MakePositionSlots();

unsigned PositionSlotCount(unsigned windowExponent) {
  constexpr unsigned COUNTS[] = {30, 32, 34, 36, 38, 42, 50};
  return COUNTS[windowExponent - 15];
}

unsigned SlotOf(uint32_t formatted) {
  const uint32_t* end = POSITION_SLOTS.base + MAX_POSITION_SLOTS + 1;
  return static_cast<unsigned>(std::upper_bound(POSITION_SLOTS.base, end, formatted) - POSITION_SLOTS.base - 1);
}

// Bits most significant first into 16-bit little-endian words.
class CBitWriter {
 public:
  void Write(uint32_t value, unsigned count) {
    if (count == 0) return;
    pending_ = (pending_ << count) | (value & ((uint64_t{1} << count) - 1));
    pendingBits_ += count;
    while (pendingBits_ >= 16) {
      const auto word = static_cast<uint32_t>((pending_ >> (pendingBits_ - 16)) & 0xFFFF);
      out_ += static_cast<char>(word & 0xFF);
      out_ += static_cast<char>(word >> 8);
      pendingBits_ -= 16;
    }
    pending_ &= (uint64_t{1} << pendingBits_) - 1;
  }
  std::string Finish() {
    if (pendingBits_ > 0) Write(0, 16 - pendingBits_);
    return std::move(out_);
  }

 private:
  std::string out_;
  uint64_t pending_ = 0;
  unsigned pendingBits_ = 0;
};

struct CItem {
  uint16_t mainSymbol;
  uint16_t lengthSymbol;  // 0xFFFF: none
  uint32_t positionValue;  // formatted offset minus the slot's base
  uint8_t extraBits;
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
    for (size_t symbol = 0; symbol < frequencies.size(); ++symbol) cost += uint64_t{frequencies[symbol]} * lengths[symbol];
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
  explicit CLzxCompressor(unsigned windowExponent)
      : positionSlots_(PositionSlotCount(windowExponent)), finder_(windowExponent) {
    Reset();
  }

  void Reset() override {
    finder_.Reset();
    streamPosition_ = 0;
    framesCoded_ = 0;
    repeated_ = {1, 1, 1};
    previousMain_.assign(LITERAL_SYMBOLS + 8 * MAX_POSITION_SLOTS, 0);
    previousLength_.assign(LENGTH_SYMBOLS, 0);
  }

  std::string CompressBlock(const uint8_t* data, size_t size) override {
    uint8_t* const frame = finder_.Append(data, size);
    if (framesCoded_ < TRANSLATED_BLOCK_LIMIT) TranslateCalls(frame, static_cast<uint32_t>(size));

    std::vector<CItem> items;
    items.reserve(size);
    FindItems(static_cast<uint32_t>(size), items);

    CBitWriter bits;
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
  // Relative call targets become absolute ones, the inverse of what the decoder does to its output.
  void TranslateCalls(uint8_t* frame, uint32_t size) const {
    if (size <= UNTRANSLATED_TAIL) return;
    const uint32_t end = size - UNTRANSLATED_TAIL;
    for (uint32_t index = 0; index < end;) {
      if (frame[index] != 0xE8) {
        ++index;
        continue;
      }
      const int64_t position = int64_t{streamPosition_} + index;
      uint32_t raw = 0;
      for (unsigned i = 0; i < 4; ++i) raw |= uint32_t{frame[index + 1 + i]} << (8 * i);
      const int64_t relative = static_cast<int32_t>(raw);
      const int64_t limit = TRANSLATION_SIZE;
      if (relative >= -position && relative < limit) {
        const int64_t absolute = relative < limit - position ? relative + position : relative - limit;
        const auto value = static_cast<uint32_t>(absolute);
        for (unsigned i = 0; i < 4; ++i) frame[index + 1 + i] = static_cast<uint8_t>(value >> (8 * i));
      }
      index += 5;
    }
  }

  struct CMatch {
    uint32_t length = 0;
    uint32_t offset = 0;
    int repeatedIndex = -1;
  };

  CMatch FindMatch(uint32_t position, uint32_t frameEnd) const {
    CMatch best;
    const uint32_t limit = std::min<uint32_t>(MAX_MATCH, frameEnd - position);
    if (limit < MIN_MATCH) return best;
    const uint32_t maxOffset = finder_.MaxOffset(position);
    for (int index = 0; index < 3; ++index) {
      const uint32_t offset = repeated_[static_cast<size_t>(index)];
      if (offset > maxOffset) continue;
      const uint32_t length = finder_.MatchLength(position, offset, limit);
      if (length >= MIN_MATCH && length > best.length) best = {length, offset, index};
    }
    if (best.length >= GOOD_ENOUGH_MATCH) return best;
    // A new offset costs its slot's extra bits, so it has to beat a repeated one by more than a byte.
    const uint32_t needed = best.repeatedIndex >= 0 ? best.length + 2 : best.length + 1;
    const CLzxOccurrence found = finder_.FindLongest(position, limit, needed, maxOffset);
    if (found.length > 0) best = {found.length, found.offset, -1};
    return best;
  }

  void FindItems(uint32_t size, std::vector<CItem>& items) {
    const uint32_t start = streamPosition_;
    const uint32_t end = start + size;
    uint32_t position = start;
    while (position < end) {
      CMatch match = FindMatch(position, end);
      finder_.InsertUntil(position + 1);
      // One step of lazy evaluation: a longer match one byte on is worth a literal first.
      while (match.length >= MIN_MATCH && match.length < GOOD_ENOUGH_MATCH && position + 1 < end) {
        const CMatch next = FindMatch(position + 1, end);
        if (next.length <= match.length + (next.repeatedIndex < 0 && match.repeatedIndex >= 0 ? 1 : 0)) break;
        items.push_back(LiteralItem(finder_.ByteAt(position)));
        ++position;
        finder_.InsertUntil(position + 1);
        match = next;
      }
      if (match.length < MIN_MATCH) {
        items.push_back(LiteralItem(finder_.ByteAt(position)));
        ++position;
        continue;
      }
      items.push_back(MatchItem(match));
      position += match.length;
      finder_.InsertUntil(position);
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
      value = formatted - POSITION_SLOTS.base[slot];
      extra = POSITION_SLOTS.extraBits[slot];
      repeated_[2] = repeated_[1];
      repeated_[1] = repeated_[0];
      repeated_[0] = match.offset;
    }
    const uint32_t lengthHeader = std::min(match.length - MIN_MATCH, LENGTH_HEADER_ESCAPE);
    CItem item;
    item.mainSymbol = static_cast<uint16_t>(LITERAL_SYMBOLS + slot * 8 + lengthHeader);
    item.lengthSymbol = lengthHeader == LENGTH_HEADER_ESCAPE
                            ? static_cast<uint16_t>(match.length - MIN_MATCH - LENGTH_HEADER_ESCAPE)
                            : uint16_t{0xFFFF};
    item.positionValue = value;
    item.extraBits = extra;
    return item;
  }

  void WriteBlock(CBitWriter& bits, const std::vector<CItem>& items, uint32_t size) {
    const unsigned mainSymbols = LITERAL_SYMBOLS + 8 * positionSlots_;
    std::vector<uint32_t> mainFrequencies(mainSymbols, 0);
    std::vector<uint32_t> lengthFrequencies(LENGTH_SYMBOLS, 0);
    std::vector<uint32_t> alignedFrequencies(ALIGNED_SYMBOLS, 0);
    uint64_t alignedCount = 0;
    for (const CItem& item : items) {
      ++mainFrequencies[item.mainSymbol];
      if (item.lengthSymbol != 0xFFFF) ++lengthFrequencies[item.lengthSymbol];
      if (item.extraBits >= 3) {
        ++alignedFrequencies[item.positionValue & 7];
        ++alignedCount;
      }
    }
    CCode main;
    main.Build(mainFrequencies, MAX_CODE_LENGTH);
    CCode length;
    length.Build(lengthFrequencies, MAX_CODE_LENGTH);
    CCode aligned;
    aligned.Build(alignedFrequencies, MAX_ALIGNED_LENGTH);
    const bool useAligned = alignedCount > 0 && aligned.Cost(alignedFrequencies) + 3 * ALIGNED_SYMBOLS < 3 * alignedCount;

    bits.Write(useAligned ? BLOCK_ALIGNED : BLOCK_VERBATIM, 3);
    bits.Write((size >> 16) & 0xFF, 8);
    bits.Write((size >> 8) & 0xFF, 8);
    bits.Write(size & 0xFF, 8);
    if (useAligned) {
      for (unsigned symbol = 0; symbol < ALIGNED_SYMBOLS; ++symbol) bits.Write(aligned.lengths[symbol], 3);
    }
    WriteLengths(bits, main.lengths, previousMain_, 0, LITERAL_SYMBOLS);
    WriteLengths(bits, main.lengths, previousMain_, LITERAL_SYMBOLS, mainSymbols);
    WriteLengths(bits, length.lengths, previousLength_, 0, LENGTH_SYMBOLS);

    for (const CItem& item : items) {
      main.Put(bits, item.mainSymbol);
      if (item.mainSymbol < LITERAL_SYMBOLS) continue;
      if (item.lengthSymbol != 0xFFFF) length.Put(bits, item.lengthSymbol);
      if (useAligned && item.extraBits >= 3) {
        bits.Write(item.positionValue >> 3, item.extraBits - 3u);
        aligned.Put(bits, item.positionValue & 7);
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
    std::vector<uint32_t> frequencies(PRETREE_SYMBOLS, 0);
    for (const CPretreeToken& token : tokens) {
      ++frequencies[token.symbol];
      if (token.symbol == 19) ++frequencies[token.change];
    }
    CCode pretree;
    pretree.Build(frequencies, MAX_PRETREE_LENGTH);
    for (unsigned symbol = 0; symbol < PRETREE_SYMBOLS; ++symbol) bits.Write(pretree.lengths[symbol], 4);
    for (const CPretreeToken& token : tokens) {
      pretree.Put(bits, token.symbol);
      bits.Write(token.extraValue, token.extraBits);
      if (token.symbol == 19) pretree.Put(bits, token.change);
    }
    for (unsigned index = first; index < last; ++index) previous[index] = lengths[index];
  }

  const unsigned positionSlots_;
  CLzxMatchFinder finder_;
  uint32_t streamPosition_ = 0;
  uint32_t framesCoded_ = 0;
  std::array<uint32_t, 3> repeated_{{1, 1, 1}};
  std::vector<uint8_t> previousMain_;
  std::vector<uint8_t> previousLength_;
};

}  // namespace

std::unique_ptr<CBlockCompressor> CreateLzxCompressor(unsigned windowExponent) {
  return std::make_unique<CLzxCompressor>(windowExponent);
}

}  // namespace cabwriter
