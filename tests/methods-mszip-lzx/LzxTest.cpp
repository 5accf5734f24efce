// LZX through its method slot. Streams come from a small writer in the cabinet layout: a call
// translation header, verbatim, aligned-offset and uncompressed blocks, and the bitstream cut into
// 16-bit aligned chunks of 32768 output bytes each, one chunk per data block.
#include "HuffmanTable.h"
#include "LzxFormat.h"
#include "LzxHuffmanTable.h"
#include "MethodHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace cab::test {
namespace {

constexpr uint32_t FRAME = 32768;
constexpr unsigned WRITER_WINDOW_EXPONENT = 16;  // 32 position slots: 512 main symbols, all 9 bits long
constexpr uint32_t WRITER_WINDOW = 1u << WRITER_WINDOW_EXPONENT;

struct CSlotTable {
  uint32_t base[32];
  unsigned extra[32];
  CSlotTable() {
    uint32_t next = 0;
    for (unsigned slot = 0; slot < 32; ++slot) {
      extra[slot] = slot < 4 ? 0 : (slot - 2) / 2;
      base[slot] = next;
      next += 1u << extra[slot];
    }
  }
};
const CSlotTable SLOTS;
// Uneven aligned-offset code lengths, so that aligned blocks differ from verbatim ones.
constexpr unsigned ALIGNED_LENGTHS[8] = {1, 2, 3, 4, 5, 6, 7, 7};

class CLzxWriter {
 public:
  enum class Kind { VERBATIM = 1, ALIGNED = 2, UNCOMPRESSED = 3 };

  explicit CLzxWriter(uint32_t translationSize) {
    Bits(translationSize != 0 ? 1 : 0, 1);
    if (translationSize != 0) Bits(translationSize >> 16, 16).Bits(translationSize & 0xFFFF, 16);
  }

  // Encodes data as one block of the given kind. Matches are found greedily within the window.
  void Block(Kind kind, const Bytes& data) {
    BlockHeader(kind, static_cast<uint32_t>(data.size()));
    if (kind == Kind::UNCOMPRESSED) {
      WriteUncompressed(data);
      return;
    }
    size_t position = 0;
    while (position < data.size()) {
      uint32_t offset = 0;
      uint32_t length = FindMatch(data, position, &offset);
      if (length < 3) {
        Literal(data[position]);
        length = 1;
      } else {
        Match(kind, length, offset);
      }
      position += length;
      m_history.insert(m_history.end(), data.begin() + static_cast<long>(position - length),
                       data.begin() + static_cast<long>(position));
    }
  }

  // A literal (length 0: value is the byte) or a match of length bytes from value bytes back.
  struct CSymbol {
    uint32_t length;
    uint32_t value;
  };

  // A block of the symbols given, not searched for. It leaves the writer's history behind, so no
  // searched block may follow it.
  void BlockOfSymbols(Kind kind, const std::vector<CSymbol>& symbols, uint32_t size) {
    BlockHeader(kind, size);
    for (const CSymbol& symbol : symbols) {
      if (symbol.length == 0)
        Literal(static_cast<uint8_t>(symbol.value));
      else
        Match(kind, symbol.length, symbol.value);
    }
  }

  // The block header and, for compressed kinds, trees giving every main symbol 9 bits, every
  // length symbol 8 bits and the aligned-offset symbols ALIGNED_LENGTHS.
  void BlockHeader(Kind kind, uint32_t size) {
    Bits(static_cast<uint32_t>(kind), 3).Bits(size, 24);
    if (kind == Kind::UNCOMPRESSED) return;
    if (kind == Kind::ALIGNED) {
      for (unsigned length : ALIGNED_LENGTHS) Bits(length, 3);
    }
    WriteLengths(256, m_mainWritten ? 0 : 8);
    WriteLengths(256, m_mainWritten ? 0 : 8);
    WriteLengths(249, m_mainWritten ? 0 : 9);
    m_mainWritten = true;
  }

  // One data block's bytes per FRAME of output: the decoder gets each separately.
  std::vector<Bytes> Chunks() {
    FlushFrame();
    return m_chunks;
  }

  bool OnWordBoundary() const { return m_wordBits == 0; }

  // A test of the decoder's checks lets matches run on into the next frame, as no valid stream does.
  void LetMatchesCrossFrames() { m_matchesCrossFrames = true; }

  CLzxWriter& Bits(uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      m_word = static_cast<uint16_t>((m_word << 1) | ((value >> i) & 1));
      if (++m_wordBits == 16) FlushWord();
    }
    return *this;
  }

 private:
  void FlushWord() {
    m_current.push_back(static_cast<uint8_t>(m_word & 0xFF));
    m_current.push_back(static_cast<uint8_t>(m_word >> 8));
    m_word = 0;
    m_wordBits = 0;
  }

  void FlushFrame() {
    if (m_wordBits != 0) Bits(0, 16 - m_wordBits);
    m_chunks.push_back(m_current);
    m_current.clear();
  }

  // Called after every output byte the decoder will produce: the encoder realigns every frame.
  void Produced(uint32_t count) {
    m_output += count;
    while (m_output >= FRAME) {
      m_output -= FRAME;
      FlushFrame();
    }
  }

  // count lengths, each coded through a pre-tree of twenty 5-bit codes as (previous - new) mod 17:
  // runs of five with code 19, the rest one by one.
  void WriteLengths(unsigned count, unsigned change) {
    for (unsigned i = 0; i < 20; ++i) Bits(5, 4);
    unsigned left = count;
    for (; left >= 5; left -= 5) Bits(19, 5).Bits(1, 1).Bits(change, 5);
    for (; left > 0; --left) Bits(change, 5);
  }

  void WriteUncompressed(const Bytes& data) {
    Bits(0, m_wordBits == 0 ? 16 : 16 - m_wordBits);
    for (uint32_t r : m_repeated) {
      for (unsigned i = 0; i < 4; ++i) m_current.push_back(static_cast<uint8_t>(r >> (8 * i)));
    }
    for (size_t i = 0; i < data.size(); ++i) {
      m_current.push_back(data[i]);
      m_history.push_back(data[i]);
      // The padding byte of an odd-sized block stays with the block's last byte.
      if (i + 1 == data.size() && data.size() % 2 != 0) m_current.push_back(0);
      Produced(1);
    }
  }

  uint32_t FindMatch(const Bytes& data, size_t position, uint32_t* offset) const {
    size_t available = std::min<size_t>(257, data.size() - position);
    if (!m_matchesCrossFrames) available = std::min<size_t>(available, FRAME - m_output);
    uint32_t best = 0;
    const size_t historySize = m_history.size();
    const size_t reach = std::min<size_t>(historySize, WRITER_WINDOW - 3);
    for (uint32_t candidate :
         {m_repeated[0], m_repeated[1], m_repeated[2], 1u, 2u, 7u, 64u, 1000u, 40000u, 65000u, WRITER_WINDOW - 3}) {
      if (candidate == 0 || candidate > reach) continue;
      uint32_t length = 0;
      while (length < available) {
        const size_t source = historySize - candidate + length;
        const uint8_t expected = source < historySize ? m_history[source] : data[position + source - historySize];
        if (expected != data[position + length]) break;
        ++length;
      }
      if (length > best) {
        best = length;
        *offset = candidate;
      }
    }
    return best;
  }

