// MSZIP's canonical Huffman tables, with a primary table narrow enough that longer codes go through
// secondary tables.
#include "HuffmanTable.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace cab
