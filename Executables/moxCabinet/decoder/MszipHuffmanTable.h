// MSZIP's literal/length and distance tables, shaped for its decode loop: one look-up of the next
// PRIMARY_BITS of input gives, for every code that short, the bits the symbol takes together with
// its extra bits, where the extra bits start, and the literal byte or the length's or distance's
// base. Longer codes go through a secondary table per primary prefix, whose leaves have the same
// layout. Deflate stores codes least significant bit first.
#pragma once

#include "HuffmanTable.h"

#include <cstdint>
#include <cstring>

namespace cab {

// A leaf: bits 0-5 the bits the symbol takes, its code and its extra bits together, counted from
// the code's first bit (so that one shift consumes both, and the whole entry may be subtracted
// from a bit count kept modulo 64); bits 8-13 the code's length, where the extra bits start; one of
// the flags; bits 16-31 the value. A leaf with neither flag is the end code or a code Deflate leaves
// unused. A link (primary table only): DEFLATE_ENTRY_LINK, the secondary table's index width in the
// low bits and its offset in bits 16-31. 0: no code has these bits.
// A payload flagged DEFLATE_ENTRY_PARTIAL asks for its extra bits to be folded into the value: the
// primary table then holds one leaf per value of them wherever code and extra bits fit its index,
// with the whole value and the extra bits counted as code, so that nothing is left to add. The
// leaves that do not fit keep the flag and the base.
constexpr uint32_t DEFLATE_ENTRY_PARTIAL = 0x40;
constexpr uint32_t DEFLATE_ENTRY_LINK = 0x80;
constexpr uint32_t DEFLATE_ENTRY_MATCH = 0x4000;    // a length or a distance: its base is the value
constexpr uint32_t DEFLATE_ENTRY_LITERAL = 0x8000;  // the byte is the value
constexpr unsigned DEFLATE_ENTRY_CODE_SHIFT = 8;
constexpr uint32_t DEFLATE_ENTRY_TAKEN_MASK = 0x3F;
constexpr unsigned DEFLATE_MAX_CODE_LENGTH = 15;

// A mask per count of bits: a load beside the entry rather than a shift after it.
constexpr auto LOW_BIT_MASKS = MakeLookupTable<uint32_t, 32>([](unsigned bits) { return (uint32_t{1} << bits) - 1; });

// The value of the extra bits of the leaf entry's symbol, whose code starts at bits' first bit.
inline uint32_t DeflateExtraValue(uint64_t bits, uint32_t entry) {
  const uint32_t symbolBits = static_cast<uint32_t>(bits) & LOW_BIT_MASKS.of[entry & 31];
  return symbolBits >> ((entry >> DEFLATE_ENTRY_CODE_SHIFT) & 31);
}

template <unsigned kPrimaryBits, unsigned kCapacity, unsigned kMaxSymbols>
class CDeflateHuffmanTable {
 public:
  static constexpr unsigned PRIMARY_BITS = kPrimaryBits;

  // The leaf entry of the code at the start of bits, 0 if there is none; bits holds at least the
  // longest code's bits.
  uint32_t LookUp(uint64_t bits) const { return Resolve(Primary(bits), bits); }

  // The look-up in two steps, for a caller that handles a leaf of the primary table first.
  uint32_t Primary(uint64_t bits) const { return entries[bits & ((1u << kPrimaryBits) - 1)]; }
  uint32_t Resolve(uint32_t entry, uint64_t bits) const {
    if ((entry & DEFLATE_ENTRY_LINK) == 0) return entry;
    const uint32_t rest = static_cast<uint32_t>(bits >> kPrimaryBits) & ((1u << (entry & HUFFMAN_LENGTH_MASK)) - 1);
    return entries[(entry >> 16) + rest];
  }

  // Refuses lengths above 15, an over-subscribed set of lengths, and a set whose secondary tables
  // would not fit. An incomplete set is accepted: its missing codes look up as 0. payloads holds
  // each symbol's value << 16, its flag and, in the low byte, its count of extra bits.
  bool Build(const uint8_t* lengths, unsigned count, const uint32_t* payloads) {
    if (count > kMaxSymbols) return false;
    unsigned lengthCount[DEFLATE_MAX_CODE_LENGTH + 1] = {};
    if (!CountCodeLengths(lengths, count, DEFLATE_MAX_CODE_LENGTH, lengthCount)) return false;
    CCanonicalOrder order{};
    SortByLength(lengths, count, lengthCount, &order);
    FillShortCodesByDoubling(order, payloads);
    FoldExtraBits(order, payloads);
    return LinkLongCodes(order, payloads);
  }

  uint32_t entries[kCapacity];

 private:
  // The coded symbols in canonical order (by length, then by symbol), with where each length's
  // run starts and the first code of each length.
  struct CCanonicalOrder {
    uint16_t symbols[kMaxSymbols];
    unsigned start[DEFLATE_MAX_CODE_LENGTH + 2];
    uint32_t firstCode[DEFLATE_MAX_CODE_LENGTH + 1];
  };