  void Literal(uint8_t byte) {
    Bits(byte, 9);
    Produced(1);
  }

  void Match(Kind kind, uint32_t length, uint32_t offset) {
    unsigned slot = 0;
    uint32_t footer = 0;
    if (offset == m_repeated[0]) {
      slot = 0;
    } else if (offset == m_repeated[1] || offset == m_repeated[2]) {
      slot = offset == m_repeated[1] ? 1 : 2;
      std::swap(m_repeated[0], m_repeated[slot]);
    } else {
      const uint32_t formatted = offset + 2;
      while (slot + 1 < 32 && SLOTS.base[slot + 1] <= formatted) ++slot;
      footer = formatted - SLOTS.base[slot];
      m_repeated[2] = m_repeated[1];
      m_repeated[1] = m_repeated[0];
      m_repeated[0] = offset;
    }
    const uint32_t header = std::min<uint32_t>(length - 2, 7);
    Bits(256 + slot * 8 + header, 9);
    if (header == 7) Bits(length - 9, 8);
    const unsigned extra = SLOTS.extra[slot];
    if (kind == Kind::ALIGNED && extra >= 3) {
      Bits(footer >> 3, extra - 3);
      // Aligned symbol v has v one bits and, below 7, a closing zero.
      const uint32_t aligned = footer & 7;
      if (aligned < 7)
        Bits(((1u << aligned) - 1) << 1, aligned + 1);
      else
        Bits(0x7F, 7);
    } else {
      Bits(footer, extra);
    }
    Produced(length);
  }

  std::vector<Bytes> m_chunks;
  Bytes m_current;
  uint16_t m_word = 0;
  unsigned m_wordBits = 0;
  uint32_t m_output = 0;
  Bytes m_history;
  uint32_t m_repeated[3] = {1, 1, 1};
  bool m_mainWritten = false;
  bool m_matchesCrossFrames = false;
};

Bytes MakeData(size_t size, uint32_t seed) {
  Bytes data;
  uint32_t state = seed;
  while (data.size() < size) {
    state = state * 1664525 + 1013904223;
    const unsigned choice = (state >> 24) % 8;
    if (choice < 5 || data.size() < 70000) {
      // Runs, short periods and fresh bytes.
      const uint8_t value = static_cast<uint8_t>(state >> 8);
      const unsigned count = 1 + (state >> 12) % 40;
      for (unsigned i = 0; i < count; ++i) data.push_back(choice == 0 ? value : static_cast<uint8_t>(value + i % 3));
    } else {
      // A repeat from far back, for offsets near the window size.
      const size_t from = data.size() - (choice == 5 ? 65000 : 40000);
      for (unsigned i = 0; i < 300; ++i) data.push_back(data[from + i]);
    }
  }
  data.resize(size);
  return data;
}

// Each chunk but the last is known not to end the folder, as the container knows of its later blocks.
Bytes DecodeChunks(CMethodContext& context, const std::vector<Bytes>& chunks, size_t total, int* failure = nullptr) {
  Bytes all;
  Bytes block;
  for (size_t index = 0; index < chunks.size(); ++index) {
    const Bytes& chunk = chunks[index];
    const auto wanted = static_cast<uint32_t>(std::min<size_t>(FRAME, total - all.size()));
    if (wanted == 0) break;
    const int result = context.Decompress(chunk, wanted, &block, index + 1 == chunks.size());
    if (result != METHOD_OK) {
      if (failure != nullptr) *failure = result;
      return all;
    }
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

// Lengths whose codes fill the whole code space: a tree grown by splitting random leaves, no deeper
// than maxLength, its leaves given to random symbols of count.
std::vector<uint8_t> CompleteLengths(unsigned count, unsigned leaves, unsigned maxLength, uint32_t* state) {
  auto next = [state](uint32_t bound) {
    *state = *state * 1664525 + 1013904223;
    return (*state >> 8) % bound;
  };
  std::vector<uint8_t> depths = {0};
  while (depths.size() < leaves) {
    const uint32_t leaf = next(static_cast<uint32_t>(depths.size()));
    if (depths[leaf] == maxLength) continue;
    ++depths[leaf];
    depths.push_back(depths[leaf]);
  }
  std::vector<uint8_t> lengths(count, 0);
  for (const uint8_t depth : depths) {
    uint32_t symbol = next(count);
    while (lengths[symbol] != 0) symbol = (symbol + 1) % count;
    lengths[symbol] = depth;
  }
  return lengths;
}

// Looks a code up as the decoder does, most significant bit first: the symbol, or -1 when the code
// decodes as invalid; used receives the bits the entry says the code took.
template <typename TTable>
int DecodeMsbFirst(const TTable& table, uint32_t code, unsigned length, unsigned* used) {
  constexpr unsigned primary = TTable::PRIMARY_BITS;
  const uint32_t justified = code << (HUFFMAN_MAX_CODE_LENGTH - length);
  uint32_t entry = table.entries[justified >> (HUFFMAN_MAX_CODE_LENGTH - primary)];
  *used = 0;
  if ((entry & LZX_ENTRY_LEAF) == 0) {
    if ((entry & HUFFMAN_LINK) == 0) return -1;
    const unsigned width = entry & HUFFMAN_LENGTH_MASK;
    *used = primary;
    entry = table.entries[(entry >> 16) +
                          ((justified >> (HUFFMAN_MAX_CODE_LENGTH - primary - width)) & ((1u << width) - 1))];
    if ((entry & LZX_ENTRY_LEAF) == 0) return -1;
  }
  *used += entry & HUFFMAN_LENGTH_MASK;
  return static_cast<int>(entry >> 16);
}

TEST(LzxHuffmanTable, DecodesTheDeflateExampleCodesMostSignificantBitFirst) {
  // The example of the Deflate format: lengths (3, 3, 3, 3, 3, 2, 4, 4) give these codes; a primary
  // index of 2 bits sends the longer ones through secondary tables.
  const uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4};
  const uint32_t codes[] = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
  const uint32_t payloads[] = {0u << 16, 1u << 16, 2u << 16, 3u << 16, 4u << 16, 5u << 16, 6u << 16, 7u << 16};
  CLzxHuffmanTable<2, 64, 8> table;
  ASSERT_TRUE(table.Build(lengths, 8, 16, payloads));
  for (int symbol = 0; symbol < 8; ++symbol) {
    unsigned used = 0;
    EXPECT_EQ(DecodeMsbFirst(table, codes[symbol], lengths[symbol], &used), symbol);
    EXPECT_EQ(used, lengths[symbol]) << symbol;
  }
}

TEST(LzxHuffmanTable, EveryPrimaryEntryOfAShortCodeHoldsItsLeafAndTheFreeOnesNone) {
  // Lengths 1-6 once each, out of symbol order, and no second code of 6 bits, so that the last entry
  // is free: worked out by hand, each code fills the run of entries its bits lead, from 32 entries
  // down to one. Looking codes up finds only the first entry of each run; this checks them all.
  const uint8_t lengths[] = {3, 0, 1, 6, 2, 5, 4, 0};
  const uint32_t payloads[] = {0u << 16, 1u << 16, 2u << 16, 3u << 16, 4u << 16, 5u << 16, 6u << 16, 7u << 16};
  struct CRun {
    unsigned first, count, symbol, length;
  };
  const CRun runs[] = {{0, 32, 2, 1}, {32, 16, 4, 2}, {48, 8, 0, 3}, {56, 4, 6, 4}, {60, 2, 5, 5}, {62, 1, 3, 6}};
  CLzxHuffmanTable<6, 64, 8> table;
  std::fill(std::begin(table.entries), std::end(table.entries), 0xFFFFFFFFu);
  ASSERT_TRUE(table.Build(lengths, 8, 16, payloads));
  for (const CRun& run : runs) {
    for (unsigned entry = run.first; entry < run.first + run.count; ++entry)
      EXPECT_EQ(table.entries[entry], (run.symbol << 16) | LZX_ENTRY_LEAF | run.length) << entry;
  }
  EXPECT_EQ(table.entries[63], 0u);
}

TEST(LzxHuffmanTable, RandomSetsDecodeEveryCanonicalCodeOrAreRefusedWhenOverSubscribed) {
  // Complete sets, incomplete ones (codes removed) and over-subscribed ones (a code shortened), of
  // the main tree's and the pre-tree's sizes. Canonical codes are handed out in symbol order within
  // each length, shorter lengths first, so the space an incomplete set leaves free is at the top:
  // sixteen one-bits must decode as invalid there.
  uint32_t payloads[LZX_MAX_MAIN_SYMBOLS];
  for (uint32_t symbol = 0; symbol < LZX_MAX_MAIN_SYMBOLS; ++symbol) payloads[symbol] = symbol << 16;
  uint32_t state = 5;
  for (int round = 0; round < 300; ++round) {
    const unsigned count = round % 2 == 0 ? LZX_MAX_MAIN_SYMBOLS : LZX_PRETREE_SYMBOLS;
    std::vector<uint8_t> lengths = CompleteLengths(count, 2 + (state >> 4) % (count - 1), 16, &state);
    const int variant = round % 3;
    for (uint8_t& length : lengths) {
      state = state * 1664525 + 1013904223;
      if (length != 0 && variant == 1 && (state >> 24) < 40) length = 0;
      if (length > 1 && variant == 2 && (state >> 24) < 4) --length;
    }
    uint32_t space = 0;  // of 2^16
    unsigned lengthCount[HUFFMAN_MAX_CODE_LENGTH + 1] = {};
    for (const uint8_t length : lengths) {
      if (length != 0) space += 1u << (HUFFMAN_MAX_CODE_LENGTH - length);
      ++lengthCount[length];
    }
    // Room for a secondary table under every primary index, so that only the code space refuses.
    auto table = std::make_unique<CLzxHuffmanTable<9, (1u << 9) + (1u << 16), LZX_MAX_MAIN_SYMBOLS>>();
    const bool built = table->Build(lengths.data(), count, 16, payloads);
    ASSERT_EQ(built, space <= (1u << HUFFMAN_MAX_CODE_LENGTH)) << round;
    if (!built) continue;
    uint32_t nextCode[HUFFMAN_MAX_CODE_LENGTH + 1] = {};
    lengthCount[0] = 0;
    for (unsigned length = 1; length <= HUFFMAN_MAX_CODE_LENGTH; ++length)
      nextCode[length] = (nextCode[length - 1] + lengthCount[length - 1]) << 1;
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length == 0) continue;
      unsigned used = 0;
      ASSERT_EQ(DecodeMsbFirst(*table, nextCode[length]++, length, &used), static_cast<int>(symbol)) << round;
      ASSERT_EQ(used, length) << round << " " << symbol;
    }
    unsigned used = 0;
    if (space < (1u << HUFFMAN_MAX_CODE_LENGTH)) {
      EXPECT_EQ(DecodeMsbFirst(*table, 0xFFFF, 16, &used), -1) << round;
    }
  }
}

