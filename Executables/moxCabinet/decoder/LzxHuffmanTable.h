// LZX's decoding tables, rebuilt for every block (a main tree of up to 656 symbols, the length tree
// and three pre-trees per block): the entries are those of CHuffmanTable, most significant bit
// first, but built in one pass over the symbols sorted by code length. Canonical codes taken in
// that order are consecutive, so each fills the primary entries right after the previous one, and
// the codes longer than the primary index share the entries at its end.
#pragma once

#include "HuffmanTable.h"

#include <cstdint>
#include <cstring>

namespace cab {

// Every leaf carries this flag beside its symbol, so that one test tells a code the primary table
// resolves from a link or a missing code.
constexpr uint32_t LZX_ENTRY_LEAF = 0x40;

template <unsigned kPrimaryBits, unsigned kCapacity, unsigned kMaxSymbols>
class CLzxHuffmanTable {
 public:
  static constexpr unsigned PRIMARY_BITS = kPrimaryBits;

  // Refuses lengths above maxLength, an over-subscribed set of lengths, and a set whose secondary
  // tables would not fit. An incomplete set is accepted: its missing codes decode as invalid.
  // payloads holds each symbol's entry bits: the symbol << 16 and what else the method keeps in bits
  // 8-15.
  bool Build(const uint8_t* lengths, unsigned count, unsigned maxLength, const uint32_t* payloads) {
    CLaneCounts lanes(count);
    lanes.Count(lengths);
    unsigned lengthCount[LENGTH_BUCKETS] = {};
    lanes.Total(lengthCount);
    for (unsigned length = maxLength + 1; length < LENGTH_BUCKETS; ++length)
      if (lengthCount[length] != 0) return false;
    if (!FitsCodeSpace(lengthCount, maxLength)) return false;
    uint16_t sorted[kMaxSymbols];
    const unsigned coded = lanes.SortByLength(lengths, lengthCount, sorted);
    const unsigned shortCodes = count - lengthCount[0] - CountLongCodes(lengthCount, maxLength);
    const uint32_t filled = FillPrimary(lengthCount, sorted, payloads);
    std::memset(entries + filled, 0, sizeof(uint32_t) * ((1u << kPrimaryBits) - filled));
    return LinkLongCodes(lengths, sorted + shortCodes, coded - shortCodes, filled, payloads);
  }

  uint32_t entries[kCapacity];

 private:
  static constexpr unsigned JUSTIFY = HUFFMAN_MAX_CODE_LENGTH;  // codes as 16-bit left-justified values

  static unsigned CountLongCodes(const unsigned* lengthCount, unsigned maxLength) {
    unsigned longCodes = 0;
    for (unsigned length = kPrimaryBits + 1; length <= maxLength; ++length) longCodes += lengthCount[length];
    return longCodes;
  }

  // Lengths 0-16, and one bucket for any longer length, which is refused.
  static constexpr unsigned LENGTH_BUCKETS = HUFFMAN_MAX_CODE_LENGTH + 2;
  static unsigned BucketOf(uint8_t length) { return length < LENGTH_BUCKETS ? length : LENGTH_BUCKETS - 1; }

  // The symbols are counted and sorted in four runs of consecutive symbols side by side: neighbouring
  // symbols mostly share a length, and one run alone would wait on each count it just raised.
  class CLaneCounts {
   public:
    static constexpr unsigned LANES = 4;

    explicit CLaneCounts(unsigned count) : m_count(count), m_laneSize(count / LANES) {}

    void Count(const uint8_t* lengths) {
      for (unsigned i = 0; i < m_laneSize; ++i)
        for (unsigned lane = 0; lane < LANES; ++lane) ++m_counts[lane][BucketOf(lengths[lane * m_laneSize + i])];
      for (unsigned symbol = LANES * m_laneSize; symbol < m_count; ++symbol)
        ++m_counts[LANES - 1][BucketOf(lengths[symbol])];
    }

    void Total(unsigned* lengthCount) const {
      for (unsigned lane = 0; lane < LANES; ++lane)
        for (unsigned bucket = 0; bucket < LENGTH_BUCKETS; ++bucket) lengthCount[bucket] += m_counts[lane][bucket];
    }

