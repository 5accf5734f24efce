// The LZX and Quantum encoders' sliding window and its search for earlier occurrences of the bytes ahead.
//
// Positions count bytes from the start of the folder. The window keeps at least the last windowSize
// bytes before the block being coded. Candidates come from a table that keeps, for each hash of the
// first few bytes, the latest positions within one cache line. Unlike a hash chain, whose every step waits for the
// previous one's cache miss, a bucket's candidates are all known at once and their misses overlap:
// that keeps the search fast at 2^21, where the window no longer fits in cache. Each way also carries
// a few check bits of its position's first four bytes, so that most candidates that do not share them
// (the most common way a candidate fails) are passed over without reading the window. A second, small
// table gives the latest position of each three-byte prefix, for short matches close by.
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

// How far a search goes: how many positions a bucket keeps and a search tries, newest first (at most
// 16), the length of a match that ends it at once, how many more hash bits pick the bucket than the
// window's default (more buckets hold fewer unrelated positions, so the same ways reach further back
// for each prefix), and how many bytes the hash reads (4 to 8): with more, fewer of a bucket's ways go
// to positions that share only a short prefix, which seldom make the longest match, and short matches
// far back are given up (the nearby table and the repeated offsets still find the close ones).
struct CLzxSearchDepth {
  unsigned ways = 16;
  uint32_t niceLength = 48;
  int extraBucketBits = 0;
  unsigned hashBytes = 4;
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
  // The bytes from position on, valid until the next Append.
  const uint8_t* BytesFrom(uint32_t position) const { return Pointer(position); }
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

  // The longest of those occurrences; length 0 when there is none. `ways` may try fewer of a bucket's
  // positions than a search by default does.
  CLzxOccurrence FindLongest(uint32_t position, uint32_t limit, uint32_t needed, uint32_t maxOffset,
                             unsigned ways = MAX_WAYS) const;

  // FindLongest, and then, when position is the next to insert, InsertUntil(position + 1) with the
  // bucket and bytes the search has at hand: a literal's position is hashed once, not twice.
  CLzxOccurrence FindLongestThenInsert(uint32_t position, uint32_t limit, uint32_t needed, uint32_t maxOffset,
                                       unsigned ways = MAX_WAYS);

  // Makes every position before end a candidate for later searches, as far as the window has the bytes
  // each one's hash reads; the rest follow once later blocks bring their bytes.
  void InsertUntil(uint32_t end) {
    // Inline, since most calls, after FindLongestThenInsert, find nothing left to insert.
    end = std::min(end, insertableEnd_);
    if (nextInsert_ < end) InsertBefore(end);
  }

  // Like InsertUntil, but only the first `kept` positions become candidates: the rest of a long match
  // is passed over, which saves most of the inserts' cache misses at some cost in size.
  void InsertFirstUntil(uint32_t end, uint32_t kept) {
    InsertUntil(std::min(end, nextInsert_ + kept));
    nextInsert_ = std::max(nextInsert_, std::min(end, insertableEnd_));
  }

 private:
  static constexpr unsigned MAX_WAYS = 16;
  static constexpr unsigned NEAR_HASH_BITS = 14;
  // A way holds the low POSITION_BITS bits of a position and, above them, the check bits of its first
  // four bytes, never 0: a way of all zeros is empty. The low bits name the position only while it is
  // less than 2^POSITION_BITS behind every position searched, so ways that fall behind the window are
  // emptied before that can fail (ForgetWaysBehindTheWindow). The buffer of the largest window, 2^21, is 4 MiB.
  static constexpr unsigned POSITION_BITS = 24;
  static constexpr uint32_t POSITION_MASK = (uint32_t{1} << POSITION_BITS) - 1;
  static constexpr uint32_t EMPTY_WAY = 0;
  static constexpr uint32_t INSERT_AHEAD = 8;
  static constexpr size_t CACHE_LINE = 64;

  // Inserts the positions from nextInsert_ to end, all of them insertable.
  void InsertBefore(uint32_t end);