// Every code of a built table, counted out in canonical order, decodes to its symbol with its length.
template <typename TTable>
void ExpectCanonicalCodesDecode(const TTable& table, const std::vector<uint8_t>& lengths) {
  unsigned lengthCount[HUFFMAN_MAX_CODE_LENGTH + 1] = {};
  for (const uint8_t length : lengths) ++lengthCount[length];
  uint32_t nextCode[HUFFMAN_MAX_CODE_LENGTH + 1] = {};
  lengthCount[0] = 0;
  for (unsigned length = 1; length <= HUFFMAN_MAX_CODE_LENGTH; ++length)
    nextCode[length] = (nextCode[length - 1] + lengthCount[length - 1]) << 1;
  for (unsigned symbol = 0; symbol < lengths.size(); ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    unsigned used = 0;
    ASSERT_EQ(DecodeMsbFirst(table, nextCode[length]++, length, &used), static_cast<int>(symbol));
    ASSERT_EQ(used, length) << symbol;
  }
}

TEST(LzxHuffmanTable, SetsOfEverySizeDecodeAndLengthsAboveTheLimitAreRefused) {
  // The symbols are counted and sorted in four runs side by side: sizes that four does not divide
  // leave the last run longer, and a code among its extra symbols must keep its canonical place.
  // A length above the limit is refused wherever it stands, whatever the rest of the set.
  uint32_t payloads[LZX_MAX_MAIN_SYMBOLS];
  for (uint32_t symbol = 0; symbol < LZX_MAX_MAIN_SYMBOLS; ++symbol) payloads[symbol] = symbol << 16;
  uint32_t state = 11;
  for (const unsigned count : {2u, 3u, 5u, 6u, 7u, 9u, 249u, 250u, 251u, 655u}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(testing::Message() << count << " symbols, round " << round);
      const std::vector<uint8_t> lengths = CompleteLengths(count, 2 + (state >> 4) % (count - 1), 16, &state);
      auto table = std::make_unique<CLzxHuffmanTable<9, (1u << 9) + (1u << 16), LZX_MAX_MAIN_SYMBOLS>>();
      ASSERT_TRUE(table->Build(lengths.data(), count, 16, payloads));
      ExpectCanonicalCodesDecode(*table, lengths);
      // The last symbol lies in the last run's extra part when four does not divide the size.
      // Beside one code of length 1, which leaves the code space half free: only the length refuses.
      for (const unsigned at : {0u, count / 2, count - 1}) {
        for (const auto& [length, limit] : {std::pair<uint8_t, unsigned>{17, 16}, {255, 16}, {16, 15}, {8, 7}}) {
          std::vector<uint8_t> lone(count, 0);
          lone[(at + 1) % count] = 1;
          lone[at] = static_cast<uint8_t>(limit);
          EXPECT_TRUE(table->Build(lone.data(), count, limit, payloads)) << limit << " at " << at;
          lone[at] = length;
          EXPECT_FALSE(table->Build(lone.data(), count, limit, payloads)) << int{length} << " at " << at;
        }
      }
    }
  }
}

TEST(Lzx, BlocksOfEveryKindDecodeAcrossFramesAndTheWindowEnd) {
  // 300 KB through a 64 KB window: the window wraps several times, blocks span frames, matches
  // reach back almost a whole window, and the uncompressed block has an odd size.
  const Bytes data = MakeData(300000, 1);
  CLzxWriter writer(0);
  using Kind = CLzxWriter::Kind;
  const std::pair<Kind, size_t> blocks[] = {{Kind::VERBATIM, 50000}, {Kind::UNCOMPRESSED, 30001},
                                            {Kind::ALIGNED, 90000},  {Kind::VERBATIM, 1},
                                            {Kind::UNCOMPRESSED, 2}, {Kind::ALIGNED, 129996}};
  size_t start = 0;
  for (const auto& [kind, size] : blocks) {
    writer.Block(kind, Bytes(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + size)));
    start += size;
  }
  ASSERT_EQ(start, data.size());
  CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
  ASSERT_EQ(context.CreateResult(), METHOD_OK);
  EXPECT_EQ(DecodeChunks(context, writer.Chunks(), data.size()), data);
}

