// Canonical Huffman decoding tables: a primary table indexed by the next kPrimaryBits of input, and
// secondary tables for the longer codes, sized per prefix. MSZIP decodes its code-length codes with
// it (least significant bit first, as Deflate stores codes); its literal/length and distance tables
// (MszipHuffmanTable.h) and LZX's (LzxHuffmanTable.h, most significant bit first) are built for
// their decode loops but share the link layout.
#pragma once

#include <cstdint>
#include <cstring>

namespace cab {

// One table entry: a leaf holds its symbol in the high 16 bits and the bits the code takes (counted
// from the table's index bits) in the low 5 bits; a link holds the secondary table's offset in the
// high 16 bits, HUFFMAN_LINK, and the secondary table's index width. 0 marks a code that does not
// exist. LZX's leaves keep more beside the symbol, in bits 6 and 8-15; bit 5 stays clear, so that
// the low 6 bits are the code's length.
constexpr uint32_t HUFFMAN_LINK = 0x80;
constexpr uint32_t HUFFMAN_LENGTH_MASK = 0x1F;
// The code length as a shift count: the low 6 bits, which a 64-bit shift reads anyway.
constexpr uint32_t HUFFMAN_SHIFT_MASK = 0x3F;
constexpr unsigned HUFFMAN_MAX_CODE_LENGTH = 16;

// A table of values computed while compiling, one per index.
template <typename T, unsigned kCount>
struct CLookupTable {
  T of[kCount];
};

template <typename T, unsigned kCount, typename TValueOf>
constexpr CLookupTable<T, kCount> MakeLookupTable(TValueOf valueOf) {
  CLookupTable<T, kCount> table{};
  for (unsigned index = 0; index < kCount; ++index) table.of[index] = valueOf(index);
  return table;
}

constexpr auto REVERSED_BYTES = MakeLookupTable<uint8_t, 256>([](unsigned byte) {
  unsigned value = 0;
  for (unsigned bit = 0; bit < 8; ++bit) value |= ((byte >> bit) & 1) << (7 - bit);
  return static_cast<uint8_t>(value);
});

// A code of length bits, as Deflate stores it: its last bit first. Tables are rebuilt for every
// block, once per code, so this is a look-up per byte rather than a shuffle of every bit.
inline uint32_t ReverseHuffmanCode(uint32_t code, unsigned length) {
  const uint32_t reversed = (uint32_t{REVERSED_BYTES.of[code & 0xFF]} << 8) | REVERSED_BYTES.of[(code >> 8) & 0xFF];
  return reversed >> (HUFFMAN_MAX_CODE_LENGTH - length);
}

// Whether codes of lengthCount[length] per length, 1 to maxLength, fit the code space; false when
// they over-subscribe it.
inline bool FitsCodeSpace(const unsigned* lengthCount, unsigned maxLength) {
  int codesLeft = 1;
  for (unsigned length = 1; length <= maxLength; ++length) {
    codesLeft = codesLeft * 2 - static_cast<int>(lengthCount[length]);
    if (codesLeft < 0) return false;
  }
  return true;
}

// Counts the codes of each length (lengthCount has room for maxLength + 1); false for a length above
// maxLength or a set of lengths that over-subscribes the code space.
inline bool CountCodeLengths(const uint8_t* lengths, unsigned count, unsigned maxLength, unsigned* lengthCount) {
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    if (lengths[symbol] > maxLength) return false;
    ++lengthCount[lengths[symbol]];
  }
  return FitsCodeSpace(lengthCount, maxLength);
}

template <unsigned kPrimaryBits, unsigned kCapacity>
class CHuffmanTable {
 public:
  static constexpr unsigned PRIMARY_BITS = kPrimaryBits;

