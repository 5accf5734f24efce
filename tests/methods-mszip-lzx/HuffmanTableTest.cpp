// MSZIP's canonical Huffman tables, with a primary table narrow enough that longer codes go through
// secondary tables.
#include "HuffmanTable.h"
#include "MszipHuffmanTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace cab {
namespace {

// Follows the table as the decoder does, reading code bits from text ("0"/"1"), first bit first,
// least significant bit first as Deflate packs them.
template <typename TTable>
int DecodeOne(const TTable& table, const std::string& bits, unsigned* used) {
  auto index = [&](unsigned from, unsigned width) {
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const uint32_t bit = from + i < bits.size() && bits[from + i] == '1' ? 1 : 0;
      value |= bit << i;
    }
    return value;
  };
  uint32_t entry = table.entries[index(0, TTable::PRIMARY_BITS)];
  unsigned consumed = 0;
  if (entry & HUFFMAN_LINK) {
    consumed = TTable::PRIMARY_BITS;
    entry = table.entries[(entry >> 16) + index(consumed, entry & HUFFMAN_LENGTH_MASK)];
  }
  if ((entry & HUFFMAN_LENGTH_MASK) == 0) return -1;
  *used = consumed + (entry & HUFFMAN_LENGTH_MASK);
  return static_cast<int>(entry >> 16);
}

TEST(HuffmanTable, CanonicalCodesDecodeThroughPrimaryAndSecondaryTables) {
  // The example of the Deflate format: lengths (3, 3, 3, 3, 3, 2, 4, 4) give these codes.
  const uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4};
  const char* const codes[] = {"010", "011", "100", "101", "110", "00", "1110", "1111"};
  CHuffmanTable<2, 64> table;
  ASSERT_TRUE(table.Build(lengths, 8, 15));
  for (int symbol = 0; symbol < 8; ++symbol) {
    unsigned used = 0;
    EXPECT_EQ(DecodeOne(table, codes[symbol], &used), symbol) << codes[symbol];
    EXPECT_EQ(used, std::string(codes[symbol]).size()) << codes[symbol];
  }
}

TEST(HuffmanTable, HostileLengthSetsAreRefusedOrDecodeAsInvalid) {
  struct Case {
    const char* name;
    std::vector<uint8_t> lengths;
    bool builds;
    std::string missingCode;  // a code that must decode as invalid, when the set builds
  };
  const Case cases[] = {
      {"over-subscribed", {1, 1, 1}, false, ""}, {"longer than allowed", {1, 16, 16}, false, ""},
      {"all zero", {0, 0, 0, 0}, true, "0000"},  {"incomplete", {1, 3}, true, "11"},
      {"single code", {0, 1}, true, "1"},
  };
  for (const Case& c : cases) {
    CHuffmanTable<2, 64> table;
    const bool built = table.Build(c.lengths.data(), static_cast<unsigned>(c.lengths.size()), 15);
    EXPECT_EQ(built, c.builds) << c.name;
    if (!built || c.missingCode.empty()) continue;
    unsigned used = 0;
    EXPECT_EQ(DecodeOne(table, c.missingCode + "000", &used), -1) << c.name;
  }
}

TEST(HuffmanTable, SecondaryTablesThatDoNotFitAreRefused) {
  // 2 primary bits and room for 4 more entries: codes of 5 bits under two prefixes need 16.
  const uint8_t lengths[] = {1, 3, 5, 5, 5, 5, 5, 5, 5, 5};
  CHuffmanTable<2, 8> small;
  EXPECT_FALSE(small.Build(lengths, 10, 15));
  CHuffmanTable<2, 64> large;
  EXPECT_TRUE(large.Build(lengths, 10, 15));
}

// The literal/length and distance tables' layout. Codes are given as Deflate stores them, the
// canonical code's last bit first, followed by whatever input comes next.
uint64_t StoredCode(uint32_t code, unsigned length, uint64_t following) {
  uint64_t stored = 0;
  for (unsigned i = 0; i < length; ++i) stored |= uint64_t{(code >> (length - 1 - i)) & 1} << i;
  return stored | (following << length);
}