TEST(Lzx, MatchesFromTheWindowsOldestBytesRunIntoTheirOwnOutput) {
  // The largest offset, 3 bytes short of the window: the source lies 3 bytes ahead of the target in
  // the window's previous lap, so the match reads bytes it has just overwritten. Once the source
  // also runs past the window's end and goes on from its start. Random bytes elsewhere.
  Bytes data(200000);
  uint32_t state = 7;
  for (uint8_t& byte : data) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state);
  }
  const uint32_t offset = WRITER_WINDOW - 3;
  for (const size_t start : {size_t{WRITER_WINDOW} + 1000, size_t{WRITER_WINDOW} + WRITER_WINDOW - 100}) {
    for (size_t i = start; i < start + 257; ++i) data[i] = data[i - offset];
  }
  for (const CLzxWriter::Kind kind : {CLzxWriter::Kind::VERBATIM, CLzxWriter::Kind::ALIGNED}) {
    CLzxWriter writer(0);
    writer.Block(kind, data);
    CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
    EXPECT_EQ(DecodeChunks(context, writer.Chunks(), data.size()), data) << static_cast<int>(kind);
  }
}

TEST(Lzx, MatchesEndingAtEveryPositionAroundTheWindowsEndLeaveTheWindowIntact) {
  // Matches are copied in whole pieces that may write past their end: wherever a match ends near
  // the end of the window's buffer, nothing may be written beyond it (the sanitizer sees the buffer's
  // exact size) and no byte a later match reads may change. A literal, then a match of 3 or 33 bytes
  // from 1000 back, over and over from 300 bytes before the window's size to 300 after it, at every
  // phase, so that some match ends at each position. Random bytes elsewhere.
  for (const uint32_t length : {3u, 33u}) {
    for (uint32_t phase = 0; phase <= length; ++phase) {
      Bytes data(WRITER_WINDOW + 700);
      uint32_t state = 11 + phase;
      for (uint8_t& byte : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state);
      }
      for (size_t literal = WRITER_WINDOW - 300 + phase; literal < WRITER_WINDOW + 300; literal += 1 + length) {
        data[literal] = static_cast<uint8_t>(data[literal - 1000] ^ 0x5A);  // no match starts here
        for (size_t i = literal + 1; i <= literal + length; ++i) data[i] = data[i - 1000];
      }
      CLzxWriter writer(0);
      writer.Block(CLzxWriter::Kind::VERBATIM, data);
      CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
      EXPECT_EQ(DecodeChunks(context, writer.Chunks(), data.size()), data) << length << " " << phase;
    }
  }
}

// Literals and matches chosen one by one, with the output the format's rule gives: each byte of a
// match copied from offset bytes back, one at a time, so that a match overlapping its own output
// repeats its start. No match runs into the next frame.
class CChosenSymbols {
 public:
  void Literal() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    const auto byte = static_cast<uint8_t>(m_state);
    m_symbols.push_back({0, byte});
    m_expected.push_back(byte);
  }

  void Match(uint32_t length, uint32_t offset) {
    while (m_expected.size() % FRAME + length > FRAME) Literal();
    m_symbols.push_back({length, offset});
    for (uint32_t i = 0; i < length; ++i) m_expected.push_back(m_expected[m_expected.size() - offset]);
  }

  const std::vector<CLzxWriter::CSymbol>& Symbols() const { return m_symbols; }
  const Bytes& Expected() const { return m_expected; }

 private:
  std::vector<CLzxWriter::CSymbol> m_symbols;
  Bytes m_expected;
  uint32_t m_state = 29;
};

TEST(Lzx, MatchesOfEveryShortOffsetAndLengthsAroundTheCopyPiecesMatchTheByteByByteRule) {
  // Matches are copied in pieces of 8 or 16 bytes, chosen by offset and length, with their own
  // paths for offsets below a piece (overlapping their own output) and for sources in the window's
  // previous lap: every offset up to 40 and far ones, each with lengths on both sides of 8, 16 and
  // 32 bytes. A literal before each match keeps the pieces' alignment moving.
  const uint32_t lengths[] = {3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40, 64, 257};
  CChosenSymbols chosen;
  for (int i = 0; i < 300; ++i) chosen.Literal();
  for (uint32_t offset = 1; offset <= 40; ++offset) {
    for (const uint32_t length : lengths) {
      chosen.Literal();
      chosen.Match(length, offset);
    }
  }
  // Past the window's size the sources of far matches lie ahead of the target, in the previous lap.
  while (chosen.Expected().size() < WRITER_WINDOW + 300) chosen.Literal();
  for (const uint32_t offset : {WRITER_WINDOW - 3, WRITER_WINDOW - 40, 40000u, 1000u}) {
    for (const uint32_t length : lengths) {
      chosen.Literal();
      chosen.Match(length, offset);
    }
  }
  const Bytes& expected = chosen.Expected();
  for (const CLzxWriter::Kind kind : {CLzxWriter::Kind::VERBATIM, CLzxWriter::Kind::ALIGNED}) {
    CLzxWriter writer(0);
    writer.BlockOfSymbols(kind, chosen.Symbols(), static_cast<uint32_t>(expected.size()));
    CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
    EXPECT_EQ(DecodeChunks(context, writer.Chunks(), expected.size()), expected) << static_cast<int>(kind);
  }
}

TEST(Lzx, TwoLiteralsAndALongestMatchRunningPastTheRingsEndDecode) {
  // The window's bytes form a ring a little longer than the window: with a 64 KiB window, the fifth
  // frame starts 384 bytes before the ring's end. 128 literals and a match of 257 bytes from there
  // run one byte past it, a valid stream all the same (the match ends inside its frame).
  CChosenSymbols chosen;
  while (chosen.Expected().size() < 4 * FRAME + 128) chosen.Literal();
  chosen.Match(257, 1000);
  while (chosen.Expected().size() < 5 * FRAME) chosen.Literal();
  const Bytes& expected = chosen.Expected();
  CLzxWriter writer(0);
  writer.BlockOfSymbols(CLzxWriter::Kind::VERBATIM, chosen.Symbols(), static_cast<uint32_t>(expected.size()));
  CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
  EXPECT_EQ(DecodeChunks(context, writer.Chunks(), expected.size()), expected);
}

TEST(Lzx, UncompressedBlockHeaderOnAWordBoundarySkipsAWholeWord) {
  // Enough literals before it put the uncompressed block's header end exactly on a 16-bit
  // boundary; the padding before the repeated offsets is then a whole word.
  const Bytes raw = MakeData(101, 5);
  Bytes literals;
  for (uint8_t i = 0; i < 16; ++i) {
    literals.push_back(static_cast<uint8_t>(i * 17));
    CLzxWriter probe(0);
    probe.Block(CLzxWriter::Kind::VERBATIM, literals);
    probe.BlockHeader(CLzxWriter::Kind::UNCOMPRESSED, static_cast<uint32_t>(raw.size()));
    if (probe.OnWordBoundary()) break;
  }
  CLzxWriter writer(0);
  writer.Block(CLzxWriter::Kind::VERBATIM, literals);
  writer.Block(CLzxWriter::Kind::UNCOMPRESSED, raw);
  Bytes data = literals;
  data.insert(data.end(), raw.begin(), raw.end());
  CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
  EXPECT_EQ(DecodeChunks(context, writer.Chunks(), data.size()), data);
}