  static void SortByLength(const uint8_t* lengths, unsigned count, const unsigned* lengthCount,
                           CCanonicalOrder* order) {
    order->start[1] = 0;
    uint32_t code = 0;
    for (unsigned length = 1; length <= DEFLATE_MAX_CODE_LENGTH; ++length) {
      order->start[length + 1] = order->start[length] + lengthCount[length];
      code = (code + (length > 1 ? lengthCount[length - 1] : 0)) << 1;
      order->firstCode[length] = code;
    }
    unsigned next[DEFLATE_MAX_CODE_LENGTH + 2];
    std::memcpy(next, order->start, sizeof(next));
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length != 0) order->symbols[next[length]++] = static_cast<uint16_t>(symbol);
    }
  }

  static uint32_t LeafOf(uint32_t payload, unsigned length) {
    return payload + length + (length << DEFLATE_ENTRY_CODE_SHIFT);
  }

  // Least significant bit first, a code of length L fills every 2^L-th entry from its reversed
  // value. Built length by length, each step first doubles the table so far by copying it, so that
  // every entry is written once in bulk instead of once per code and stride. An index no code
  // begins stays 0; that includes the prefixes of the long codes, which are linked afterwards.
  void FillShortCodesByDoubling(const CCanonicalOrder& order, const uint32_t* payloads) {
    entries[0] = 0;
    uint32_t size = 1;
    for (unsigned length = 1; length <= kPrimaryBits; ++length) {
      std::memcpy(entries + size, entries, size * sizeof(uint32_t));
      size *= 2;
      uint32_t code = order.firstCode[length];
      for (unsigned i = order.start[length]; i < order.start[length + 1]; ++i, ++code) {
        entries[ReverseHuffmanCode(code, length)] = LeafOf(payloads[order.symbols[i]], length);
      }
    }
  }

  // A code of length L whose e extra bits fit beside it owns the 2^(P-L) primary entries that end in
  // its reversed code; the e bits after the code pick the value among them.
  void FoldExtraBits(const CCanonicalOrder& order, const uint32_t* payloads) {
    for (unsigned length = 1; length <= kPrimaryBits; ++length) {
      uint32_t code = order.firstCode[length];
      for (unsigned i = order.start[length]; i < order.start[length + 1]; ++i, ++code) {
        const uint32_t payload = payloads[order.symbols[i]];
        const unsigned taken = length + (payload & DEFLATE_ENTRY_TAKEN_MASK);
        if ((payload & DEFLATE_ENTRY_PARTIAL) == 0 || taken > kPrimaryBits) continue;
        const uint32_t leaf = (payload & ~(DEFLATE_ENTRY_PARTIAL | DEFLATE_ENTRY_TAKEN_MASK)) + LeafOf(0, taken);
        const uint32_t extraMask = (1u << (taken - length)) - 1;
        const uint32_t reversed = ReverseHuffmanCode(code, length);
        for (uint32_t above = 0; above < (1u << (kPrimaryBits - length)); ++above) {
          entries[reversed | (above << length)] = leaf + ((above & extraMask) << 16);
        }
      }
    }
  }

  // Canonical codes longer than the primary index come in order of their primary prefix, so those
  // sharing a prefix are neighbours, the longest last: each run gets one secondary table as wide as
  // its last code needs.
  bool LinkLongCodes(const CCanonicalOrder& order, const uint32_t* payloads) {
    uint32_t offset = 1u << kPrimaryBits;
    unsigned i = order.start[kPrimaryBits + 1];
    const unsigned end = order.start[DEFLATE_MAX_CODE_LENGTH + 1];
    unsigned length = kPrimaryBits + 1;
    while (i < end) {
      while (i >= order.start[length + 1]) ++length;
      const uint32_t prefix = PrefixOf(order, i, length);
      unsigned last = i;
      unsigned lastLength = length;
      while (last + 1 < end) {
        unsigned nextLength = lastLength;
        while (last + 1 >= order.start[nextLength + 1]) ++nextLength;
        if (PrefixOf(order, last + 1, nextLength) != prefix) break;
        ++last;
        lastLength = nextLength;
      }
      const unsigned width = lastLength - kPrimaryBits;
      if (offset + (1u << width) > kCapacity) return false;
      entries[prefix] = (offset << 16) | DEFLATE_ENTRY_LINK | width;
      uint32_t* const secondary = entries + offset;
      std::memset(secondary, 0, sizeof(uint32_t) << width);
      for (; i <= last; ++i) {
        while (i >= order.start[length + 1]) ++length;
        const uint32_t rest = CodeOf(order, i, length) >> kPrimaryBits;
        const unsigned restBits = length - kPrimaryBits;
        const uint32_t leaf = LeafOf(payloads[order.symbols[i]], length);
        for (uint32_t index = rest; index < (1u << width); index += 1u << restBits) secondary[index] = leaf;
      }
      offset += 1u << width;
    }
    return true;
  }

  // The reversed code of the i-th symbol in canonical order, whose code has length bits.
  static uint32_t CodeOf(const CCanonicalOrder& order, unsigned i, unsigned length) {
    return ReverseHuffmanCode(order.firstCode[length] + (i - order.start[length]), length);
  }

  static uint32_t PrefixOf(const CCanonicalOrder& order, unsigned i, unsigned length) {
    return CodeOf(order, i, length) & ((1u << kPrimaryBits) - 1);
  }
};

}  // namespace cab