    // The coded symbols, shortest code first and by symbol within a length: canonical code order; the
    // uncoded ones after them. Each run starts, in every length, after the earlier runs' symbols of
    // that length. Returns how many are coded. The lengths are known to be within the buckets 0-16.
    unsigned SortByLength(const uint8_t* lengths, const unsigned* lengthCount, uint16_t* sorted) const {
      unsigned next[LANES][LENGTH_BUCKETS];
      unsigned total = 0;
      for (unsigned length = 1; length <= HUFFMAN_MAX_CODE_LENGTH; ++length) {
        StartLanes(next, length, total);
        total += lengthCount[length];
      }
      StartLanes(next, 0, total);
      for (unsigned i = 0; i < m_laneSize; ++i) {
        for (unsigned lane = 0; lane < LANES; ++lane) {
          const unsigned symbol = lane * m_laneSize + i;
          sorted[next[lane][lengths[symbol]]++] = static_cast<uint16_t>(symbol);
        }
      }
      for (unsigned symbol = LANES * m_laneSize; symbol < m_count; ++symbol)
        sorted[next[LANES - 1][lengths[symbol]]++] = static_cast<uint16_t>(symbol);
      return total;
    }

   private:
    void StartLanes(unsigned (&next)[LANES][LENGTH_BUCKETS], unsigned length, unsigned start) const {
      for (unsigned lane = 0; lane < LANES; ++lane) {
        next[lane][length] = start;
        start += m_counts[lane][length];
      }
    }

    unsigned m_count;
    unsigned m_laneSize;
    unsigned m_counts[LANES][LENGTH_BUCKETS] = {};
  };

  // The codes that fit the primary index, each over the 2^(kPrimaryBits - length) entries it
  // leads; returns how many entries they fill. Codes of one length spread alike: one or two entries
  // take two stores, more take stores of four.
  uint32_t FillPrimary(const unsigned* lengthCount, const uint16_t* sorted, const uint32_t* payloads) {
    uint32_t position = 0;
    unsigned i = 0;
    for (unsigned length = 1; length <= kPrimaryBits; ++length) {
      const uint32_t spread = 1u << (kPrimaryBits - length);
      for (const unsigned end = i + lengthCount[length]; i < end; ++i) {
        const uint32_t entry = payloads[sorted[i]] | LZX_ENTRY_LEAF | length;
        if (spread < 4) {
          entries[position] = entry;
          entries[position + spread - 1] = entry;
        } else {
          const uint32_t four[4] = {entry, entry, entry, entry};
          for (uint32_t k = 0; k < spread; k += 4) std::memcpy(entries + position + k, four, sizeof(four));
        }
        position += spread;
      }
    }
    return position;
  }

  // The codes longer than the primary index, from the primary entry after the short codes on. The
  // codes that share a primary entry are consecutive; their secondary table is as wide as the
  // longest of them (the last) needs.
  bool LinkLongCodes(const uint8_t* lengths, const uint16_t* sorted, unsigned longCodes, uint32_t firstPrefix,
                     const uint32_t* payloads) {
    uint32_t code = firstPrefix << (JUSTIFY - kPrimaryBits);
    uint32_t offset = 1u << kPrimaryBits;
    unsigned i = 0;
    while (i < longCodes) {
      const uint32_t prefix = code >> (JUSTIFY - kPrimaryBits);
      unsigned groupEnd = i;
      uint32_t groupCode = code;
      while (groupEnd < longCodes && (groupCode >> (JUSTIFY - kPrimaryBits)) == prefix) {
        groupCode += 1u << (JUSTIFY - lengths[sorted[groupEnd]]);
        ++groupEnd;
      }
      const unsigned secondaryBits = lengths[sorted[groupEnd - 1]] - kPrimaryBits;
      if (offset + (1u << secondaryBits) > kCapacity) return false;
      entries[prefix] = (offset << 16) | HUFFMAN_LINK | secondaryBits;
      uint32_t* secondary = entries + offset;
      std::memset(secondary, 0, sizeof(uint32_t) << secondaryBits);
      const unsigned secondaryShift = JUSTIFY - kPrimaryBits - secondaryBits;
      const uint32_t secondaryMask = (1u << secondaryBits) - 1;
      for (; i < groupEnd; ++i) {
        const unsigned symbol = sorted[i];
        const unsigned restBits = lengths[symbol] - kPrimaryBits;
        const uint32_t entry = payloads[symbol] | LZX_ENTRY_LEAF | restBits;
        const uint32_t first = (code >> secondaryShift) & secondaryMask;
        for (uint32_t k = 0; k < (1u << (secondaryBits - restBits)); ++k) secondary[first + k] = entry;
        code += 1u << (JUSTIFY - lengths[symbol]);
      }
      offset += 1u << secondaryBits;
    }
    return true;
  }
};

}  // namespace cab