TEST(Lzx, ResetStartsAFreshStream) {
  const Bytes first = MakeData(100000, 2);
  const Bytes second = MakeData(70000, 3);
  CLzxWriter firstWriter(12000000);
  firstWriter.Block(CLzxWriter::Kind::VERBATIM, first);
  CLzxWriter secondWriter(0);
  secondWriter.Block(CLzxWriter::Kind::ALIGNED, second);
  CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
  const std::vector<Bytes> firstChunks = firstWriter.Chunks();
  Bytes partial = DecodeChunks(context, {firstChunks[0]}, FRAME);
  ASSERT_EQ(partial.size(), FRAME);
  // Abandoning the first folder mid-stream: the second starts with its own header and trees.
  ASSERT_EQ(context.Reset(), METHOD_OK);
  EXPECT_EQ(DecodeChunks(context, secondWriter.Chunks(), second.size()), second);
  ASSERT_EQ(context.Reset(), METHOD_OK);
  EXPECT_EQ(DecodeChunks(context, firstChunks, first.size()), first);
}

void PutCall(Bytes* data, size_t position, int32_t target) {
  (*data)[position] = 0xE8;
  std::memcpy(data->data() + position + 1, &target, 4);
}

int32_t CallAt(const Bytes& data, size_t position) {
  int32_t value = 0;
  std::memcpy(&value, data.data() + position + 1, 4);
  return value;
}

TEST(Lzx, CallTranslationRestoresRelativeTargets) {
  // The stream carries absolute targets; the output must show the relative ones the encoder saw.
  constexpr uint32_t TRANSLATION = 1000000;
  Bytes stored(2 * FRAME, 0x90);
  PutCall(&stored, 100, 500);                                // absolute 500 -> relative 400
  PutCall(&stored, FRAME + 10, 40000);                       // in the second block: relative 40000 - 32778
  PutCall(&stored, 200, -50);                                // negative, within reach of the position: + size
  PutCall(&stored, 300, static_cast<int32_t>(TRANSLATION));  // outside the range: left alone
  PutCall(&stored, 400, -401);                               // before the stream start: left alone
  PutCall(&stored, FRAME - 11, 77);                          // 11 bytes before the frame's end: translated
  PutCall(&stored, 2 * FRAME - 10, 77);                      // among a frame's last 10 bytes: left alone
  CLzxWriter writer(TRANSLATION);
  writer.Block(CLzxWriter::Kind::UNCOMPRESSED, stored);
  CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
  const Bytes output = DecodeChunks(context, writer.Chunks(), stored.size());
  ASSERT_EQ(output.size(), stored.size());
  EXPECT_EQ(CallAt(output, 100), 400);
  EXPECT_EQ(CallAt(output, FRAME + 10), 40000 - static_cast<int32_t>(FRAME + 10));
  EXPECT_EQ(CallAt(output, 200), -50 + static_cast<int32_t>(TRANSLATION));
  EXPECT_EQ(CallAt(output, 300), static_cast<int32_t>(TRANSLATION));
  EXPECT_EQ(CallAt(output, 400), -401);
  EXPECT_EQ(CallAt(output, FRAME - 11), 77 - static_cast<int32_t>(FRAME - 11));
  EXPECT_EQ(CallAt(output, 2 * FRAME - 10), 77);
}

TEST(Lzx, CallTranslationNeedsTheHeaderFlagAndEndsAfter32768Blocks) {
  Bytes stored(64, 0x90);
  PutCall(&stored, 8, 20);
  {
    CLzxWriter writer(0);
    writer.Block(CLzxWriter::Kind::UNCOMPRESSED, stored);
    CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
    EXPECT_EQ(CallAt(DecodeChunks(context, writer.Chunks(), stored.size()), 8), 20);
  }
  // 32768 blocks of 64 bytes; the call in block 32767 is translated, the one in block 32768 is not.
  constexpr uint32_t BLOCKS = 32769;
  Bytes all;
  for (uint32_t i = 0; i < BLOCKS; ++i) all.insert(all.end(), stored.begin(), stored.end());
  CLzxWriter writer(30000000);
  writer.Block(CLzxWriter::Kind::UNCOMPRESSED, all);
  Bytes stream;
  for (const Bytes& chunk : writer.Chunks()) stream.insert(stream.end(), chunk.begin(), chunk.end());
  CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
  Bytes block;
  // Every block's input is the rest of the uncompressed block, as a data block would carry it.
  size_t consumed = 0;
  for (uint32_t i = 0; i < BLOCKS; ++i) {
    const size_t header = i == 0 ? 4 + 4 + 12 : 0;  // translation header, block header, offsets
    const Bytes input(stream.begin() + static_cast<long>(consumed),
                      stream.begin() + static_cast<long>(consumed + header + 64));
    consumed += header + 64;
    ASSERT_EQ(context.Decompress(input, 64, &block), METHOD_OK) << i;
    const int32_t expected = i < 32768 ? 20 - static_cast<int32_t>(i * 64 + 8) : 20;
    if (i == 0 || i >= 32767) {
      EXPECT_EQ(CallAt(block, 8), expected) << "block " << i;
    }
  }
}

// Data blocks that do not follow the frames, as a hostile or odd cabinet may cut them: after a block
// of 20000 bytes every later one lies across a multiple of 32768, and the fourth across the end of the
// decoder's ring as well. One uncompressed block cut where the sizes say; each data block's bytes and
// calls must come out as they went in, translated where a call lies in the block's translated part.
TEST(Lzx, BlocksCutAcrossFramesComeOutWholeAndTranslated) {
  constexpr uint32_t TRANSLATION = 1000000;
  const uint32_t sizes[] = {20000, FRAME, FRAME, FRAME, FRAME};
  Bytes stored = MakeData(20000 + 4 * FRAME, 4);
  for (uint8_t& byte : stored) byte = byte == 0xE8 ? 0x90 : byte;
  const size_t calls[] = {100, 20000 + 5, 20000 + 3 * FRAME - 100, 20000 + 3 * FRAME + 40};
  for (const size_t position : calls) PutCall(&stored, position, static_cast<int32_t>(position + 1000));
  CLzxWriter writer(TRANSLATION);
  writer.Block(CLzxWriter::Kind::UNCOMPRESSED, stored);
  Bytes stream;
  for (const Bytes& chunk : writer.Chunks()) stream.insert(stream.end(), chunk.begin(), chunk.end());
  CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
  Bytes output;
  Bytes block;
  size_t consumed = 0;
  for (const uint32_t size : sizes) {
    const size_t header = consumed == 0 ? 4 + 4 + 12 : 0;  // translation header, block header, offsets
    const Bytes input(stream.begin() + static_cast<long>(consumed),
                      stream.begin() + static_cast<long>(consumed + header + size));
    consumed += header + size;
    ASSERT_EQ(context.Decompress(input, size, &block), METHOD_OK) << output.size();
    output.insert(output.end(), block.begin(), block.end());
  }
  ASSERT_EQ(output.size(), stored.size());
  for (const size_t position : calls) EXPECT_EQ(CallAt(output, position), 1000) << position;
  for (const size_t position : calls) PutCall(&output, position, static_cast<int32_t>(position + 1000));
  EXPECT_TRUE(output == stored);
}