TEST(DeflateHuffmanTable, DecodesTheDeflateExampleCodesWithTheirExtraBits) {
  // Lengths (3, 3, 3, 3, 3, 2, 4, 4) give the codes 010, 011, 100, 101, 110, 00, 1110, 1111; with a
  // primary index of 2 bits the 3- and 4-bit codes go through secondary tables. Symbol s carries
  // s % 4 extra bits, whose value follows its code.
  const uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4};
  const uint32_t codes[] = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
  uint32_t payloads[8];
  for (uint32_t symbol = 0; symbol < 8; ++symbol) payloads[symbol] = (symbol << 16) | DEFLATE_ENTRY_MATCH | symbol % 4;
  CDeflateHuffmanTable<2, 64, 8> table;
  ASSERT_TRUE(table.Build(lengths, 8, payloads));
  for (uint32_t symbol = 0; symbol < 8; ++symbol) {
    const unsigned extraBits = symbol % 4;
    const uint64_t extra = 0b101 & ((1u << extraBits) - 1);
    const uint32_t entry = table.LookUp(StoredCode(codes[symbol], lengths[symbol], extra | (0x3Fu << extraBits)));
    EXPECT_EQ(entry >> 16, symbol);
    EXPECT_TRUE(entry & DEFLATE_ENTRY_MATCH) << symbol;
    EXPECT_EQ(entry & DEFLATE_ENTRY_TAKEN_MASK, lengths[symbol] + extraBits) << symbol;
    EXPECT_EQ(DeflateExtraValue(StoredCode(codes[symbol], lengths[symbol], extra | (0x3Fu << extraBits)), entry), extra)
        << symbol;
  }
}

TEST(DeflateHuffmanTable, HostileLengthSetsAreRefusedOrLookUpAsNoCode) {
  struct Case {
    const char* name;
    std::vector<uint8_t> lengths;
    bool builds;
    uint32_t missingCode;  // a code of 4 bits that must look up as 0, when the set builds
  };
  const Case cases[] = {
      {"over-subscribed", {1, 1, 1}, false, 0},      {"longer than 15 bits", {1, 16, 16}, false, 0},
      {"all zero", {0, 0, 0, 0}, true, 0b0000},      {"incomplete, short", {1, 3}, true, 0b1100},
      {"incomplete, long", {1, 2, 4}, true, 0b1111}, {"single code", {0, 1}, true, 0b1000},
  };
  uint32_t payloads[4];
  for (uint32_t symbol = 0; symbol < 4; ++symbol) payloads[symbol] = (symbol << 16) | DEFLATE_ENTRY_LITERAL;
  for (const Case& c : cases) {
    CDeflateHuffmanTable<2, 64, 4> table;
    const bool built = table.Build(c.lengths.data(), static_cast<unsigned>(c.lengths.size()), payloads);
    EXPECT_EQ(built, c.builds) << c.name;
    if (built) {
      EXPECT_EQ(table.LookUp(StoredCode(c.missingCode, 4, 0)), 0u) << c.name;
    }
  }
  // 2 primary bits and room for 4 more entries: codes of 5 bits under two prefixes need 16.
  const uint8_t deep[] = {1, 3, 5, 5, 5, 5, 5, 5, 5, 5};
  uint32_t deepPayloads[10] = {};
  CDeflateHuffmanTable<2, 8, 10> small;
  EXPECT_FALSE(small.Build(deep, 10, deepPayloads));
  CDeflateHuffmanTable<2, 64, 10> large;
  EXPECT_TRUE(large.Build(deep, 10, deepPayloads));
}

// A complete set of count code lengths of at most 15 bits: a random leaf of a one-leaf tree is split
// until there are count leaves; the lengths are then dealt to random symbols.
std::vector<uint8_t> RandomCompleteLengths(unsigned count, uint32_t* state) {
  auto next = [state] { return *state = *state * 1664525 + 1013904223, *state >> 8; };
  std::vector<uint8_t> leaves{0};
  while (leaves.size() < count) {
    const size_t leaf = next() % leaves.size();
    if (leaves[leaf] == DEFLATE_MAX_CODE_LENGTH) continue;
    ++leaves[leaf];
    leaves.push_back(leaves[leaf]);
  }
  for (size_t i = leaves.size() - 1; i > 0; --i) std::swap(leaves[i], leaves[next() % (i + 1)]);
  return leaves;
}

struct CCanonicalCode {
  uint32_t symbol;
  uint32_t code;
};

// Canonical codes counted out in order of length, then of symbol: each is one more than the one
// before, lengthened with zeros to its own length.
std::vector<CCanonicalCode> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> order;
  for (uint32_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) order.push_back(symbol);
  }
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return lengths[a] < lengths[b]; });
  std::vector<CCanonicalCode> codes;
  uint32_t code = 0;
  unsigned previousLength = order.empty() ? 0 : lengths[order.front()];
  for (const uint32_t symbol : order) {
    code <<= lengths[symbol] - previousLength;
    previousLength = lengths[symbol];
    codes.push_back({symbol, code++});
  }
  return codes;
}

