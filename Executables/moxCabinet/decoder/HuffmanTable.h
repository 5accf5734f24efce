// Canonical Huffman decoding tables shared by the MSZIP and LZX methods: a primary table indexed by
// the next kPrimaryBits of input, and secondary tables for the longer codes, sized per prefix.
// Deflate stores codes least significant bit first, LZX most significant bit first; kMsbFirst picks
// which way the table is indexed.
#pragma once

#include <cstdint>
#include <cstring>

namespace cab {

// One table entry: a leaf holds the symbol in the high 16 bits and the bits it takes (counted from
// the table's index bits) in the low 5 bits; a link holds the secondary table's offset in the high
// 16 bits, HUFFMAN_LINK, and the secondary table's index width. 0 marks a code that does not exist.
constexpr uint32_t HUFFMAN_LINK = 0x80;
constexpr uint32_t HUFFMAN_LENGTH_MASK = 0x1F;
constexpr unsigned HUFFMAN_MAX_CODE_LENGTH = 16;

template <unsigned kPrimaryBits, unsigned kCapacity, bool kMsbFirst>
class CHuffmanTable {
 public:
  static constexpr unsigned PRIMARY_BITS = kPrimaryBits;

  // Refuses lengths above maxLength, an over-subscribed set of lengths, and a set whose secondary
  // tables would not fit. An incomplete set is accepted: its missing codes decode as invalid.
  bool Build(const uint8_t* lengths, unsigned count, unsigned maxLength) {
    unsigned lengthCount[HUFFMAN_MAX_CODE_LENGTH + 1] = {};
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      if (lengths[symbol] > maxLength) return false;
      ++lengthCount[lengths[symbol]];
    }
    int codesLeft = 1;
    for (unsigned length = 1; length <= maxLength; ++length) {
      codesLeft = codesLeft * 2 - static_cast<int>(lengthCount[length]);
      if (codesLeft < 0) return false;
    }
    uint32_t firstCode[HUFFMAN_MAX_CODE_LENGTH + 2] = {};
    uint32_t code = 0;
    lengthCount[0] = 0;
    for (unsigned length = 1; length <= maxLength; ++length) {
      code = (code + lengthCount[length - 1]) << 1;
      firstCode[length] = code;
    }
    std::memset(entries, 0, sizeof(uint32_t) << kPrimaryBits);
    if (!LinkSecondaryTables(lengths, count, firstCode)) return false;
    FillEntries(lengths, count, firstCode);
    return true;
  }

  uint32_t entries[kCapacity];

 private:
  static uint32_t Reverse(uint32_t code, unsigned length) {
    uint32_t reversed = 0;
    for (unsigned bit = 0; bit < length; ++bit) {
      reversed = (reversed << 1) | (code & 1);
      code >>= 1;
    }
    return reversed;
  }

  // The primary index a long code goes through, and the bits that remain after it.
  static void SplitLongCode(uint32_t code, unsigned length, uint32_t* prefix, uint32_t* rest) {
    const unsigned restBits = length - kPrimaryBits;
    if (kMsbFirst) {
      *prefix = code >> restBits;
      *rest = code & ((1u << restBits) - 1);
    } else {
      const uint32_t reversed = Reverse(code, length);
      *prefix = reversed & ((1u << kPrimaryBits) - 1);
      *rest = reversed >> kPrimaryBits;
    }
  }

  bool LinkSecondaryTables(const uint8_t* lengths, unsigned count, const uint32_t* firstCode) {
    uint8_t longestPerPrefix[1u << kPrimaryBits] = {};
    uint32_t nextCode[HUFFMAN_MAX_CODE_LENGTH + 2];
    std::memcpy(nextCode, firstCode, sizeof(nextCode));
    bool anyLong = false;
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length == 0) continue;
      const uint32_t code = nextCode[length]++;
      if (length <= kPrimaryBits) continue;
      uint32_t prefix = 0;
      uint32_t rest = 0;
      SplitLongCode(code, length, &prefix, &rest);
      if (longestPerPrefix[prefix] < length) longestPerPrefix[prefix] = static_cast<uint8_t>(length);
      anyLong = true;
    }
    if (!anyLong) return true;
    uint32_t offset = 1u << kPrimaryBits;
    for (uint32_t prefix = 0; prefix < (1u << kPrimaryBits); ++prefix) {
      if (longestPerPrefix[prefix] == 0) continue;
      const unsigned secondaryBits = longestPerPrefix[prefix] - kPrimaryBits;
      if (offset + (1u << secondaryBits) > kCapacity) return false;
      entries[prefix] = (offset << 16) | HUFFMAN_LINK | secondaryBits;
      std::memset(entries + offset, 0, sizeof(uint32_t) << secondaryBits);
      offset += 1u << secondaryBits;
    }
    return true;
  }

  void FillEntries(const uint8_t* lengths, unsigned count, const uint32_t* firstCode) {
    uint32_t nextCode[HUFFMAN_MAX_CODE_LENGTH + 2];
    std::memcpy(nextCode, firstCode, sizeof(nextCode));
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length == 0) continue;
      const uint32_t code = nextCode[length]++;
      if (length <= kPrimaryBits) {
        FillRange(entries, kMsbFirst ? code : Reverse(code, length), length, kPrimaryBits, (symbol << 16) | length);
        continue;
      }
      uint32_t prefix = 0;
      uint32_t rest = 0;
      SplitLongCode(code, length, &prefix, &rest);
      const uint32_t link = entries[prefix];
      const unsigned restBits = length - kPrimaryBits;
      uint32_t* secondary = entries + (link >> 16);
      FillRange(secondary, rest, restBits, link & HUFFMAN_LENGTH_MASK, (symbol << 16) | restBits);
    }
  }

  // Every index of a width-bit table that begins with the length bits of index, in reading order:
  // the leading bits of the index when codes come most significant bit first, the trailing bits
  // otherwise.
  static void FillRange(uint32_t* table, uint32_t index, unsigned length, unsigned width, uint32_t entry) {
    const uint32_t spread = 1u << (width - length);
    if (kMsbFirst) {
      uint32_t* first = table + (index << (width - length));
      for (uint32_t i = 0; i < spread; ++i) first[i] = entry;
    } else {
      for (uint32_t i = 0; i < spread; ++i) table[index | (i << length)] = entry;
    }
  }
};

}  // namespace cab