TEST(Lzx, AMatchRunningIntoTheNextFrameIsRefused) {
  // A run of one byte across the first frame's end: the writer may code it as one long match.
  Bytes data = MakeData(FRAME - 100, 7);
  data.insert(data.end(), 300, 0x41);
  CLzxWriter crossing(0);
  crossing.LetMatchesCrossFrames();
  crossing.Block(CLzxWriter::Kind::VERBATIM, data);
  CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
  int failure = METHOD_OK;
  EXPECT_EQ(DecodeChunks(context, crossing.Chunks(), data.size(), &failure).size(), 0u);
  EXPECT_EQ(failure, METHOD_BAD_DATA);
  EXPECT_STREQ(context.FailureReason(), "match runs past the end of the block");

  CLzxWriter framed(0);
  framed.Block(CLzxWriter::Kind::VERBATIM, data);
  CMethodContext fresh(LzxMethod, WRITER_WINDOW_EXPONENT);
  EXPECT_EQ(DecodeChunks(fresh, framed.Chunks(), data.size()), data);
}

TEST(Lzx, CodedDataLeftUnreadIsRefusedUnlessTheBlockMayEndTheFolder) {
  const Bytes data = MakeData(2 * FRAME + 500, 8);
  CLzxWriter writer(0);
  writer.Block(CLzxWriter::Kind::VERBATIM, data);
  const std::vector<Bytes> written = writer.Chunks();
  ASSERT_EQ(written.size(), 3u);
  std::vector<Bytes> chunks = written;
  chunks[0].insert(chunks[0].end(), {0, 0});  // one word the frame does not use
  {
    CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
    Bytes block;
    EXPECT_EQ(context.Decompress(chunks[0], FRAME, &block, false), METHOD_BAD_DATA);
    EXPECT_STREQ(context.FailureReason(), "coded data left unread at the block's end");
  }
  {
    // Taken for the folder's last block, it passes; the next block shows it was not.
    CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
    Bytes block;
    EXPECT_EQ(context.Decompress(chunks[0], FRAME, &block, true), METHOD_OK);
    EXPECT_EQ(context.Decompress(chunks[1], FRAME, &block, false), METHOD_BAD_DATA);
    EXPECT_STREQ(context.FailureReason(), "previous block left coded data unread");
  }
  {
    // Less than a word left over is padding; the folder's last block may keep more.
    std::vector<Bytes> padded = written;
    padded[2].insert(padded[2].end(), {0, 0, 0, 0});
    CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
    EXPECT_EQ(DecodeChunks(context, padded, data.size()), data);
  }
}

TEST(Lzx, WindowExponentsOutsideTheFormatAreRefused) {
  for (unsigned exponent : {0u, 14u, 22u, 31u}) {
    CMethodContext context(LzxMethod, exponent);
    EXPECT_EQ(context.CreateResult(), METHOD_REFUSED) << exponent;
  }
  for (unsigned exponent = 15; exponent <= 21; ++exponent) {
    CMethodContext context(LzxMethod, exponent);
    EXPECT_EQ(context.CreateResult(), METHOD_OK) << exponent;
  }
  uint32_t size = 0;
  ASSERT_EQ(LzxMethod.querySize(MAX_BLOCK_OUTPUT, 21, &size), METHOD_OK);
  EXPECT_EQ(size, MAX_BLOCK_OUTPUT + 6144);
}

TEST(Lzx, FailedAllocationsLeaveNothingBehind) {
  for (int allowed : {0, 1}) {
    CMemoryCallbacks::RefuseAfter(allowed);
    {
      CMethodContext context(LzxMethod, 21);
      EXPECT_EQ(context.CreateResult(), METHOD_OUT_OF_MEMORY) << allowed;
    }
    CMemoryCallbacks::RefuseAfter(-1);
    EXPECT_EQ(CMemoryCallbacks::LiveBlocks(), 0) << allowed;
  }
}

// Canonical codes for the given lengths, as the Deflate format hands them out: shorter codes first,
// in symbol order within a length; 0 for an uncoded symbol.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  uint32_t lengthCount[HUFFMAN_MAX_CODE_LENGTH + 1] = {};
  for (const uint8_t length : lengths) ++lengthCount[length];
  lengthCount[0] = 0;
  uint32_t nextCode[HUFFMAN_MAX_CODE_LENGTH + 1] = {};
  for (unsigned length = 1; length <= HUFFMAN_MAX_CODE_LENGTH; ++length)
    nextCode[length] = (nextCode[length - 1] + lengthCount[length - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) codes[symbol] = nextCode[lengths[symbol]]++;
  }
  return codes;
}

// A tree's lengths after a pre-tree of twenty 5-bit codes, each length sent one by one as its change
// from 0, the length every symbol has before the stream's first block.
void WriteFreshLengths(CLzxWriter& writer, const std::vector<uint8_t>& lengths, size_t first, size_t last) {
  for (int i = 0; i < 20; ++i) writer.Bits(5, 4);
  for (size_t symbol = first; symbol < last; ++symbol) writer.Bits((17 - lengths[symbol]) % 17, 5);
}

// A verbatim block over sparse trees whose codes run past the decoding tables' first look-up (a
// literal and a match of 13 and 14 bits in the main tree, a length of 12 in the length tree), with
// matches whose length header sends a length code and one whose header does not while the bits
// after it begin no length code. tail writes what follows the block's symbols: nothing, or a code
// the trees lack.
struct CLongCodeStream {
  static constexpr unsigned MAIN_SYMBOLS = 256 + 8 * 32;
  static constexpr unsigned NEW_OFFSET_1_LENGTH_CODED = 256 + 3 * 8 + 7;  // slot 3 (offset 1), header 7
  static constexpr unsigned REPEAT_LENGTH_CODED = 256 + 0 * 8 + 7;        // slot 0, header 7
  static constexpr unsigned REPEAT_LENGTH_3 = 256 + 0 * 8 + 1;            // slot 0, header 1
  static constexpr unsigned UNITS = 728;
  static constexpr uint32_t UNIT_BYTES = 45;

  std::vector<uint8_t> mainLengths = std::vector<uint8_t>(MAIN_SYMBOLS, 0);
  std::vector<uint8_t> lengthLengths = std::vector<uint8_t>(LZX_LENGTH_SYMBOLS, 0);
  std::vector<uint32_t> mainCodes, lengthCodes;

  CLongCodeStream() {
    mainLengths['A'] = 1;
    mainLengths['B'] = 2;
    mainLengths[REPEAT_LENGTH_CODED] = 3;
    mainLengths[REPEAT_LENGTH_3] = 4;
    mainLengths['C'] = 13;
    mainLengths[NEW_OFFSET_1_LENGTH_CODED] = 14;
    lengthLengths[0] = 1;   // length 9
    lengthLengths[5] = 12;  // length 14
    mainCodes = CanonicalCodes(mainLengths);
    lengthCodes = CanonicalCodes(lengthLengths);
  }