TEST(DeflateHuffmanTable, RandomSetsLookUpEveryCanonicalCode) {
  // Complete sets of the literal/length and distance sizes, and incomplete ones (codes removed):
  // every code must look up as its symbol with its length, whichever table it lands in, and the
  // space an incomplete set leaves free (at the top of the canonical order) as no code.
  uint32_t payloads[288];
  for (uint32_t symbol = 0; symbol < 288; ++symbol) payloads[symbol] = (symbol << 16) | DEFLATE_ENTRY_LITERAL;
  uint32_t state = 7;
  for (int round = 0; round < 400; ++round) {
    const unsigned count = round % 2 == 0 ? 288 : 30;
    std::vector<uint8_t> lengths = RandomCompleteLengths(count, &state);
    const bool incomplete = round % 4 >= 2;
    if (incomplete) lengths[state % count] = 0;
    auto table = std::make_unique<CDeflateHuffmanTable<9, (1u << 9) + (1u << 15), 288>>();
    ASSERT_TRUE(table->Build(lengths.data(), count, payloads)) << round;
    for (const CCanonicalCode& canonical : CanonicalCodes(lengths)) {
      const uint32_t symbol = canonical.symbol;
      const unsigned length = lengths[symbol];
      const uint32_t entry = table->LookUp(StoredCode(canonical.code, length, 0x5A5A));
      ASSERT_EQ(entry >> 16, symbol) << round;
      ASSERT_EQ(entry & DEFLATE_ENTRY_TAKEN_MASK, length) << round << " " << symbol;
      ASSERT_EQ((entry >> DEFLATE_ENTRY_CODE_SHIFT) & DEFLATE_ENTRY_TAKEN_MASK, length) << round << " " << symbol;
    }
    if (incomplete) {
      EXPECT_EQ(table->LookUp(StoredCode(0x7FFF, 15, 0)), 0u) << round;
    }
  }
}

TEST(DeflateHuffmanTable, ExtraBitsFoldIntoThePrimaryLeavesWhereTheyFit) {
  // Payloads flagged partial, symbol s with s % 6 extra bits, in random complete sets: every code
  // with every value of its extra bits must give its base plus that value and take code and extra
  // bits together. Where both fit the primary index, the leaf alone must hold the whole value and
  // no flag (the decoder then adds nothing); elsewhere it keeps the flag and the base.
  constexpr unsigned PRIMARY_BITS = 9;
  auto baseOf = [](uint32_t symbol) { return 1000 + 40 * symbol; };
  uint32_t payloads[288];
  for (uint32_t symbol = 0; symbol < 288; ++symbol) {
    const uint32_t extraBits = symbol % 6;
    payloads[symbol] =
        (baseOf(symbol) << 16) | DEFLATE_ENTRY_MATCH | (extraBits != 0 ? DEFLATE_ENTRY_PARTIAL : 0) | extraBits;
  }
  uint32_t state = 11;
  for (int round = 0; round < 100; ++round) {
    const unsigned count = round % 2 == 0 ? 288 : 29;
    const std::vector<uint8_t> lengths = RandomCompleteLengths(count, &state);
    auto table = std::make_unique<CDeflateHuffmanTable<PRIMARY_BITS, (1u << PRIMARY_BITS) + (1u << 15), 288>>();
    ASSERT_TRUE(table->Build(lengths.data(), count, payloads)) << round;
    for (const CCanonicalCode& canonical : CanonicalCodes(lengths)) {
      const uint32_t symbol = canonical.symbol;
      const unsigned extraBits = symbol % 6;
      const unsigned taken = lengths[symbol] + extraBits;
      const bool folded = extraBits != 0 && taken <= PRIMARY_BITS;
      for (uint32_t extra = 0; extra < (1u << extraBits); ++extra) {
        const uint64_t bits = StoredCode(canonical.code, lengths[symbol], extra | (0x2D5u << extraBits));
        const uint32_t entry = table->LookUp(bits);
        ASSERT_EQ((entry >> 16) + DeflateExtraValue(bits, entry), baseOf(symbol) + extra) << round << " " << symbol;
        ASSERT_EQ(entry & DEFLATE_ENTRY_TAKEN_MASK, taken) << round << " " << symbol;
        ASSERT_EQ((entry & DEFLATE_ENTRY_PARTIAL) != 0, extraBits != 0 && !folded) << round << " " << symbol;
        if (folded) {
          ASSERT_EQ(entry >> 16, baseOf(symbol) + extra) << round << " " << symbol;
        }
      }
    }
  }
}

}  // namespace
}  // namespace cab