  // Where the positions of the bucket of some bytes lie. A copy of the members it needs, for a loop to
  // keep in registers: the compiler cannot tell that the buckets' stores leave the members alone.
  // The shifts are kept ready, not derived from the bucket count at each of the millions of hashes.
  struct CBucketHash {
    uint32_t* first;
    unsigned slotShift;    // log2 of the ways a bucket holds
    unsigned narrowShift;  // keeps a bucket number's bits of a 32-bit product
    unsigned wideShift;    // the same of a 64-bit product, when more than four bytes are hashed; else 0
    unsigned wideDrop;     // drops the bytes beyond the hashed ones from a 64-bit load; 0 when it hashes eight

    uint32_t* operator()(const uint8_t* bytes) const {
      // Four bytes keep the hash they always had, so that the searches built on them find what they did.
      const uint32_t bucket =
          wideShift == 0 ? Load32(bytes) * GOLDEN_MULTIPLIER >> narrowShift
                         : static_cast<uint32_t>((Load64(bytes) << wideDrop) * GOLDEN_MULTIPLIER_64 >> wideShift);
      return first + (size_t{bucket} << slotShift);
    }
  };
  // The bucket of the position whose bytes these are: the one the search before it found, or hashed afresh.
  uint32_t* BucketOf(uint32_t position, const uint8_t* bytes, const CBucketHash& hash) const {
    return position == hashedPosition_ ? hashedBucket_ : hash(bytes);
  }
  static uint32_t NearIndex(uint32_t bytes) { return (bytes & 0xFFFFFF) * GOLDEN_MULTIPLIER >> (32 - NEAR_HASH_BITS); }

  // The check bits of four bytes, in place above the position: the top bits of a product by a multiplier
  // unrelated to the bucket hash's, so that the positions sharing a bucket seldom share them unless they
  // share the bytes; the lowest is always set, so that no way but an empty one is 0.
  static uint32_t CheckOf(uint32_t firstFour) {
    return ((firstFour * CHECK_MULTIPLIER) & ~POSITION_MASK) | (POSITION_MASK + 1);
  }
  static uint32_t WayOf(uint32_t position, uint32_t firstFour) {
    return CheckOf(firstFour) | (position & POSITION_MASK);
  }
  // How far a way's position lies behind position; exact for every way not yet emptied.
  static uint32_t DistanceTo(uint32_t way, uint32_t position) { return (position - way) & POSITION_MASK; }
  // The ways among a bucket's first wayCount whose positions lie at most maxOffset back and whose check
  // bits are `check`, as bit i for way i. Only a bucket's empty ways and ways beyond the reach of all
  // newer ones lie out of reach, so a search ends there as it would.
  static unsigned AgreeingWays(const uint32_t* ways, unsigned wayCount, uint32_t position, uint32_t maxOffset,
                               uint32_t check);
  static constexpr uint32_t CHECK_MULTIPLIER = 0x85EBCA6Bu;

  // Empties the ways whose positions lie before base_, once the window has moved so far that the
  // oldest way kept could otherwise be taken for a position 2^POSITION_BITS later.
  void ForgetWaysBehindTheWindow(uint32_t oldEnd);

  template <unsigned SLOTS>
  void InsertRange(uint32_t end) {
    // Locals, not members: the compiler cannot tell that the buckets' stores leave the members alone.
    const uint32_t first = nextInsert_;
    const uint8_t* const bytes = buffer_.data() + (first - base_);
    const CBucketHash bucketOf = bucketHash_;
    uint32_t* const near = near_.data();
    const uint32_t count = end - first;
    // Each bucket is found, and fetched, a few positions before it is written: across a long match the
    // cache misses overlap instead of following one another, and each hash is computed once.
    // The first position's bucket is often known already: the search before it fetched it.
    uint32_t* ahead[INSERT_AHEAD];
    ahead[0] = BucketOf(first, bytes, bucketOf);
    for (uint32_t index = 1; index < std::min(count, INSERT_AHEAD); ++index) {
      ahead[index] = bucketOf(bytes + index);
      __builtin_prefetch(ahead[index]);
    }
    auto insert = [&](uint32_t index, uint32_t* positions) {
      const uint32_t firstFour = Load32(bytes + index);
      Push<SLOTS>(positions, WayOf(first + index, firstFour));
      near[NearIndex(firstFour)] = first + index;
    };
    // Split where the fetches ahead end, so that neither loop asks at each position whether to fetch.
    uint32_t index = 0;
    for (; index + INSERT_AHEAD < count; ++index) {
      uint32_t*& slot = ahead[index % INSERT_AHEAD];
      uint32_t* const positions = slot;
      slot = bucketOf(bytes + index + INSERT_AHEAD);
      __builtin_prefetch(slot);
      insert(index, positions);
    }
    for (; index < count; ++index) insert(index, ahead[index % INSERT_AHEAD]);
    nextInsert_ = end;
  }