  Bytes Expected() const {
    Bytes unit;
    for (const auto& [byte, count] : {std::pair<char, int>{'C', 1}, {'A', 15}, {'B', 10}, {'C', 18}, {'B', 1}})
      unit.insert(unit.end(), static_cast<size_t>(count), static_cast<uint8_t>(byte));
    Bytes all;
    for (unsigned i = 0; i < UNITS; ++i) all.insert(all.end(), unit.begin(), unit.end());
    return all;
  }

  Bytes Chunk(void (*tail)(CLzxWriter&, const CLongCodeStream&)) const {
    CLzxWriter writer(0);
    writer.Bits(static_cast<uint32_t>(CLzxWriter::Kind::VERBATIM), 3).Bits(UNITS * UNIT_BYTES, 24);
    WriteFreshLengths(writer, mainLengths, 0, 256);
    WriteFreshLengths(writer, mainLengths, 256, MAIN_SYMBOLS);
    WriteFreshLengths(writer, lengthLengths, 0, LZX_LENGTH_SYMBOLS);
    for (unsigned i = 0; i < UNITS; ++i) {
      Main(writer, 'C').Main(writer, 'A');
      Main(writer, NEW_OFFSET_1_LENGTH_CODED).Length(writer, 5);  // 14 more A
      Main(writer, 'B');
      Main(writer, REPEAT_LENGTH_CODED).Length(writer, 0);  // 9 more B
      Main(writer, 'C');
      Main(writer, REPEAT_LENGTH_CODED).Length(writer, 5);  // 14 more C
      Main(writer, REPEAT_LENGTH_3);                        // 3 more C; the B after it begins no length code
      Main(writer, 'B');
      if (i == 3) tail(writer, *this);
    }
    return writer.Chunks().front();
  }

  const CLongCodeStream& Main(CLzxWriter& writer, unsigned symbol) const {
    writer.Bits(mainCodes[symbol], mainLengths[symbol]);
    return *this;
  }
  const CLongCodeStream& Length(CLzxWriter& writer, unsigned symbol) const {
    writer.Bits(lengthCodes[symbol], lengthLengths[symbol]);
    return *this;
  }
};

TEST(Lzx, CodesLongerThanTheTablesIndexDecodeAndMissingOnesAreRefused) {
  const CLongCodeStream stream;
  ASSERT_EQ(stream.mainCodes['C'], 0b1111000000000u);  // the canonical codes the cases below lean on
  ASSERT_EQ(stream.lengthCodes[5], 0b100000000000u);
  struct Case {
    const char* name;
    void (*tail)(CLzxWriter&, const CLongCodeStream&);
    const char* failure;  // null: the block decodes
  };
  const Case cases[] = {
      {"valid", [](CLzxWriter&, const CLongCodeStream&) {}, nullptr},
      {"main code missing behind a long prefix",
       [](CLzxWriter& w, const CLongCodeStream&) { w.Bits(0b11110000000011, 14); }, "main code not in the tree"},
      {"main code missing in the first look-up", [](CLzxWriter& w, const CLongCodeStream&) { w.Bits(0b11111, 5); },
       "main code not in the tree"},
      {"length code missing behind a long prefix",
       [](CLzxWriter& w, const CLongCodeStream& s) {
         s.Main(w, CLongCodeStream::REPEAT_LENGTH_CODED);
         w.Bits(0b100000000001, 12);
       },
       "length code not in the tree"},
      {"length code missing in the first look-up",
       [](CLzxWriter& w, const CLongCodeStream& s) {
         s.Main(w, CLongCodeStream::REPEAT_LENGTH_CODED);
         w.Bits(0b1011, 4);
       },
       "length code not in the tree"},
  };
  for (const Case& c : cases) {
    CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
    Bytes output;
    const int result =
        context.Decompress(stream.Chunk(c.tail), CLongCodeStream::UNITS * CLongCodeStream::UNIT_BYTES, &output);
    if (c.failure == nullptr) {
      ASSERT_EQ(result, METHOD_OK) << context.FailureReason();
      EXPECT_EQ(output, stream.Expected());
    } else {
      EXPECT_EQ(result, METHOD_BAD_DATA) << c.name;
      EXPECT_STREQ(context.FailureReason(), c.failure) << c.name;
    }
  }
}

// Matches that walk the repeated-offset queue through each of its moves, in a verbatim or an
// aligned-offset block, with explicit position slots: new offsets with and without aligned-offset
// codes, and each repeated slot after each kind of match. The aligned tree codes only "0" and "10":
// the bits "11" that begin most codes here would be a missing aligned-offset code, so a slot that
// sends no aligned code must leave them alone, and one that does must refuse them.
struct CRepeatedOffsetStream {
  static constexpr unsigned MAIN_SYMBOLS = 256 + 8 * 32;
  static constexpr unsigned SLOT0_LENGTH3 = 256 + 0 * 8 + 1;
  static constexpr unsigned SLOT1 = 256 + 1 * 8;  // slots with length header 0: 2 bytes
  static constexpr unsigned SLOT2 = 256 + 2 * 8;
  static constexpr unsigned SLOT4 = 256 + 4 * 8;    // formatted offsets 4-5: one extra bit
  static constexpr unsigned SLOT5 = 256 + 5 * 8;    // 6-7: one extra bit
  static constexpr unsigned SLOT8 = 256 + 8 * 8;    // 16-23: three extra bits, all aligned
  static constexpr unsigned SLOT10 = 256 + 10 * 8;  // 32-47: four extra bits, one verbatim
  static constexpr unsigned FILLER = 300;           // literals between two runs of the steps

  std::vector<uint8_t> mainLengths = std::vector<uint8_t>(MAIN_SYMBOLS, 0);
  std::vector<uint32_t> mainCodes;

  CRepeatedOffsetStream() {
    for (unsigned letter = 'A'; letter <= 'Z'; ++letter) mainLengths[letter] = 5;
    for (unsigned symbol : {SLOT0_LENGTH3, SLOT1, SLOT2, SLOT4, SLOT5}) mainLengths[symbol] = 5;
    mainLengths[SLOT8] = 6;
    mainLengths[SLOT10] = 6;
    mainCodes = CanonicalCodes(mainLengths);
  }

  // The steps, with the queue after each (it starts as 1, 1, 1 or as the previous run leaves it):
  // 24 letters, then 19 new (19, 1, 1), 5 new (5, 19, 1), slot 1 (19, 5, 1), 3 new (3, 19, 5),
  // slot 2 (5, 19, 3), slot 0 for 3 bytes, slot 2 (3, 19, 5), slot 1 (19, 3, 5), two letters,
  // 43 new (43, 19, 3), slot 1 (19, 43, 3).
  static std::string Steps() {
    return "ABCDEFGHIJKLMNOPQRSTUVWX"
           "FG"
           "VW"
           "JK"
           "WJ"
           "WJ"
           "KWJ"
           "KW"
           "UV"
           "YZ"
           "AB"
           "VW";
  }

  // The steps, FILLER literals 'A' and the steps again: the first run in the decoder's loop for
  // roomy frames, the second near the frame's end.
  Bytes Expected() const {
    const std::string all = Steps() + std::string(FILLER, 'A') + Steps();
    return Bytes(all.begin(), all.end());
  }

