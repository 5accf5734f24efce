// The LZX and Quantum encoders' sliding window and its search for earlier occurrences of the bytes ahead.
//
// Positions count bytes from the start of the folder. The window keeps at least the last windowSize
// bytes before the block being coded. Candidates come from a table that keeps, for each hash of four
// bytes, the latest positions in one cache line. Unlike a hash chain, whose every step waits for the
// previous one's cache miss, a bucket's candidates are all known at once and their misses overlap:
// that keeps the search fast at 2^21, where the window no longer fits in cache. A second, small table
// gives the latest position of each three-byte prefix, for short matches close by.
#pragma once

#include "MatchBytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cabwriter {

struct CLzxOccurrence {
  uint32_t length = 0;
  uint32_t offset = 0;
};

// How far a search goes: how many of a bucket's newest positions it tries (at most 16), the length of
// a match that ends it at once, and how many more hash bits pick the bucket than the window's default:
// more buckets hold fewer unrelated positions, so the same ways reach further back for each prefix.
struct CLzxSearchDepth {
  unsigned ways = 16;
  uint32_t niceLength = 48;
  int extraBucketBits = 0;
};

class CLzxMatchFinder {
 public:
  explicit CLzxMatchFinder(unsigned windowExponent, CLzxSearchDepth depth = CLzxSearchDepth());

  // Forgets everything: the next block starts a folder at position 0.
  void Reset();

  // Adds the next block's bytes at the end of the window and returns where they now lie, so that the
  // caller may rewrite them in place before anything is searched.
  uint8_t* Append(const uint8_t* data, size_t size);

  uint8_t ByteAt(uint32_t position) const { return buffer_[position - base_]; }
  // The position after the last byte appended.
  uint32_t End() const { return base_ + static_cast<uint32_t>(length_); }

  // The largest offset a match at position may use: within the window and within what is kept.
  uint32_t MaxOffset(uint32_t position) const { return std::min(windowSize_ - 3, position - base_); }

  // How many bytes at position equal those offset bytes before it, up to limit; 0 when fewer than two
  // do, since no match is shorter. Most repeated offsets fail on the first two bytes.
  uint32_t MatchLength(uint32_t position, uint32_t offset, uint32_t limit) const {
    const uint8_t* const current = Pointer(position);
    const uint8_t* const earlier = current - offset;
    if (limit < 2 || Load16(current) != Load16(earlier)) return 0;
    return CommonLength(current, earlier, 0, limit);
  }

  // The most occurrences FindAscending reports: the nearby one and one per way.
  static constexpr size_t MAX_OCCURRENCES = 17;

  // The earlier occurrences of at least `needed` bytes at position, at most limit long and at most
  // maxOffset back, each longer than the one before, the longest last; returns how many. A parse chosen
  // by price weighs them all, since a shorter match is often nearer and cheaper. Only positions already
  // inserted are candidates.
  size_t FindAscending(uint32_t position, uint32_t limit, uint32_t needed, uint32_t maxOffset,
                       CLzxOccurrence (&found)[MAX_OCCURRENCES]) const;

  // The longest of those occurrences; length 0 when there is none.
  CLzxOccurrence FindLongest(uint32_t position, uint32_t limit, uint32_t needed, uint32_t maxOffset) const {
    CLzxOccurrence found[MAX_OCCURRENCES];
    const size_t count = FindAscending(position, limit, needed, maxOffset, found);
    return count == 0 ? CLzxOccurrence() : found[count - 1];
  }

  // Makes every position before end a candidate for later searches, as far as the window has the four
  // bytes each one needs; the rest follow once later blocks bring their bytes.
  void InsertUntil(uint32_t end) {
    if (length_ < 4) return;
    const uint32_t last = End() - 3;
    end = std::min(end, last);
    // Across a long match the buckets of positions a few steps on are fetched ahead, so that their cache
    // misses overlap instead of following one another.
    for (; nextInsert_ < end; ++nextInsert_) {
      if (nextInsert_ + INSERT_AHEAD < last)
        __builtin_prefetch(&buckets_[BucketIndex(Load32(Pointer(nextInsert_ + INSERT_AHEAD)))]);
      Insert(nextInsert_);
    }
  }

  // Like InsertUntil, but only the first `kept` positions become candidates: the rest of a long match
  // is passed over, which saves most of the inserts' cache misses at some cost in size.
  void InsertFirstUntil(uint32_t end, uint32_t kept) {
    if (length_ < 4) return;
    InsertUntil(std::min(end, nextInsert_ + kept));
    nextInsert_ = std::max(nextInsert_, std::min(end, End() - 3));
  }

 private:
  static constexpr unsigned WAYS = 16;
  static constexpr unsigned NEAR_HASH_BITS = 14;
  static constexpr uint32_t INSERT_AHEAD = 8;

  // The positions whose four bytes share one hash, newest first, filling exactly one cache line.
  struct alignas(64) CBucket {
    uint32_t positions[WAYS];
  };

  static uint16_t Load16(const uint8_t* bytes) {
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  uint32_t BucketIndex(uint32_t bytes) const { return bytes * GOLDEN_MULTIPLIER >> (32 - bucketBits_); }
  static uint32_t NearIndex(uint32_t bytes) { return (bytes & 0xFFFFFF) * GOLDEN_MULTIPLIER >> (32 - NEAR_HASH_BITS); }

  void Insert(uint32_t position) {
    const uint32_t bytes = Load32(Pointer(position));
    uint32_t* const positions = buckets_[BucketIndex(bytes)].positions;
    // Through a copy of fixed size the shift stays a few vector moves instead of a call to memmove.
    uint32_t older[WAYS - 1];
    std::memcpy(older, positions, sizeof older);
    std::memcpy(positions + 1, older, sizeof older);
    positions[0] = position;
    near_[NearIndex(bytes)] = position;
  }

  const uint8_t* Pointer(uint32_t position) const { return buffer_.data() + (position - base_); }

  const uint32_t windowSize_;
  const CLzxSearchDepth depth_;
  const unsigned bucketBits_;
  std::vector<uint8_t> buffer_;
  size_t length_ = 0;             // bytes of buffer_ in use
  uint32_t base_ = 0;             // position of buffer_[0]
  uint32_t nextInsert_ = 0;       // first position not yet inserted
  std::vector<CBucket> buckets_;  // per four-byte hash
  std::vector<uint32_t> near_;    // per three-byte hash: the latest position
};

}  // namespace cabwriter