  // The one position a literal adds, without the setup a range needs.
  template <unsigned SLOTS>
  void InsertOne() {
    const uint32_t position = nextInsert_;
    const uint8_t* const bytes = buffer_.data() + (position - base_);
    const CBucketHash bucketOf = bucketHash_;
    uint32_t* const near = near_.data();
    const uint32_t firstFour = Load32(bytes);
    Push<SLOTS>(BucketOf(position, bytes, bucketOf), WayOf(position, firstFour));
    near[NearIndex(firstFour)] = position;
    nextInsert_ = position + 1;
  }

  // Makes a way the newest of a bucket, dropping its oldest.
  template <unsigned SLOTS>
  static void Push(uint32_t* ways, uint32_t way) {
    constexpr unsigned PIECE = 4;  // ways in 16 bytes
    if constexpr (SLOTS <= PIECE) {
      // Through a copy of fixed size the shift stays a few moves instead of a call to memmove.
      uint32_t older[SLOTS - 1];
      std::memcpy(older, ways, sizeof older);
      std::memcpy(ways + 1, older, sizeof older);
    } else {
      // In 16-byte pieces, all loaded before any is stored, the last one overlapping the one before it:
      // a few vector moves without a round trip through the stack.
      constexpr unsigned PIECES = (SLOTS - 1 + PIECE - 1) / PIECE;
      uint32_t pieces[PIECES][PIECE];
      for (unsigned piece = 0; piece < PIECES; ++piece) {
        std::memcpy(pieces[piece], ways + std::min(piece * PIECE, SLOTS - 1 - PIECE), sizeof pieces[piece]);
      }
      for (unsigned piece = 0; piece < PIECES; ++piece) {
        std::memcpy(ways + 1 + std::min(piece * PIECE, SLOTS - 1 - PIECE), pieces[piece], sizeof pieces[piece]);
      }
    }
    ways[0] = way;
  }

  const uint8_t* Pointer(uint32_t position) const { return buffer_.data() + (position - base_); }

  // Where a search looked: the bucket of the position (none when its hash reads bytes not yet appended,
  // or the search ended before it) and the position's first four bytes.
  struct CSearchSite {
    uint32_t* bucket = nullptr;
    uint32_t firstFour = 0;
    uint32_t* nextBucket = nullptr;  // the next position's, when its hash reads bytes already appended
  };

  // Calls report(length, offset) for each occurrence FindAscending describes, shortest first, trying
  // the newest wayCount positions of the bucket.
  template <typename Report>
  CSearchSite Search(uint32_t position, uint32_t limit, uint32_t needed, uint32_t maxOffset, unsigned wayCount,
                     Report report) const;

  const uint32_t windowSize_;
  const CLzxSearchDepth depth_;
  const unsigned bucketBits_;
  const unsigned bucketSlots_;  // 4, 8 or 16: a bucket never straddles two cache lines
  std::vector<uint8_t> buffer_;
  size_t length_ = 0;                    // bytes of buffer_ in use
  uint32_t base_ = 0;                    // position of buffer_[0]
  uint32_t nextInsert_ = 0;              // first position not yet inserted
  uint32_t insertableEnd_ = 0;           // first position whose hash reads bytes not yet appended
  uint32_t oldestWay_ = 0;               // no way kept holds a position before it
  std::vector<uint32_t> bucketStorage_;  // the buckets, newest way first in each, and room to align them
  CBucketHash bucketHash_{};             // its first bucket at the start of a cache line
  std::vector<uint32_t> near_;           // per three-byte hash: the latest position
  // The bucket of one position, found by the search before it: the next search, or the insert of the
  // position, takes it instead of hashing the bytes again. A position's bucket depends only on its bytes,
  // which stay as they are once appended.
  uint32_t hashedPosition_ = UINT32_MAX;
  uint32_t* hashedBucket_ = nullptr;
};

}  // namespace cabwriter