  // tail: what follows the first run of steps, in place of the rest.
  Bytes Chunk(CLzxWriter::Kind kind, void (*tail)(CLzxWriter&, const CRepeatedOffsetStream&) = nullptr) const {
    const bool aligned = kind == CLzxWriter::Kind::ALIGNED;
    CLzxWriter writer(0);
    writer.Bits(static_cast<uint32_t>(kind), 3).Bits(static_cast<uint32_t>(Expected().size()), 24);
    if (aligned) {
      for (unsigned symbol = 0; symbol < LZX_ALIGNED_SYMBOLS; ++symbol)
        writer.Bits(symbol == 0 ? 1 : symbol == 5 ? 2 : 0, 3);
    }
    WriteFreshLengths(writer, mainLengths, 0, 256);
    WriteFreshLengths(writer, mainLengths, 256, MAIN_SYMBOLS);
    WriteFreshLengths(writer, std::vector<uint8_t>(LZX_LENGTH_SYMBOLS, 0), 0, LZX_LENGTH_SYMBOLS);  // no length codes
    WriteSteps(writer, aligned);
    if (tail != nullptr) {
      tail(writer, *this);
      return writer.Chunks().front();
    }
    for (unsigned i = 0; i < FILLER; ++i) Main(writer, 'A');
    WriteSteps(writer, aligned);
    return writer.Chunks().front();
  }

  void WriteSteps(CLzxWriter& writer, bool aligned) const {
    for (unsigned letter = 'A'; letter <= 'X'; ++letter) Main(writer, letter);
    // Formatted offset 21, slot 8 with footer 5: aligned symbol 5 ("10") or three verbatim bits.
    Main(writer, SLOT8);
    if (aligned)
      writer.Bits(0b10, 2);
    else
      writer.Bits(5, 3);
    Main(writer, SLOT5).Bits(1, 1);  // formatted offset 7
    Main(writer, SLOT1);
    Main(writer, SLOT4).Bits(1, 1);  // formatted offset 5
    Main(writer, SLOT2);
    Main(writer, SLOT0_LENGTH3);
    Main(writer, SLOT2);
    Main(writer, SLOT1);
    Main(writer, 'Y');
    Main(writer, 'Z');
    // Formatted offset 45, slot 10 with footer 13: one verbatim bit and aligned symbol 5, or four bits.
    Main(writer, SLOT10);
    if (aligned)
      writer.Bits(1, 1).Bits(0b10, 2);
    else
      writer.Bits(13, 4);
    Main(writer, SLOT1);
  }

  CLzxWriter& Main(CLzxWriter& writer, unsigned symbol) const {
    return writer.Bits(mainCodes[symbol], mainLengths[symbol]);
  }
};

TEST(Lzx, RepeatedOffsetQueueMovesAndAlignedOffsetCodesFollowTheirSlots) {
  const CRepeatedOffsetStream stream;
  ASSERT_EQ(stream.mainCodes[CRepeatedOffsetStream::SLOT0_LENGTH3], 0b11010u);  // codes after it begin "11"
  const Bytes expected = stream.Expected();
  for (const CLzxWriter::Kind kind : {CLzxWriter::Kind::VERBATIM, CLzxWriter::Kind::ALIGNED}) {
    CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
    Bytes output;
    ASSERT_EQ(context.Decompress(stream.Chunk(kind), static_cast<uint32_t>(expected.size()), &output), METHOD_OK)
        << static_cast<int>(kind) << " " << context.FailureReason();
    EXPECT_EQ(output, expected) << static_cast<int>(kind);
  }
  // A slot with aligned bits whose code is missing.
  CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
  Bytes output;
  const Bytes missing = stream.Chunk(CLzxWriter::Kind::ALIGNED, [](CLzxWriter& w, const CRepeatedOffsetStream& s) {
    s.Main(w, CRepeatedOffsetStream::SLOT8);
    w.Bits(0b11, 2);
  });
  EXPECT_EQ(context.Decompress(missing, static_cast<uint32_t>(expected.size()), &output), METHOD_BAD_DATA);
  EXPECT_STREQ(context.FailureReason(), "aligned-offset code not in the tree");
}

TEST(Lzx, MalformedStreamsAreRefused) {
  struct Case {
    const char* name;
    Bytes input;
    uint32_t wanted;
  };
  auto stream = [](auto build) {
    CLzxWriter writer(0);
    build(writer);
    return writer.Chunks().front();
  };
  CLzxWriter good(0);
  good.Block(CLzxWriter::Kind::VERBATIM, MakeData(5000, 4));
  const Bytes goodChunk = good.Chunks().front();
  const Case cases[] = {
      {"block type 0", stream([](CLzxWriter& w) { w.Bits(0, 3).Bits(100, 24).Bits(0, 16); }), 100},
      {"block type 5", stream([](CLzxWriter& w) { w.Bits(5, 3).Bits(100, 24).Bits(0, 16); }), 100},
      {"stream cut short", Bytes(goodChunk.begin(), goodChunk.begin() + static_cast<long>(goodChunk.size() / 2)), 5000},
      {"over-subscribed pre-tree", stream([](CLzxWriter& w) {
         w.Bits(1, 3).Bits(100, 24);
         for (int i = 0; i < 20; ++i) w.Bits(1, 4);
         w.Bits(0, 16);
       }),
       100},
      {"zero run past the tree's end", stream([](CLzxWriter& w) {
         w.Bits(1, 3).Bits(100, 24);
         for (int i = 0; i < 20; ++i) w.Bits(5, 4);
         for (int i = 0; i < 13; ++i) w.Bits(18, 5).Bits(31, 5);  // 13 runs of 51 zeros: 663 > 256
       }),
       100},
      {"match before the stream start", stream([](CLzxWriter& w) {
         w.BlockHeader(CLzxWriter::Kind::VERBATIM, 3);
         w.Bits(256 + 10 * 8 + 1, 9).Bits(0, 16);  // slot 10, length 3, with nothing produced
       }),
       3},
      {"repeated offset before the stream start", stream([](CLzxWriter& w) {
         w.BlockHeader(CLzxWriter::Kind::VERBATIM, 3);
         w.Bits(256 + 0 * 8 + 1, 9).Bits(0, 16);  // R0 = 1, with nothing produced
       }),
       3},
      {"uncompressed block without its offsets", stream([](CLzxWriter& w) { w.Bits(3, 3).Bits(100, 24); }), 100},
      {"more than a block asked for", goodChunk, MAX_BLOCK_OUTPUT + 1},
  };
  for (const Case& c : cases) {
    CMethodContext context(LzxMethod, WRITER_WINDOW_EXPONENT);
    Bytes output;
    EXPECT_EQ(context.Decompress(c.input, c.wanted, &output), METHOD_BAD_DATA) << c.name;
  }
}

TEST(Lzx, SlotChecksItsContextTag) {
  uint32_t notAContext[64] = {0x4349444D};  // MSZIP's tag
  uint8_t byte = 0;
  const uint8_t* bytes = nullptr;
  uint32_t produced = 0;
  EXPECT_EQ(LzxMethod.decompress(notAContext, &byte, 1, &byte, 1, true, &bytes, &produced), METHOD_BAD_CONTEXT);
  EXPECT_EQ(LzxMethod.reset(notAContext), METHOD_BAD_CONTEXT);
  EXPECT_EQ(LzxMethod.destroy(notAContext), METHOD_BAD_CONTEXT);
}

}  // namespace
}  // namespace cab::test