  // Refuses lengths above maxLength, an over-subscribed set of lengths, and a set whose secondary
  // tables would not fit. An incomplete set is accepted: its missing codes decode as invalid.
  bool Build(const uint8_t* lengths, unsigned count, unsigned maxLength) {
    unsigned lengthCount[HUFFMAN_MAX_CODE_LENGTH + 1] = {};
    if (!CountCodeLengths(lengths, count, maxLength, lengthCount)) return false;
    uint32_t firstCode[HUFFMAN_MAX_CODE_LENGTH + 2] = {};
    uint32_t code = 0;
    lengthCount[0] = 0;
    for (unsigned length = 1; length <= maxLength; ++length) {
      code = (code + lengthCount[length - 1]) << 1;
      firstCode[length] = code;
    }
    FillShortCodesByDoubling(lengths, count, lengthCount, firstCode);
    if (!LinkSecondaryTables(lengths, count, firstCode)) return false;
    FillLongCodes(lengths, count, firstCode);
    return true;
  }

  uint32_t entries[kCapacity];

 private:
  // The primary index a long code goes through, and the bits that remain after it.
  static void SplitLongCode(uint32_t code, unsigned length, uint32_t* prefix, uint32_t* rest) {
    const uint32_t reversed = ReverseHuffmanCode(code, length);
    *prefix = reversed & ((1u << kPrimaryBits) - 1);
    *rest = reversed >> kPrimaryBits;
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

  // Least significant bit first, a code of length L fills every 2^L-th entry from its reversed
  // value. Built length by length, each step first doubles the table so far by copying it, so that
  // every entry is written once in bulk instead of once per code and stride. An index no code
  // begins stays 0; that includes the prefixes of the long codes, which are linked afterwards.
  void FillShortCodesByDoubling(const uint8_t* lengths, unsigned count, const unsigned* lengthCount,
                                const uint32_t* firstCode) {
    // No more short codes than entries: the lengths are known not to be over-subscribed.
    uint16_t byLength[1u << kPrimaryBits] = {};
    unsigned start[kPrimaryBits + 2] = {};
    for (unsigned length = 1; length <= kPrimaryBits; ++length) start[length + 1] = start[length] + lengthCount[length];
    unsigned next[kPrimaryBits + 2];
    std::memcpy(next, start, sizeof(next));
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length != 0 && length <= kPrimaryBits) byLength[next[length]++] = static_cast<uint16_t>(symbol);
    }
    entries[0] = 0;
    uint32_t size = 1;
    for (unsigned length = 1; length <= kPrimaryBits; ++length) {
      std::memcpy(entries + size, entries, size * sizeof(uint32_t));
      size *= 2;
      uint32_t code = firstCode[length];
      for (unsigned i = start[length]; i < start[length + 1]; ++i, ++code) {
        entries[ReverseHuffmanCode(code, length)] = (uint32_t{byLength[i]} << 16) | length;
      }
    }
  }

  // The codes longer than the primary index: each fills its entries of its secondary table.
  void FillLongCodes(const uint8_t* lengths, unsigned count, const uint32_t* firstCode) {
    uint32_t nextCode[HUFFMAN_MAX_CODE_LENGTH + 2];
    std::memcpy(nextCode, firstCode, sizeof(nextCode));
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length <= kPrimaryBits) continue;
      const uint32_t code = nextCode[length]++;
      uint32_t prefix = 0;
      uint32_t rest = 0;
      SplitLongCode(code, length, &prefix, &rest);
      const uint32_t link = entries[prefix];
      const unsigned restBits = length - kPrimaryBits;
      uint32_t* secondary = entries + (link >> 16);
      FillRange(secondary, rest, restBits, link & HUFFMAN_LENGTH_MASK, (symbol << 16) | restBits);
    }
  }

  // Every index of a width-bit table whose trailing length bits (the first ones read) are index.
  static void FillRange(uint32_t* table, uint32_t index, unsigned length, unsigned width, uint32_t entry) {
    const uint32_t spread = 1u << (width - length);
    for (uint32_t i = 0; i < spread; ++i) table[index | (i << length)] = entry;
  }
};

}  // namespace cab
